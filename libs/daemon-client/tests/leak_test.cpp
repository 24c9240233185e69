// No connection or thread outlives its operation: many exchanges, failed ones included, and
// runtimes torn down with their endless tasks still running leave the process's descriptors and
// threads as they were.
#include <gtest/gtest.h>

#include "bw/client/clipboard_relay.hpp"
#include "bw/client/history.hpp"
#include "bw/client/lease_keeper.hpp"
#include "bw/client/testing/fake_daemon.hpp"
#include "support.hpp"

namespace bw::client {
namespace {

using testing::FakeDaemon;
using testing::Script;
using testing::text_entry;
using namespace test;

std::size_t count_entries(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

std::size_t open_descriptors() {
  return count_entries("/proc/self/fd");
}
std::size_t threads() {
  return count_entries("/proc/self/task");
}

class Leaks : public ClientTest {};

TEST_F(Leaks, ManyExchangesLeaveNoDescriptorOrThread) {
  FakeDaemon daemon;
  daemon.set_entries({text_entry(1, "one"), text_entry(2, "two")});
  Runtime runtime;
  HistoryConfig quick;
  quick.connect.timeout = 100ms;
  quick.answer_timeout = 100ms;

  // The first exchange creates the runtime's reactor (its epoll, event and timer descriptors).
  ASSERT_TRUE(blocking::list(runtime, ClipboardFilter::All, "", quick));
  ASSERT_TRUE(daemon.wait_until([&] { return daemon.open_connections() == 0; }));
  const auto fds_before = open_descriptors();
  const auto threads_before = threads();
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    // Answered, refused by the double, hung up on, and left unanswered until the time-out.
    EXPECT_TRUE(blocking::list(runtime, ClipboardFilter::All, "o", quick));
    EXPECT_TRUE(blocking::copy(runtime, 1, quick));
    EXPECT_FALSE(blocking::remove(runtime, 99, quick));
    daemon.push_script(Script().read_line().close());
    EXPECT_FALSE(blocking::clear(runtime, quick));
    if (round % 10 == 0) {
      daemon.push_script(Script().hold());
      EXPECT_FALSE(blocking::clear(runtime, quick));
    }
  }
  ASSERT_TRUE(daemon.wait_until([&] { return daemon.open_connections() == 0; }));
  EXPECT_GE(daemon.connection_count(), 4U * kRounds);
  EXPECT_EQ(open_descriptors(), fds_before);
  EXPECT_EQ(threads(), threads_before);
}

TEST_F(Leaks, ARuntimeTornDownMidTaskReleasesEverything) {
  FakeDaemon daemon;
  const auto fds_before = open_descriptors();
  const auto threads_before = threads();
  auto sink = std::make_shared<RecordingSink>();
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(daemon.wait_until([&] { return daemon.open_connections() == 0; }));
    Runtime runtime(3);
    start_lease_keeper(runtime, "Clipboard");
    start_clipboard_relay(runtime, sink);
    list(runtime, ClipboardFilter::All, "", [](auto) {});
    ASSERT_TRUE(daemon.wait_until(
        [&] { return daemon.lease_count() == 1 && daemon.subscriber_count() == 1; }));
    // Torn down here, holding its lease and its subscription.
  }
  ASSERT_TRUE(daemon.wait_until([&] { return daemon.open_connections() == 0; }));
  EXPECT_EQ(open_descriptors(), fds_before);
  EXPECT_EQ(threads(), threads_before);
}

}  // namespace
}  // namespace bw::client
