// Escaping for the log writer: every message passes through here once.
#include "log_escape.hpp"

#include <fmt/format.h>
#include <glib.h>

namespace bw::infra::detail {

std::string log_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x80) {
      // A whole UTF-8 character, or one byte that does not start one.
      const gunichar c = g_utf8_get_char_validated(at, end - at);
      if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        out += fmt::format("\\x{:02x}", byte);
        ++at;
        continue;
      }
      const char* next = g_utf8_next_char(at);
      if (c < 0xa0) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out.append(at, next);
      }
      at = next;
      continue;
    }
    switch (byte) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
  return out;
}

}  // namespace bw::infra::detail
