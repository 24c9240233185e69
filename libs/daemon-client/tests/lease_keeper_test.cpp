// The lease keeper against the test double: its exchanges, every outcome's log line and the
// once-per-condition rule, and starting a daemon that is not there.
#include "bw/client/lease_keeper.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "bw/client/testing/fake_daemon.hpp"
#include "bw/protocol/codec.hpp"
#include "bw/testing/unprivileged.hpp"
#include "lease_keeper.hpp"
#include "support.hpp"

namespace bw::client {
namespace {

using testing::FakeDaemon;
using testing::Script;
using namespace test;

constexpr char kPong[] = R"({"ok":"pong","version":5})";
constexpr char kAck[] = R"({"ok":"ack"})";
const std::string kLegacy =
    "pre-on-demand daemon installed (always-on) \u2014 leasing starts after the client updates it";
const std::string kDropped = "lease dropped \u2014 re-establishing";

std::string retrying(const std::string& text) {
  return "lease: " + text + " \u2014 retrying";
}

// Every line of the keeper, level and message: "ERROR lease: ... — retrying".
std::vector<std::string> keeper_lines() {
  std::vector<std::string> out;
  for (const auto& line : log_lines()) {
    const auto tag = line.find("][daemon] ");
    if (tag == std::string::npos) continue;
    out.push_back(line.substr(1, line.find(']') - 1) + " " + line.substr(tag + 10));
  }
  return out;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::size_t line_count(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

class LeaseKeeper : public ClientTest {
 protected:
  LeaseKeeper() {
    fast_.connect_after_spawn.timeout = 300ms;
    fast_.retry_pause = 30ms;
    fast_.legacy_pause = 30ms;
  }
  // Expects these keeper lines, in order, and nothing else.
  void expect_lines(const std::vector<std::string>& lines) {
    EXPECT_EQ(keeper_lines(), lines);
    for (const auto& line : lines) {
      if (line.starts_with("ERROR ")) expect_errors({line.substr(6)});
    }
  }
  LeaseConfig fast_;
};

TEST_F(LeaseKeeper, HoldsALeaseQuietly) {
  FakeDaemon daemon;
  Runtime runtime;
  start_lease_keeper(runtime, "Clipboard", fast_);
  ASSERT_TRUE(daemon.wait_until([&] { return daemon.lease_count() == 1; }));
  EXPECT_EQ(daemon.received(0), "{\"op\":\"ping\"}\n{\"op\":\"lease\",\"app\":\"Clipboard\"}\n");
  EXPECT_EQ(daemon.connection_count(), 1U);
  expect_lines({});
}

TEST_F(LeaseKeeper, LinesOnAHeldLeaseAreDroppedUntilTheDaemonCloses) {
  FakeDaemon daemon;
  daemon.push_script(
      Script()
          .reply(kPong)
          .reply(kAck)
          .send("{\"ok\":\"event\",\"event\":\"clipboard_changed\",\"reason\":\"x\"}\nnoise\n")
          .delay(50ms)
          .close());
  Runtime runtime;
  start_lease_keeper(runtime, "Clipboard", fast_);
  // The dropped lease is taken again on a fresh connection.
  ASSERT_TRUE(daemon.wait_until(
      [&] { return daemon.lease_count() == 1 && daemon.connection_count() == 2; }));
  expect_lines({"INFO " + kDropped});
}

TEST_F(LeaseKeeper, EachConditionIsLoggedOnceAndAgainAfterADroppedLease) {
  const std::string busy = R"({"ok":"error","message":"busy"})";
  FakeDaemon daemon;
  daemon.push_script(Script::answer(busy));
  daemon.push_script(Script::answer(busy));
  daemon.push_script(Script().reply(kPong).reply(kAck).close());
  daemon.push_script(Script::answer(busy));
  daemon.push_script(Script::answer(busy));
  daemon.push_script(Script::answer(R"({"ok":"pong","version":4})"));
  daemon.push_script(Script::answer(R"({"ok":"pong","version":3})"));
  daemon.push_script(Script::answer(busy));
  Runtime runtime;
  start_lease_keeper(runtime, "Clipboard", fast_);
  ASSERT_TRUE(daemon.wait_until(
      [&] { return daemon.lease_count() == 1 && daemon.connection_count() == 9; }));
  expect_lines({"ERROR " + retrying("busy"), "INFO " + kDropped, "ERROR " + retrying("busy"),
                "INFO " + kLegacy, "ERROR " + retrying("busy")});
}

TEST_F(LeaseKeeper, EveryOutcomeText) {
  const std::string not_json = "what";
  struct Case {
    Script script;
    std::string text;
  } cases[] = {
      {Script::answer(kAck), "unexpected response to ping: Ack"},
      {Script::answer(R"({"ok":"error","message":"daemon is shutting down"})"),
       "daemon is shutting down"},
      {Script().reply(kPong).reply(R"({"ok":"error","message":"no leases"})"),
       R"(unexpected response to lease: Error { message: "no leases" })"},
      {Script().reply(kPong).reply(kPong), "unexpected response to lease: Pong { version: 5 }"},
      {Script().read_line().close(), "daemon closed the connection"},
      {Script().reply(kPong).read_line().close(), "daemon closed the connection"},
      {Script::answer(not_json), bw::protocol::decode_response(not_json).error()},
      {Script().reply(kPong).reply(kAck).send("\xc3\x28\n").hold(),
       std::string(bw::protocol::kInvalidUtf8Text)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove_all(bw::infra::log_dir());
    std::filesystem::create_directories(bw::infra::log_dir());
    FakeDaemon daemon;
    daemon.set_default_script(c.script);
    {
      Runtime runtime;
      start_lease_keeper(runtime, "Clipboard", fast_);
      ASSERT_TRUE(daemon.wait_for_connections(3));
    }
    expect_lines({"ERROR " + retrying(c.text)});
  }
}

TEST_F(LeaseKeeper, StartsTheDaemonWhenItIsAbsent) {
  const auto exe = bw::infra::daemon_executable_path();
  const auto marker = exe.parent_path() / "started";
  write_script(exe, "echo \"$*\" > \"$(dirname \"$0\")/started\"\n");
  fast_.connect_after_spawn.timeout = 5s;
  Runtime runtime;
  start_lease_keeper(runtime, "Clipboard", fast_);
  // Stand in for the daemon once it was started.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
  FakeDaemon daemon;
  ASSERT_TRUE(daemon.wait_until([&] { return daemon.lease_count() == 1; }));
  std::ifstream in(marker);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "serve");
  expect_lines({});
}

TEST_F(LeaseKeeper, ADaemonThatDoesNotComeUpIsReportedOnceAndStartedAgain) {
  const auto exe = bw::infra::daemon_executable_path();
  const auto starts = exe.parent_path() / "starts";
  write_script(exe, "echo started >> \"$(dirname \"$0\")/starts\"\n");
  Runtime runtime;
  start_lease_keeper(runtime, "Clipboard", fast_);
  ASSERT_TRUE(eventually([&] { return line_count(starts) >= 3; }));
  expect_lines(
      {"ERROR " + retrying("daemon not up after spawn: No such file or directory (os error 2)")});
}

TEST_F(LeaseKeeper, AMissingExecutableIsReportedOnce) {
  const std::string line =
      "ERROR " + retrying("spawning daemon failed: No such file or directory (os error 2)");
  Runtime runtime;
  start_lease_keeper(runtime, "Clipboard", fast_);
  ASSERT_TRUE(eventually([&] { return !keeper_lines().empty(); }));
  // Many cycles of 30 ms pass without a second line.
  EXPECT_FALSE(eventually([&] { return keeper_lines().size() > 1; }, 500ms));
  expect_lines({line});
}

TEST_F(LeaseKeeper, AnInstallInProgressHoldsTheStartBackUntilTheLockIsAMinuteOld) {
  const auto lock = bw::infra::bootstrap_lock_path();
  std::ofstream(lock).put('x');
  std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() - 10s);
  const auto exe = bw::infra::daemon_executable_path();
  const auto starts = exe.parent_path() / "starts";
  write_script(exe, "echo started >> \"$(dirname \"$0\")/starts\"\n");
  Runtime runtime;
  start_lease_keeper(runtime, "Clipboard", fast_);
  ASSERT_TRUE(eventually([&] { return !keeper_lines().empty(); }));
  EXPECT_FALSE(eventually([&] { return std::filesystem::exists(starts); }, 300ms));
  std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() - 60s);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(starts); }));
  ASSERT_TRUE(eventually([&] { return keeper_lines().size() == 2; }));
  expect_lines(
      {"ERROR " + retrying("daemon install in progress"),
       "ERROR " + retrying("daemon not up after spawn: No such file or directory (os error 2)")});
}

// A root that is not the user's own is not used at all: neither the daemon listening on its
// socket nor the program in it, and the log says why.
TEST_F(LeaseKeeper, ARefusedRootIsNeitherConnectedToNorRunFrom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the root to another user";
  const auto root = bw::infra::storage_root();
  const auto exe = bw::infra::daemon_executable_path();
  const auto marker = exe.parent_path() / "started";
  write_script(exe, "echo \"$*\" > \"$(dirname \"$0\")/started\"\n");
  FakeDaemon daemon;
  ASSERT_EQ(::chown(root.c_str(), bw::testing::kUnprivilegedId, bw::testing::kUnprivilegedId), 0);
  Runtime runtime;
  start_lease_keeper(runtime, "Clipboard", fast_);
  ASSERT_TRUE(eventually([&] { return !keeper_lines().empty(); }));
  // Many cycles pass: nothing connects and nothing starts.
  EXPECT_FALSE(daemon.wait_until([&] { return daemon.connection_count() > 0; }, 300ms));
  EXPECT_FALSE(std::filesystem::exists(marker));
  expect_lines({"ERROR " + retrying("the storage root " + root.string() +
                                    " belongs to another user (uid 65534); not using it")});
}

TEST(LeaseReporter, RemembersTheLastReportedCondition) {
  TempRoot root;
  LeaseReporter reporter;
  reporter.report(lease::Failed{"a"});
  reporter.report(lease::Failed{"a"});
  reporter.report(lease::Legacy{});
  reporter.report(lease::Legacy{});
  reporter.report(lease::Failed{"a"});
  reporter.report(lease::Dropped{});
  reporter.report(lease::Dropped{});
  reporter.report(lease::Failed{"a"});
  EXPECT_EQ(reporter.last_reported(), "a");
  EXPECT_EQ(keeper_lines(),
            (std::vector<std::string>{"ERROR " + retrying("a"), "INFO " + kLegacy,
                                      "ERROR " + retrying("a"), "INFO " + kDropped,
                                      "INFO " + kDropped, "ERROR " + retrying("a")}));
}

}  // namespace
}  // namespace bw::client
