// Global shortcuts on a Wayland session, against a stand-in of the desktop portal on the test's
// private session bus: the calls made and their arguments, Activated and Deactivated reaching
// the handler, rebinding, the portal's refusals, and the XWayland grab where the portal offers
// no GlobalShortcuts or is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bw/host/global_shortcut.hpp"
#include "display_fixture.hpp"
#include "portal/portal_standin.hpp"

namespace bw::host {
namespace {

using testing::PortalStandin;
using testing::run;
using testing::wait_until;

class PortalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // The window stays on the X server (XWayland in a real session); the session is Wayland.
    g_setenv("WAYLAND_DISPLAY", "wayland-bw-test", TRUE);
  }
  void TearDown() override {
    shortcuts_.reset();
    g_unsetenv("WAYLAND_DISPLAY");
  }
  void create() {
    shortcuts_ =
        GlobalShortcuts::create([this](std::string_view accelerator, std::string_view why) {
          failures_.push_back(std::string(accelerator) + ": " + std::string(why));
        });
  }
  std::function<void(KeyState)> record() {
    return [this](KeyState state) { states_.push_back(state); };
  }
  bool bound(const PortalStandin& portal, std::size_t count) {
    return wait_until([&] { return portal.calls_to("BindShortcuts").size() >= count; });
  }

  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::vector<KeyState> states_;
  std::vector<std::string> failures_;
};

TEST(PortalTriggerTest, WritesTheXdgShortcutsNotation) {
  const struct {
    const char* accelerator;
    const char* trigger;
  } cases[] = {
      {"CmdOrCtrl+Shift+V", "CTRL+SHIFT+v"},
      {"Shift+Alt+Control+Super+K", "CTRL+ALT+SHIFT+LOGO+k"},
      {"Option+Space", "ALT+space"},
      {"Super+F5", "LOGO+F5"},
      {"Ctrl+PageDown", "CTRL+Next"},
      {"Alt+Enter", "ALT+Return"},
      {"Ctrl+/", "CTRL+slash"},
      {"Ctrl+1", "CTRL+1"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.accelerator);
    ASSERT_TRUE(parsed) << c.accelerator;
    EXPECT_EQ(portal_trigger(*parsed), c.trigger) << c.accelerator;
  }
}

TEST_F(PortalShortcutTest, BindsThroughThePortalAndItsSignalsReachTheHandler) {
  PortalStandin portal;
  ASSERT_TRUE(portal.ok());
  create();
  EXPECT_FALSE(shortcuts_->register_shortcut("ctrl+", record())) << "the parser answers at once";
  ASSERT_TRUE(shortcuts_->register_shortcut("CmdOrCtrl+Shift+V", record()));
  ASSERT_TRUE(bound(portal, 1));

  const auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].method, "CreateSession");
  const auto& bind = calls[1];
  EXPECT_EQ(bind.method, "BindShortcuts");
  EXPECT_EQ(bind.session, calls[0].session) << "bound on the session the portal created";
  EXPECT_EQ(bind.shortcuts, 1);
  EXPECT_EQ(bind.shortcut_id, "summon");
  EXPECT_FALSE(bind.description.empty());
  EXPECT_EQ(bind.trigger, "CTRL+SHIFT+v");
  EXPECT_TRUE(shortcuts_->system_wide());
  // The X server never saw a grab: the key there does nothing.
  run("xdotool key ctrl+shift+v");

  // Signals of another shortcut or another session are not ours.
  portal.activate("other", true);
  portal.activate("summon", true, "/org/freedesktop/portal/desktop/session/1_1/elsewhere");
  portal.activate("summon", true);
  ASSERT_TRUE(wait_until([&] { return states_.size() >= 2; }));
  wait_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(states_, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));
  EXPECT_TRUE(failures_.empty());
}

TEST_F(PortalShortcutTest, RebindingClosesTheOldSessionAndBindsTheNewCombination) {
  PortalStandin portal;
  ASSERT_TRUE(portal.ok());
  create();
  ASSERT_TRUE(shortcuts_->register_shortcut("CmdOrCtrl+Shift+V", record()));
  ASSERT_TRUE(bound(portal, 1));
  const std::string first = portal.calls_to("CreateSession").at(0).session;

  ASSERT_TRUE(shortcuts_->unregister_all());
  ASSERT_TRUE(shortcuts_->register_shortcut("alt+space", record()));
  ASSERT_TRUE(bound(portal, 2));
  const auto binds = portal.calls_to("BindShortcuts");
  EXPECT_EQ(binds[1].trigger, "ALT+space");
  EXPECT_NE(binds[1].session, first);
  ASSERT_TRUE(wait_until([&] { return !portal.calls_to("Close").empty(); }));
  EXPECT_EQ(portal.calls_to("Close").at(0).path, first);

  portal.activate("summon", false, first);
  portal.activate("summon", false);
  ASSERT_TRUE(wait_until([&] { return !states_.empty(); }));
  wait_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(states_.size(), 1U) << "the closed session's signal was taken";
}

TEST_F(PortalShortcutTest, APortalRefusalIsReportedWithOurTextAndLeavesNoShortcut) {
  const struct {
    PortalStandin::Options options;
    std::string failure;
  } cases[] = {
      {{true, 1, 0}, "cmdorctrl+shift+v: the desktop bound no shortcut: the request was cancelled"},
      {{true, 0, 2},
       "cmdorctrl+shift+v: the desktop bound no shortcut: its portal reported a failure"},
      {{true, 0, 1}, "cmdorctrl+shift+v: the desktop bound no shortcut: the request was cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    PortalStandin portal(c.options);
    ASSERT_TRUE(portal.ok());
    failures_.clear();
    states_.clear();
    create();
    ASSERT_TRUE(shortcuts_->register_shortcut("cmdorctrl+shift+v", record()));
    ASSERT_TRUE(wait_until([&] { return !failures_.empty(); }));
    EXPECT_EQ(failures_, std::vector<std::string>{c.failure});
    EXPECT_TRUE(shortcuts_->system_wide()) << "a refusal is no desktop without the service";
    portal.activate("summon", true);
    wait_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(states_.empty());
    // A later registration is tried afresh.
    EXPECT_TRUE(shortcuts_->register_shortcut("alt+space", record()));
    shortcuts_.reset();
  }
}

// Without the portal's GlobalShortcuts the XWayland grab serves, and says it is not system-wide.
TEST_F(PortalShortcutTest, WithoutThePortalsGlobalShortcutsTheXWaylandGrabServes) {
  for (const bool portal_present : {true, false}) {
    SCOPED_TRACE(portal_present ? "portal without GlobalShortcuts" : "no portal");
    std::unique_ptr<PortalStandin> portal;
    if (portal_present)
      portal = std::make_unique<PortalStandin>(PortalStandin::Options{false, 0, 0});
    states_.clear();
    create();
    ASSERT_TRUE(shortcuts_->register_shortcut("CmdOrCtrl+Shift+V", record()));
    ASSERT_TRUE(wait_until([&] { return !shortcuts_->system_wide(); }));
    EXPECT_EQ(run("xdotool key ctrl+shift+v"), 0);
    EXPECT_TRUE(wait_until([&] { return states_.size() == 2; }));
    EXPECT_TRUE(failures_.empty()) << failures_.front();
    shortcuts_.reset();
  }
}

}  // namespace
}  // namespace bw::host
