// The summon shortcut's handler and the summon action.
#include "bw/app/summon.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bw/app/app.hpp"
#include "data_root_test.hpp"
#include "fake_host.hpp"

namespace bw::app::testing {
namespace {

class SummonTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    ASSERT_TRUE(register_shortcut(*host_, "CmdOrCtrl+Shift+V"));
  }
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
};

using Ops = std::vector<std::string>;

TEST_F(SummonTest, APressSummonsAndLogsOnceAndOnlyTheFirstSummonCentres) {
  host_->handler(ShortcutState::Pressed);
  EXPECT_EQ(host_->operations, (Ops{"unminimize", "show", "center", "focus"}));
  EXPECT_EQ(count_log("INFO", "rs", "summon hotkey pressed"), 1);

  host_->operations.clear();
  host_->handler(ShortcutState::Pressed);
  EXPECT_EQ(host_->operations, (Ops{"unminimize", "show", "focus"}));
  const auto summoned = host_->events_named("clipboard://summoned");
  ASSERT_EQ(summoned.size(), 2U);
  EXPECT_EQ(summoned[0].payload, "null");
}

TEST_F(SummonTest, AReleaseDoesNothingFromAnyThread) {
  std::thread other([this] { host_->handler(ShortcutState::Released); });
  other.join();
  host_->handler(ShortcutState::Released);
  EXPECT_TRUE(host_->operations.empty());
  EXPECT_TRUE(host_->events().empty());
  EXPECT_EQ(count_log("INFO", "rs", "summon hotkey pressed"), 0);
}

TEST_F(SummonTest, EveryStepRunsWhenEarlierOnesFail) {
  host_->failing_operations = {"unminimize", "show", "center", "focus"};
  summon_window(*host_);
  EXPECT_EQ(host_->operations, (Ops{"unminimize", "show", "center", "focus"}));
  EXPECT_EQ(host_->events_named("clipboard://summoned").size(), 1U);
}

TEST_F(SummonTest, WithoutTheWindowNothingHappens) {
  host_->window = false;
  host_->handler(ShortcutState::Pressed);
  EXPECT_TRUE(host_->operations.empty());
  EXPECT_TRUE(host_->events().empty());
  // The window that appears later is still centred by its first summon.
  host_->window = true;
  on_second_instance(*host_);
  EXPECT_EQ(host_->operations, (Ops{"unminimize", "show", "center", "focus"}));
}

TEST_F(SummonTest, ASecondStartSummonsLikeTheShortcutWithoutALogLine) {
  on_second_instance(*host_);
  EXPECT_EQ(host_->operations, (Ops{"unminimize", "show", "center", "focus"}));
  EXPECT_EQ(host_->events_named("clipboard://summoned").size(), 1U);
  EXPECT_EQ(count_log("INFO", "rs", "summon hotkey pressed"), 0);
}

TEST_F(SummonTest, RegisteringReleasesTheOldShortcutFirst) {
  const int before = host_->unregister_calls;
  ASSERT_TRUE(register_shortcut(*host_, " Option + Space "));
  EXPECT_EQ(host_->unregister_calls, before + 1);
  EXPECT_EQ(host_->registered, "alt+space");
}

}  // namespace
}  // namespace bw::app::testing
