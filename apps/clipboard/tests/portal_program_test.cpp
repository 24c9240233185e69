// The program on a Wayland session whose desktop portal offers GlobalShortcuts (a stand-in on
// the test's private session bus; the window itself stays on the X server, as on XWayland): the
// summon combination is bound there, the portal's Activated signal summons the real window, and
// a refusal is reported while the program runs on.
#include <thread>

#include "portal/portal_standin.hpp"
#include "program_fixture.hpp"

namespace bw::clipboard::testing {
namespace {

using host::testing::PortalStandin;

const std::vector<std::string> kWaylandSession{"WAYLAND_DISPLAY=wayland-bw-test"};

TEST_F(ProgramTest, OnWaylandThePortalBindsTheShortcutAndItsActivationSummons) {
  PortalStandin portal;
  ASSERT_TRUE(portal.ok());
  start(kWaylandSession);
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  const auto window = visible_window();
  ASSERT_TRUE(poll_until([&] {
    return log_count("the desktop portal bound the summon shortcut to Ctrl+Shift+V") == 1;
  }));
  const auto binds = portal.calls_to("BindShortcuts");
  ASSERT_EQ(binds.size(), 1U);
  EXPECT_EQ(binds[0].trigger, "CTRL+SHIFT+v");

  // Nothing is grabbed on the X server: the combination there summons nothing.
  run_output("xdotool key ctrl+shift+v");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log_count("summon hotkey pressed"), 0U);

  portal.activate("summon", true);
  EXPECT_TRUE(poll_until([&] { return log_count("summon hotkey pressed") == 1; }));
  // The first summon centres the window on its 1280x800 screen.
  EXPECT_TRUE(poll_until([&] { return position(window) == "480,160"; })) << position(window);
}

TEST_F(ProgramTest, OnWaylandAPortalRefusalIsReportedAndTheProgramRunsOn) {
  PortalStandin portal({.global_shortcuts = true, .session_response = 0, .bind_response = 2});
  ASSERT_TRUE(portal.ok());
  const std::string refusal =
      "Shortcut 'cmdorctrl+shift+v' could not be registered: the desktop bound no shortcut: its "
      "portal reported a failure";
  expected_errors_ = {refusal};
  auto& program = start(kWaylandSession);
  EXPECT_TRUE(poll_until([&] { return log_count("[ERROR][Clipboard][rs] " + refusal) == 1; }));
  EXPECT_TRUE(poll_until([] { return !visible_window().empty(); }));
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace bw::clipboard::testing
