// The accelerator normaliser's table of cases.
#include "bw/infra/accelerator.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NormalizeAccelerator, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+V", "cmdorctrl+shift+v"},
      {"Super+Control+Alt+Shift+K", "super+ctrl+alt+shift+k"},
      {" Option + opt + Cmd+Win+META+Command+Windows+X", "alt+alt+super+super+super+super+super+x"},
      {"Control+", "ctrl+"},  // the empty key stays for the parser to reject
      {"+", "+"},
      {"", ""},
      {"Ctrl++", "ctrl++"},
      {"Alt+Space", "alt+space"},
      {"Ctrl+\tF12 ", "ctrl+f12"},
      {"ControlX+Optional", "controlx+optional"},  // only whole pieces are replaced
      {"Ctrl+É", "ctrl+É"},                        // not a key name; left for the parser
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bw::infra::normalize_accelerator(c.in), c.out) << "input: \"" << c.in << '"';
  }
}

}  // namespace
