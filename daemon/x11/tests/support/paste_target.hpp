// A focused window on its own X connection that stands for the program a paste lands in: it
// records the keys it receives and, on its program's paste key, reads the clipboard in one target
// as such a program would. Used by the paste tests and benchmark.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::daemon::testing {

class PasteTarget {
 public:
  struct Options {
    std::string wm_class = "Pastetarget";  // the class (and name) of its window
    std::string target = "UTF8_STRING";    // what it asks the clipboard for
  };
  // A key press it received: the key's name ("v", "Insert") and the modifiers held with it.
  struct Press {
    std::string key;
    unsigned int state = 0;  // X modifier mask
  };

  // Opens $DISPLAY, maps the window and gives it the keyboard focus; serves on a thread of its
  // own until destroyed.
  static Result<std::unique_ptr<PasteTarget>> start(Options options);
  ~PasteTarget();
  PasteTarget(const PasteTarget&) = delete;
  PasteTarget& operator=(const PasteTarget&) = delete;

  // Waits until `count` pastes have been read whole and gives the last one's bytes; nothing when
  // they have not by `timeout`.
  std::optional<std::string> wait_pasted(int count, std::chrono::milliseconds timeout) const;
  std::vector<Press> presses() const;

  struct Impl;

 private:
  explicit PasteTarget(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Presses (`down`) or releases the key `keysym` ("Shift_L") through XTest, as the user would.
Status fake_key(const std::string& keysym, bool down);

}  // namespace bw::daemon::testing
