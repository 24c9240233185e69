// This build's updater: Continue without updater.json, a clear refusal with it.
#include "bw/infra/updater.hpp"

#include <fstream>

#include "test_support.hpp"

namespace {

using Updater = bw::infra::testing::DataRootTest;

TEST_F(Updater, ContinuesAndTouchesNothingWithoutItsSettings) {
  auto outcome = bw::infra::run_updater({"Clipboard", "Clipboard", "2.0.7"});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, bw::infra::UpdateOutcome::Continue);
  EXPECT_TRUE(std::filesystem::is_empty(root_)) << "the updater must create nothing";
}

TEST_F(Updater, RefusesWhenItsSettingsExist) {
  std::ofstream(root_ / "updater.json") << "{}";
  auto outcome = bw::infra::run_updater({"Clipboard", "Clipboard", "2.0.7"});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "updates are not supported by this build");
}

}  // namespace
