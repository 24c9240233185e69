// Accelerator texts as the shortcut recorder and the settings file produce them.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bw/host/global_shortcut.hpp"

namespace bw::host {
namespace {

struct Accepted {
  const char* text;
  std::uint32_t modifiers;
  unsigned long keysym;
};

TEST(ParseAccelerator, AcceptsRecorderNamesAndModifierSpellings) {
  const Accepted cases[] = {
      {"cmdorctrl+shift+v", kControl | kShift, XK_v},
      {"CmdOrCtrl+Shift+V", kControl | kShift, XK_v},
      {"super+ctrl+alt+shift+k", kSuper | kControl | kAlt | kShift, XK_k},
      {" ctrl + alt + space ", kControl | kAlt, XK_space},
      {"commandorcontrol+0", kControl, XK_0},
      {"option+command+9", kAlt | kSuper, XK_9},
      {"alt+f1", kAlt, XK_F1},
      {"ctrl+F24", kControl, XK_F24},
      {"ctrl+,", kControl, XK_comma},
      {"ctrl+-", kControl, XK_minus},
      {"ctrl+.", kControl, XK_period},
      {"ctrl+/", kControl, XK_slash},
      {"ctrl+;", kControl, XK_semicolon},
      {"ctrl+'", kControl, XK_apostrophe},
      {"ctrl+[", kControl, XK_bracketleft},
      {"ctrl+]", kControl, XK_bracketright},
      {"ctrl+\\", kControl, XK_backslash},
      {"ctrl+`", kControl, XK_grave},
      {"ctrl+=", kControl, XK_equal},
      {"z", 0, XK_z},
      {"shift+PageDown", kShift, XK_Page_Down},
      {"Windows+Opt+Meta+x", kSuper | kAlt, XK_x},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
  }
}

// Each word a key is named by, to the key symbol the grab asks the X server for.
TEST(ParseAccelerator, FindsTheKeySymbolOfEachKeyWord) {
  const std::pair<const char*, unsigned long> words[] = {
      {"Enter", XK_Return},   {"return", XK_Return},  {"tab", XK_Tab},
      {"Escape", XK_Escape},  {"esc", XK_Escape},     {"backspace", XK_BackSpace},
      {"delete", XK_Delete},  {"insert", XK_Insert},  {"home", XK_Home},
      {"end", XK_End},        {"pageup", XK_Page_Up}, {"up", XK_Up},
      {"ArrowDown", XK_Down}, {"left", XK_Left},      {"arrowright", XK_Right},
  };
  for (const auto& [word, keysym] : words) {
    auto parsed = parse_accelerator(std::string("alt+") + word);
    ASSERT_TRUE(parsed) << word << ": " << parsed.error();
    EXPECT_EQ(parsed->keysym, keysym) << word;
  }
}

TEST(ParseAccelerator, RejectsMalformedTextsWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"ctrl+", "empty key name in 'ctrl+'"},
      {"", "empty key name in ''"},
      {"ctrl++v", "empty key name in 'ctrl++v'"},
      {"ctrl+a+b", "'ctrl+a+b' goes on after its key"},
      {"v+ctrl", "'v+ctrl' goes on after its key"},
      {"ctrl+shift", "'ctrl+shift' names no key"},
      {"ctrl+*", "unknown key name '*'"},
      {"ctrl+f25", "unknown key name 'f25'"},
      {"ctrl+f0", "unknown key name 'f0'"},
      {"ctrl+F01", "unknown key name 'F01'"},
      {"hyper+v", "unknown key name 'hyper'"},
      {"ctrl+é", "unknown key name 'é'"},
  };
  for (const auto& [text, reason] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), reason) << text;
  }
}

}  // namespace
}  // namespace bw::host
