// A tiny clipboard owner on its own X connection, for copies xclip cannot make: several targets
// at once (text plus a password-manager hint), a chosen _NET_WM_PID, or an owner that never
// answers. Used by the X11 tests and the capture benchmark.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::daemon::testing {

class TestOwner {
 public:
  struct Target {
    std::string name;  // e.g. "UTF8_STRING"
    std::string type;  // the property type written, e.g. "UTF8_STRING"
    std::string bytes;
  };
  struct Options {
    std::vector<Target> targets;
    bool silent = false;                        // takes the clipboard but never answers
    std::optional<long> net_wm_pid;             // set on the owner window
    std::string wm_class;                       // set on the owner window when not empty
    std::chrono::milliseconds answer_delay{0};  // how long it takes over each answer
    std::string display;                        // empty: $DISPLAY
    // Atoms the server does not know, listed in TARGETS after the real targets.
    std::size_t unknown_targets = 0;
    // When set, every target but TARGETS is sent by INCR one byte per interval.
    std::optional<std::chrono::milliseconds> trickle;
    std::string selection = "CLIPBOARD";  // the selection it owns (PRIMARY: text selected)
  };

  // Opens $DISPLAY, creates the owner window and takes its selection (CLIPBOARD unless told);
  // returns once the server has made it the owner. Serves on a thread of its own until destroyed.
  static Result<std::unique_ptr<TestOwner>> start(Options options);
  ~TestOwner();
  TestOwner(const TestOwner&) = delete;
  TestOwner& operator=(const TestOwner&) = delete;

  // When it asked the server for the clipboard (steady clock), for latency figures.
  std::chrono::steady_clock::time_point owned_at() const;
  // How many conversion requests it has received.
  int requests() const;
  // Sets the clipboard to nobody from its own connection, as a program that clears it while it
  // keeps running; returns once the server has done so.
  Status clear();
  // Takes the clipboard again from the same window with every target empty, as a program that
  // clears it by copying nothing; returns once the server has made it the owner again.
  Status copy_nothing();

  struct Impl;

 private:
  explicit TestOwner(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Holds the X server grabbed, as a busy client may, until destroyed: no other client's request is
// served meanwhile.
class ServerGrab {
 public:
  static Result<std::unique_ptr<ServerGrab>> start();
  ~ServerGrab();
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  explicit ServerGrab(void* display) : display_(display) {}
  void* display_;
};

// The window that owns CLIPBOARD now (0 for none), asked on a connection of the helper's own.
unsigned long clipboard_owner();

// Copies `bytes` with xclip and waits until the server has made xclip the owner (xclip takes the
// clipboard from a forked child, after its parent has already exited).
Status xclip_copy_and_wait(std::string_view bytes);

// Pastes several targets at once through MULTIPLE, as some programs do. Each answer is the
// target's bytes (a format-32 answer as its first number in decimal), or nothing when refused.
Result<std::vector<std::optional<std::string>>> paste_multiple(
    const std::vector<std::string>& targets);

}  // namespace bw::daemon::testing
