// Typing the paste key with XTest on the port's own connection.
#include "paste_keys.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <thread>
#include <vector>

namespace bw::daemon {

namespace {

using Clock = std::chrono::steady_clock;

// Terminals take Ctrl+V for a control character of their own and paste the clipboard with
// Ctrl+Shift+V. Shift+Insert is left out: xterm, alacritty, kitty and urxvt paste the primary
// selection with it, which may hold something else entirely.
constexpr std::array<std::string_view, 22> kTerminals{"xterm",
                                                      "uxterm",
                                                      "urxvt",
                                                      "rxvt",
                                                      "alacritty",
                                                      "kitty",
                                                      "gnome-terminal",
                                                      "gnome-terminal-server",
                                                      "konsole",
                                                      "xfce4-terminal",
                                                      "tilix",
                                                      "terminator",
                                                      "st",
                                                      "st-256color",
                                                      "foot",
                                                      "footclient",
                                                      "wezterm",
                                                      "org.wezfurlong.wezterm",
                                                      "mate-terminal",
                                                      "lxterminal",
                                                      "terminology",
                                                      "qterminal"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Every keycode that carries a modifier (Shift, Control, Alt, Super, ...).
std::vector<KeyCode> modifier_keys(Display* d) {
  std::vector<KeyCode> out;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map == nullptr) return out;
  for (int i = 0; i < 8 * map->max_keypermod; ++i) {
    if (map->modifiermap[i] != 0) out.push_back(map->modifiermap[i]);
  }
  XFreeModifiermap(map);
  return out;
}

bool any_held(Display* d, const std::vector<KeyCode>& keys) {
  std::array<char, 32> state{};
  XQueryKeymap(d, state.data());
  return std::any_of(keys.begin(), keys.end(), [&](KeyCode k) {
    const unsigned byte = static_cast<unsigned char>(state[k / 8U]);
    return ((byte >> (k % 8U)) & 1U) != 0;
  });
}

// WM_CLASS of the focused window, or of the nearest window above it that has one (the focus may
// rest on a child of the program's top-level window). Nothing when no window names one.
std::optional<std::pair<std::string, std::string>> focused_class(Display* d) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const Window root = DefaultRootWindow(d);
  for (Window w = focus; w != None && w != PointerRoot && w != root;) {
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(d, w, &hint) != 0) {
      std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "",
                                              hint.res_class ? hint.res_class : ""};
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return out;
    }
    Window parent = None;
    Window found_root = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &found_root, &parent, &children, &count) == 0) break;
    if (children) XFree(children);
    w = parent;
  }
  return std::nullopt;
}

}  // namespace

PasteKeys paste_keys_for(std::string_view res_name, std::string_view res_class,
                         const std::map<std::string, PasteKeys>& user_keys) {
  const std::string names[] = {lower(res_class), lower(res_name)};
  for (const auto& name : names) {
    for (const auto& [program, keys] : user_keys) {
      if (!name.empty() && lower(program) == name) return keys;
    }
  }
  for (const auto& name : names) {
    if (std::find(kTerminals.begin(), kTerminals.end(), name) != kTerminals.end())
      return PasteKeys::CtrlShiftV;
  }
  return PasteKeys::CtrlV;
}

Status type_paste_keys(Display* d, const std::map<std::string, PasteKeys>& user_keys,
                       std::chrono::milliseconds release_bound) {
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    return fail(std::string(kCannotTypeText) + ": the X server has no XTEST extension");
  }
  // The keys that ran the command (a launcher bound to Super+V) must not join ours.
  const auto modifiers = modifier_keys(d);
  const auto until = Clock::now() + release_bound;
  while (any_held(d, modifiers)) {
    if (Clock::now() >= until) {
      return fail(std::string(kKeysHeldText) + " (waited " + std::to_string(release_bound.count()) +
                  " ms)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto program = focused_class(d);
  const auto keys =
      program ? paste_keys_for(program->first, program->second, user_keys) : PasteKeys::CtrlV;
  std::vector<KeySym> chord;
  switch (keys) {
    case PasteKeys::CtrlV:
      chord = {XK_Control_L, XK_v};
      break;
    case PasteKeys::CtrlShiftV:
      chord = {XK_Control_L, XK_Shift_L, XK_v};
      break;
    case PasteKeys::ShiftInsert:
      chord = {XK_Shift_L, XK_Insert};
      break;
  }
  std::vector<KeyCode> codes;
  for (KeySym sym : chord) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) {
      return fail(std::string(kCannotTypeText) + ": the keyboard map has no " +
                  XKeysymToString(sym) + " key");
    }
    codes.push_back(code);
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it)
    XTestFakeKeyEvent(d, *it, False, CurrentTime);
  XSync(d, False);
  return {};
}

}  // namespace bw::daemon
