// A window layer without a window: records every operation and event, and stands in for the
// global-shortcut service with a small parser and a set of combinations "held" by others.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bw/app/host.hpp"

namespace bw::app::testing {

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

class FakeHost final : public Host {
 public:
  // ---- what the test sets ----
  bool window = true;
  std::set<std::string> failing_operations;  // "unminimize", "show", "center", "focus", "icon"
  std::set<std::string> held;                // normalised combinations another client holds
  bool throw_on_check = false;               // the parser throws, as a broken toolkit might
  bool system_wide = true;                   // what the shortcut service says of its reach

  // ---- what the core did ----
  std::vector<std::string> operations;  // window operations in order, e.g. "show", "center"
  std::vector<std::uint8_t> icon;
  std::optional<std::string> registered;  // the one registered combination
  std::function<void(ShortcutState)> handler;
  int unregister_calls = 0;

  void post_to_main(std::function<void()> work) override { work(); }

  bool has_main_window() override { return window; }
  Status unminimize_main() override { return op("unminimize"); }
  Status show_main() override { return op("show"); }
  Status center_main() override { return op("center"); }
  Status focus_main() override { return op("focus"); }
  Status set_main_icon(std::span<const std::uint8_t> png) override {
    icon.assign(png.begin(), png.end());
    return op("icon");
  }

  // Modifiers then exactly one key from a small list, like the real parser.
  Status check_shortcut(std::string_view accelerator) override {
    if (throw_on_check) throw std::runtime_error("parser exploded");
    static const std::set<std::string, std::less<>> modifiers{"ctrl", "alt", "shift", "super",
                                                              "cmdorctrl"};
    std::vector<std::string> tokens;
    std::string token;
    for (char c : accelerator) {
      if (c == '+') {
        tokens.push_back(token);
        token.clear();
      } else {
        token += c;
      }
    }
    tokens.push_back(token);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].empty()) return fail("empty token");
      const bool last = i + 1 == tokens.size();
      if (last == modifiers.contains(tokens[i]))
        return fail("unknown key or second key: " + tokens[i]);
      if (last && tokens[i].size() != 1 && tokens[i] != "space" && tokens[i] != "f1")
        return fail("unknown key: " + tokens[i]);
    }
    return {};
  }
  Status register_shortcut(std::string_view accelerator,
                           std::function<void(ShortcutState)> on_key) override {
    if (auto parsed = check_shortcut(accelerator); !parsed) return parsed;
    if (held.contains(std::string(accelerator)))
      return fail("BadAccess (attempt to access private resource denied)");
    registered = std::string(accelerator);
    handler = std::move(on_key);
    return {};
  }
  bool shortcut_system_wide() override { return system_wide; }
  Status unregister_all_shortcuts() override {
    ++unregister_calls;
    registered.reset();
    handler = nullptr;
    return {};
  }

  void emit(std::string_view event, std::string_view payload_json) noexcept override {
    const std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(payload_json)});
    changed_.notify_all();
  }

  std::vector<Event> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::vector<Event> found;
    for (auto& event : events()) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
  // Waits until an event of that name arrived, up to `timeout`.
  bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::any_of(events_.begin(), events_.end(),
                         [&](const Event& e) { return e.name == name; });
    });
  }

 private:
  Status op(const std::string& name) {
    operations.push_back(name);
    if (failing_operations.contains(name)) return fail(name + " failed");
    return {};
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace bw::app::testing
