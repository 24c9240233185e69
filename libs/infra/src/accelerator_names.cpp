// The names of modifiers and keys in accelerator texts, kept once for the normaliser and for
// every global-shortcut service.
#include <array>
#include <charconv>
#include <utility>

#include "bw/infra/accelerator.hpp"

namespace bw::infra {
namespace {

using enum ModifierKey;

// The cmdorctrl spellings mean Control on this platform and are understood as they are, so the
// normaliser leaves them alone.
constexpr std::array<ModifierName, 16> kModifiers{{
    {"ctrl", Control, "ctrl"},
    {"control", Control, "ctrl"},
    {"cmdorctrl", Control, "cmdorctrl"},
    {"cmdorcontrol", Control, "cmdorcontrol"},
    {"commandorctrl", Control, "commandorctrl"},
    {"commandorcontrol", Control, "commandorcontrol"},
    {"alt", Alt, "alt"},
    {"opt", Alt, "alt"},
    {"option", Alt, "alt"},
    {"shift", Shift, "shift"},
    {"super", Super, "super"},
    {"cmd", Super, "super"},
    {"command", Super, "super"},
    {"meta", Super, "super"},
    {"win", Super, "super"},
    {"windows", Super, "super"},
}};

// A letter or a digit is its own key symbol name; these views point into one literal.
constexpr std::string_view kLettersAndDigits = "abcdefghijklmnopqrstuvwxyz0123456789";

constexpr std::array<std::string_view, 24> kFunctionKeys{
    "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kNamedKeys{{
    {",", "comma"},        {"-", "minus"},          {".", "period"},
    {"/", "slash"},        {";", "semicolon"},      {"'", "apostrophe"},
    {"[", "bracketleft"},  {"]", "bracketright"},   {"\\", "backslash"},
    {"`", "grave"},        {"=", "equal"},          {"space", "space"},
    {"enter", "Return"},   {"return", "Return"},    {"tab", "Tab"},
    {"escape", "Escape"},  {"esc", "Escape"},       {"backspace", "BackSpace"},
    {"delete", "Delete"},  {"insert", "Insert"},    {"home", "Home"},
    {"end", "End"},        {"pageup", "Page_Up"},   {"pagedown", "Page_Down"},
    {"up", "Up"},          {"down", "Down"},        {"left", "Left"},
    {"right", "Right"},    {"arrowup", "Up"},       {"arrowdown", "Down"},
    {"arrowleft", "Left"}, {"arrowright", "Right"},
}};

// "f1" to "f24", written without a leading zero.
std::optional<std::string_view> function_key(std::string_view token) {
  if (token.size() < 2 || token.front() != 'f' || token[1] == '0') return std::nullopt;
  unsigned number = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, error] = std::from_chars(token.data() + 1, end, number);
  if (error != std::errc{} || ptr != end || number < 1 || number > kFunctionKeys.size()) {
    return std::nullopt;
  }
  return kFunctionKeys[number - 1];
}

}  // namespace

std::optional<ModifierName> modifier_named(std::string_view token) {
  for (const ModifierName& modifier : kModifiers) {
    if (modifier.name == token) return modifier;
  }
  return std::nullopt;
}

std::optional<std::string_view> key_symbol_named(std::string_view token) {
  if (token.size() == 1) {
    if (const auto at = kLettersAndDigits.find(token.front()); at != std::string_view::npos) {
      return kLettersAndDigits.substr(at, 1);
    }
  }
  if (auto key = function_key(token)) return key;
  for (const auto& [name, symbol] : kNamedKeys) {
    if (name == token) return symbol;
  }
  return std::nullopt;
}

}  // namespace bw::infra
