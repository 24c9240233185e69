// Where the program's events go. The window program forwards them to its page; tests record them.
#pragma once

#include <array>
#include <string_view>

namespace bw::infra {

// The events the program emits, spelled as the page's bridge types name them; every emit uses one.
inline constexpr std::string_view kErrorEvent = "bw-error";
inline constexpr std::string_view kClipboardChangedEvent = "clipboard://changed";
inline constexpr std::string_view kSummonedEvent = "clipboard://summoned";
inline constexpr std::array kEvents{kErrorEvent, kClipboardChangedEvent, kSummonedEvent};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Emits `event` with a payload that is already JSON text (a text payload is a quoted JSON
  // string). Any thread. Never throws; a failure to deliver is dropped.
  virtual void emit(std::string_view event, std::string_view payload_json) noexcept = 0;
};

}  // namespace bw::infra
