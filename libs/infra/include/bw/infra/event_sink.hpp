// Where the program's events go. The window program forwards them to its page; tests record them.
#pragma once

#include <string_view>

namespace bw::infra {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Emits `event` with a payload that is already JSON text (a text payload is a quoted JSON
  // string). Any thread. Never throws; a failure to deliver is dropped.
  virtual void emit(std::string_view event, std::string_view payload_json) noexcept = 0;
};

}  // namespace bw::infra
