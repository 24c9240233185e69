// Escaping for the log writer: every message passes through here once.
#include "log_escape.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace bw::infra::detail {
namespace {

// The characters with an escape of their own; any other control character goes by its number.
constexpr std::pair<char, std::string_view> kShortForms[] = {
    {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}, {'\\', "\\\\"}};

}  // namespace

std::string log_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char* at = text.data() + i;
    const auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x80) {
      // A whole UTF-8 character, or one byte that does not start one.
      const auto left = static_cast<gssize>(text.size() - i);
      const gunichar c = g_utf8_get_char_validated(at, left);
      if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
        out += fmt::format("\\x{:02x}", byte);
        ++i;
        continue;
      }
      const auto length = static_cast<std::size_t>(g_utf8_next_char(at) - at);
      if (c < 0xa0) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out.append(at, length);
      }
      i += length;
      continue;
    }
    const auto short_form = std::find_if(std::begin(kShortForms), std::end(kShortForms),
                                         [&](const auto& form) { return form.first == *at; });
    if (short_form != std::end(kShortForms)) {
      out += short_form->second;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += static_cast<char>(byte);
    }
    ++i;
  }
  return out;
}

}  // namespace bw::infra::detail
