// The set-up step with a fake window and the daemon double: icon, app folder, lease, relay and
// the summon shortcut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bw/app/app.hpp"
#include "bw/client/runtime.hpp"
#include "bw/client/testing/fake_daemon.hpp"
#include "bw/infra/crash_reporter.hpp"
#include "bw/testing/poll.hpp"
#include "bw/testing/unprivileged.hpp"
#include "data_root_test.hpp"
#include "fake_host.hpp"

namespace bw::app::testing {
namespace {

using namespace std::chrono_literals;
using client::testing::FakeDaemon;

class SetupAppTest : public DataRootTest {
 protected:
  void TearDown() override {
    infra::install_crash_reporter(nullptr);
    DataRootTest::TearDown();
  }
};

TEST_F(SetupAppTest, StartsEveryServiceAndRegistersTheStoredShortcut) {
  FakeDaemon daemon;
  auto host = std::make_shared<FakeHost>();
  client::Runtime runtime{2};
  const std::vector<std::uint8_t> icon{0x89, 'P', 'N', 'G'};

  setup_app(host, runtime, icon);

  EXPECT_TRUE(std::filesystem::is_directory(root_ / "Clipboard"));
  EXPECT_EQ(host->icon, icon);
  EXPECT_EQ(host->registered, "cmdorctrl+shift+v");
  EXPECT_EQ(count_log("INFO", "rs", "shortcut registered: CmdOrCtrl+Shift+V"), 1) << log_text();
  // The lease keeper holds its lease and the relay its subscription.
  EXPECT_TRUE(daemon.wait_until(
      [&] { return daemon.lease_count() == 1 && daemon.subscriber_count() == 1; }, 10s));
  daemon.notify_changed("captured");
  ASSERT_TRUE(host->wait_for_event("clipboard://changed", 10s));
  EXPECT_EQ(host->events_named("clipboard://changed")[0].payload, R"("captured")");
  EXPECT_TRUE(host->events_named("bw-error").empty());
}

TEST_F(SetupAppTest, GoesOnWithoutWindowIconFolderOrShortcut) {
  FakeDaemon daemon;
  auto host = std::make_shared<FakeHost>();
  host->window = false;
  host->held.insert("cmdorctrl+shift+v");
  // A file where the app folder should be.
  write_file(root_ / "Clipboard", "in the way");
  expect_error_logged("cannot use the folder " + (root_ / "Clipboard").string() +
                      ": it is not a folder");
  const std::string report =
      "Shortcut 'CmdOrCtrl+Shift+V' could not be registered: could not register shortcut "
      "'CmdOrCtrl+Shift+V': "
      "BadAccess (attempt to access private resource denied)";
  expect_error_logged(report);
  client::Runtime runtime{2};

  setup_app(host, runtime, std::vector<std::uint8_t>{1, 2, 3});

  EXPECT_TRUE(host->icon.empty());
  EXPECT_FALSE(host->registered);
  const auto errors = host->events_named("bw-error");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_EQ(errors[0].payload, nlohmann::json(report).dump());
  // The services run all the same.
  EXPECT_TRUE(daemon.wait_until(
      [&] { return daemon.lease_count() == 1 && daemon.subscriber_count() == 1; }, 10s));
}

// A root of another user is not used: the log says why, and the lease keeper neither leases
// from the daemon on its socket nor starts the program in it.
TEST_F(SetupAppTest, ARefusedRootIsLoggedAndNotLeasedFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the root to another user";
  FakeDaemon daemon;
  ASSERT_EQ(::chown(root_.c_str(), bw::testing::kUnprivilegedId, bw::testing::kUnprivilegedId), 0);
  const std::string refused =
      "the storage root " + root_.string() + " belongs to another user (uid 65534); not using it";
  expect_error_logged(refused);
  auto host = std::make_shared<FakeHost>();
  client::Runtime runtime{2};

  setup_app(host, runtime, std::vector<std::uint8_t>{});

  EXPECT_EQ(count_log("ERROR", "rs", refused), 1) << log_text();
  EXPECT_TRUE(bw::testing::poll_until(
      [&] { return count_log("ERROR", "daemon", "lease: " + refused + " \u2014 retrying") == 1; },
      10s))
      << log_text();
  EXPECT_FALSE(std::filesystem::exists(root_ / "Clipboard"));
  EXPECT_EQ(daemon.lease_count(), 0U);
}

}  // namespace
}  // namespace bw::app::testing
