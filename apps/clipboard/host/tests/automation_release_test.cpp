// The automation switch as a build without the tests has it: BW_AUTOMATION=1 is refused, with a
// line in the log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "bw/testing/temp_root.hpp"
#include "webkit_automation.hpp"

namespace {

TEST(AutomationInARelease, TheSwitchIsRefusedWithALogLine) {
  bw::testing::DataRoot root("bw-automation");
  std::filesystem::create_directories(root.path() / "logs");
  setenv("BW_AUTOMATION", "1", 1);
  EXPECT_FALSE(bw::host::automation_switched_on());
  // Asked again, it stays off and says so once.
  EXPECT_FALSE(bw::host::automation_switched_on());
  EXPECT_EQ(bw::testing::log_count(root.path(),
                                   "[WARN][Unknown][rs] BW_AUTOMATION=1 is ignored: "
                                   "this build does not accept automation"),
            1U);
  unsetenv("BW_AUTOMATION");
}

}  // namespace
