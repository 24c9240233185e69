// Accelerator texts: modifiers, then one key, joined by "+", in any letter case, blanks around a
// piece ignored. The names of modifiers and keys are kept here once, for the normaliser below and
// for the global-shortcut services that turn a text into a key combination.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::infra {

enum class ModifierKey { Shift, Control, Alt, Super };

struct ModifierName {
  std::string_view name;        // a spelling, lower case: "ctrl", "option", "cmdorctrl"
  ModifierKey key;              // the key it stands for on this platform
  std::string_view normalized;  // what normalize_accelerator writes for it: "ctrl", "alt", ...
};

// The pieces of `text` between its "+" signs, untrimmed; empty pieces, also at the ends, are
// kept, so "ctrl+" gives "ctrl" and "". Pure.
std::vector<std::string_view> accelerator_pieces(std::string_view text);

// One piece as the names below are spelled: trimmed of white space, ASCII letters lower-cased;
// other bytes are left as they are. Pure.
std::string accelerator_token(std::string_view piece);

// The modifier a token (as accelerator_token gives it) names: ctrl, control, cmdorctrl,
// cmdorcontrol, commandorctrl and commandorcontrol (Control), alt, opt and option (Alt), shift,
// super, cmd, command, meta, win and windows (Super). Nothing for any other token. Pure.
std::optional<ModifierName> modifier_named(std::string_view token);

// The key a token (as accelerator_token gives it) names, as its key symbol name, the name X11
// and XKB share: the letters a-z ("v"), the digits 0-9 ("7"), f1-f24 ("F5"), space ("space"),
// the punctuation keys , - . / ; ' [ ] \ ` = ("comma", "bracketleft", ...), and enter/return,
// tab, escape/esc, backspace, delete, insert, home, end, pageup, pagedown and the arrows
// up/down/left/right, also as arrowup/arrowdown/arrowleft/arrowright ("Page_Down", "Up").
// Nothing for a token that names no key or a modifier. Pure; the texts live as long as the
// program.
std::optional<std::string_view> key_symbol_named(std::string_view token);

// Lower-cases an accelerator text, splits it at every "+", trims each piece, writes each
// modifier spelling the way the shortcut parser prefers it (option/opt -> alt,
// cmd/win/meta/command/windows -> super, control -> ctrl; the cmdorctrl spellings stay) and
// joins the pieces with "+" again. Empty pieces are kept so the parser can reject them. Pure.
std::string normalize_accelerator(std::string_view text);

}  // namespace bw::infra
