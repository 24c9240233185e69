// A scriptable stand-in for brindlewharfd on a real Unix socket, for tests of the daemon link and
// of the programs built on it.
//
// Each accepted connection runs one Script: the next one queued with push_script, or the default
// script once the queue is empty. The default script is history mode: the double answers every
// request from an in-memory set of entries the way the real daemon does ("ping" -> pong, "lease"
// -> ack and held, "subscribe" -> change frames, "clipboard_history" -> list, copy, pin, ...).
// Every byte received is recorded per connection.
//
// The double runs its own I/O thread. Every public function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bw/protocol/messages.hpp"

namespace bw::client::testing {

using namespace std::chrono_literals;
using bw::protocol::ClipboardEntry;

// What the double does on one connection, step after step. When the steps run out the
// connection is closed.
class Script {
 public:
  struct Step;

  Script();
  ~Script();
  Script(const Script&);
  Script(Script&&) noexcept;
  Script& operator=(const Script&);
  Script& operator=(Script&&) noexcept;

  // Reads one line (up to and including its line feed). A client that closes first ends the
  // script.
  Script& read_line();
  // Writes `bytes` exactly as given, in one write (several frames in one write: "a\nb\n").
  Script& send(std::string bytes);
  // Writes `line` and a line feed in one write.
  Script& send_line(std::string_view line);
  // read_line, then send_line.
  Script& reply(std::string_view line);
  // Waits before the next step.
  Script& delay(std::chrono::milliseconds pause);
  // Closes the connection.
  Script& close();
  // Keeps the connection open without answering, recording what arrives, until the client
  // closes it or the double stops.
  Script& hold();
  // Serves the rest of the connection in history mode.
  Script& serve_history();

  // Shorthands.
  // History mode from the first line: the default script.
  static Script history();
  // Answers one request with `line`, then closes.
  static Script answer(std::string_view line);
  // Accepts and closes at once.
  static Script hang_up();

  const std::vector<Step>& steps() const noexcept;

 private:
  std::vector<Step> steps_;
};

class FakeDaemon {
 public:
  // Listens on `socket_path`, creating its folder; a stale socket file there is replaced.
  // The default is daemon_socket_path() of the current BW_DATA_ROOT.
  FakeDaemon();
  explicit FakeDaemon(std::filesystem::path socket_path);
  // Stops (see stop()).
  ~FakeDaemon();

  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::filesystem::path& socket_path() const noexcept;

  // Scripts, in the order connections arrive.
  void push_script(Script script);
  // The script of every connection once the queue is empty (history mode unless replaced).
  void set_default_script(Script script);

  // ---- history mode ----
  // The entries, newest first; list answers give the pinned ones first, as the daemon does.
  void set_entries(std::vector<ClipboardEntry> entries);
  std::vector<ClipboardEntry> entries() const;
  // A new capture: the entry goes first and every subscriber gets "captured".
  void add_entry(ClipboardEntry entry);
  // Sends {"ok":"event","event":"clipboard_changed","reason":<reason>} to every subscriber: the
  // connections served in history mode that subscribed, and scripted connections whose script
  // read a subscribe request (let such a script hold rather than send more of its own).
  void notify_changed(std::string_view reason);
  // Writes `bytes` as they stand, in one write, to every subscriber (frames of any kind).
  void send_to_subscribers(std::string bytes);
  // Ends every subscription with {"ok":"end"} and closes it.
  void end_subscriptions();
  // The version a "ping" is answered with (5 unless set).
  void set_pong_version(std::uint32_t version);
  // The ids of every "copy" (one id) and "copy_many" (the ids as sent), in order of arrival.
  std::vector<std::vector<std::int64_t>> copies() const;
  // The ids of every "paste", in order of arrival. The double has no keyboard: a paste of a
  // known entry is answered with "ack" and counts as a copy too.
  std::vector<std::int64_t> pastes() const;

  // ---- what arrived ----
  std::size_t connection_count() const;
  // Connections the double still holds open.
  std::size_t open_connections() const;
  // Connections currently subscribed to the clipboard stream (served or scripted) / holding a
  // lease granted in history mode.
  std::size_t subscriber_count() const;
  std::size_t lease_count() const;
  // Every byte received on the connection numbered `index` (0 = the first accepted).
  std::string received(std::size_t index) const;
  // Every line received on every connection, without its line feed, in order of arrival.
  std::vector<std::string> lines() const;

  // Waits until `condition` holds or `timeout` passes; the condition is checked again after
  // every change of the double's state. Returns whether it held.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = 5s) const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  bool wait_for_subscribers(std::size_t count, std::chrono::milliseconds timeout = 5s) const;

  // Stops listening, closes every connection and removes the socket file. Idempotent.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Small entry builders for tests: the id doubles as seq and created_at is a fixed time.
ClipboardEntry text_entry(std::int64_t id, std::string text, bool pinned = false);
ClipboardEntry image_entry(std::int64_t id, std::string image_path, std::int64_t width,
                           std::int64_t height, bool pinned = false);
ClipboardEntry files_entry(std::int64_t id, std::vector<std::string> paths, bool pinned = false);

}  // namespace bw::client::testing
