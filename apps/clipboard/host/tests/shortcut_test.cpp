// Global shortcuts on a real X server: presses and releases from xdotool, NumLock and CapsLock
// variants, a combination another client holds, and releasing every grab.
#include <gtest/gtest.h>

#include <vector>

#include "bw/host/global_shortcut.hpp"
#include "bw/testing/key_grab.hpp"
#include "display_fixture.hpp"

// Xlib last: its macros (Status, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace bw::host {
namespace {

using bw::testing::KeyGrabber;
using testing::run;
using testing::wait_until;
using Refused = std::vector<std::string>;

class ShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    shortcuts_ = GlobalShortcuts::create();
  }
  std::function<void(KeyState)> record() {
    return [this](KeyState state) { states_.push_back(state); };
  }
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::vector<KeyState> states_;
};

TEST_F(ShortcutTest, PressAndReleaseReachTheHandlerWhateverTheLockKeys) {
  ASSERT_TRUE(shortcuts_->register_shortcut("CmdOrCtrl+Shift+V", record()));
  run("xdotool key ctrl+shift+v");
  ASSERT_TRUE(wait_until([&] { return states_.size() == 2; }));
  EXPECT_EQ(states_, (std::vector{KeyState::Pressed, KeyState::Released}));

  run("xdotool key Num_Lock key Caps_Lock key ctrl+shift+v key Num_Lock key Caps_Lock");
  ASSERT_TRUE(wait_until([&] { return states_.size() == 4; }))
      << "missed with NumLock and CapsLock on";

  // Other combinations are not ours: ctrl+v alone and ctrl+shift+b leave the handler alone.
  run("xdotool key ctrl+v key ctrl+shift+b");
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(states_.size(), 4U);
}

TEST_F(ShortcutTest, CombinationHeldByAnotherClientFailsWithTheXErrorAndKeepsNothing) {
  KeyGrabber other;
  ASSERT_TRUE(other.grab(XK_k, ControlMask | Mod1Mask));
  auto refused = shortcuts_->register_shortcut("ctrl+alt+k", record());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("BadAccess"), std::string::npos) << refused.error();
  // The variants with CapsLock and NumLock were granted before the refusal; none stays held.
  EXPECT_EQ(KeyGrabber().refused_lock_variants(XK_k, ControlMask | Mod1Mask), Refused{"none"});

  // Our other combinations are unaffected.
  ASSERT_TRUE(shortcuts_->register_shortcut("ctrl+alt+j", record()));
  run("xdotool key ctrl+alt+j");
  EXPECT_TRUE(wait_until([&] { return states_.size() == 2; }));
}

TEST_F(ShortcutTest, UnregisterAllReleasesEveryVariant) {
  ASSERT_TRUE(shortcuts_->register_shortcut("super+f5", record()));
  ASSERT_FALSE(shortcuts_->register_shortcut("super+f5", record())) << "registered twice";
  ASSERT_TRUE(shortcuts_->unregister_all());
  KeyGrabber other;
  EXPECT_EQ(other.refused_lock_variants(XK_F5, Mod4Mask), Refused{});
  run("xdotool key super+F5");
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(states_.empty());
}

TEST_F(ShortcutTest, UnparsableTextFailsWithTheParserText) {
  auto refused = shortcuts_->register_shortcut("ctrl+", record());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "empty key name in 'ctrl+'");
}

}  // namespace
}  // namespace bw::host
