// Accelerator texts to X key symbols and modifier bits.
#include <X11/keysym.h>

#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>

#include "bw/host/global_shortcut.hpp"

namespace bw::host {
namespace {

std::string lower_trimmed(std::string_view token) {
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.front()))) {
    token.remove_prefix(1);
  }
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) {
    token.remove_suffix(1);
  }
  std::string out(token);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::uint32_t modifier_of(std::string_view token) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 13> kModifiers{{
      {"ctrl", kControl},
      {"control", kControl},
      {"cmdorctrl", kControl},
      {"cmdorcontrol", kControl},
      {"commandorctrl", kControl},
      {"commandorcontrol", kControl},
      {"alt", kAlt},
      {"option", kAlt},
      {"shift", kShift},
      {"super", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
      {"meta", kSuper},
  }};
  for (const auto& [name, bit] : kModifiers) {
    if (name == token) return bit;
  }
  return 0;
}

unsigned long keysym_of(std::string_view token) {
  if (token.size() == 1) {
    const char c = token.front();
    if (c >= 'a' && c <= 'z') return XK_a + static_cast<unsigned long>(c - 'a');
    if (c >= '0' && c <= '9') return XK_0 + static_cast<unsigned long>(c - '0');
    switch (c) {
      case ',':
        return XK_comma;
      case '-':
        return XK_minus;
      case '.':
        return XK_period;
      case '/':
        return XK_slash;
      case ';':
        return XK_semicolon;
      case '\'':
        return XK_apostrophe;
      case '[':
        return XK_bracketleft;
      case ']':
        return XK_bracketright;
      case '\\':
        return XK_backslash;
      case '`':
        return XK_grave;
      case '=':
        return XK_equal;
      default:
        return 0;
    }
  }
  if (token.size() >= 2 && token.front() == 'f') {
    unsigned number = 0;
    const auto* end = token.data() + token.size();
    const auto [ptr, error] = std::from_chars(token.data() + 1, end, number);
    if (error == std::errc{} && ptr == end && token[1] != '0' && number >= 1 && number <= 24) {
      return XK_F1 + (number - 1);
    }
    return 0;
  }
  static constexpr std::array<std::pair<std::string_view, unsigned long>, 20> kNamed{{
      {"space", XK_space},
      {"enter", XK_Return},
      {"return", XK_Return},
      {"tab", XK_Tab},
      {"escape", XK_Escape},
      {"esc", XK_Escape},
      {"backspace", XK_BackSpace},
      {"delete", XK_Delete},
      {"insert", XK_Insert},
      {"home", XK_Home},
      {"end", XK_End},
      {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
      {"arrowup", XK_Up},
      {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},
  }};
  for (const auto& [name, keysym] : kNamed) {
    if (name == token) return keysym;
  }
  if (token == "arrowright") return XK_Right;
  return 0;
}

}  // namespace

bw::Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator accelerator;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    const auto raw = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    const auto token = lower_trimmed(raw);
    if (token.empty()) {
      return bw::fail("empty key name in '" + std::string(text) + "'");
    }
    if (have_key) {
      return bw::fail("'" + std::string(text) + "' goes on after its key");
    }
    if (const auto bit = modifier_of(token); bit != 0) {
      accelerator.modifiers |= bit;
    } else if (const auto keysym = keysym_of(token); keysym != 0) {
      accelerator.keysym = keysym;
      have_key = true;
    } else {
      return bw::fail("unknown key name '" + std::string(raw) + "'");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return bw::fail("'" + std::string(text) + "' names no key");
  return accelerator;
}

}  // namespace bw::host
