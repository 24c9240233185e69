// The real brindlewharfd on an X display: a text its program takes back while it runs is
// forgotten, a program that exits leaves its copy, and the programs the user keeps out are never
// stored, and an entry that leaves the history leaves the clipboard with it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bw/testing/poll.hpp"
#include "bw/testing/process.hpp"
#include "daemon_fixture.hpp"
#include "daemon_process.hpp"
#include "line_client.hpp"
#include "test_owner.hpp"
#include "xclip.hpp"

namespace bw::daemon {
namespace {

using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::TestOwner;
using X11Secrets = DaemonFixture;

std::unique_ptr<TestOwner> copy_text(const std::string& text, std::string wm_class = {}) {
  TestOwner::Options options;
  options.targets = {{"UTF8_STRING", "UTF8_STRING", text}};
  options.wm_class = std::move(wm_class);
  auto owner = TestOwner::start(std::move(options));
  EXPECT_TRUE(owner.has_value()) << owner.error();
  return owner ? std::move(*owner) : nullptr;
}

bool holds(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// What a paste of the clipboard yields now; empty when nothing answers.
std::string pasted() {
  return testing::xclip_paste().value_or("");
}

TEST_F(X11Secrets, ATextItsProgramClearsSoonIsForgottenWhileAnExitOrARestoreKeepsIt) {
  DaemonProcess daemon(kExe, root_, {});
  ASSERT_TRUE(daemon.ready());

  // A program that exits: the daemon puts its copy back and keeps it.
  auto leaving = copy_text("kept after exit");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "kept after exit"); }, 10s));
  leaving.reset();
  ASSERT_TRUE(bw::testing::poll_until([] { return testing::clipboard_owner() != 0; }, 10s))
      << "the last copy is offered again";

  // Copy A, copy B, copy A again: a restore, not a clear.
  auto a = copy_text("alpha");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "alpha"); }, 10s));
  auto b = copy_text("beta");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "beta"); }, 10s));
  auto again = copy_text("alpha");
  ASSERT_TRUE(bw::testing::poll_until(
      [&] {
        auto t = texts();
        return !t.empty() && t.front() == "alpha";
      },
      10s));

  // A password its program clears while it keeps running.
  auto manager = copy_text("hunter2-password", "PassKeeper");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "hunter2-password"); }, 10s));
  ASSERT_TRUE(manager->clear());
  ASSERT_TRUE(bw::testing::poll_until([&] { return !holds(texts(), "hunter2-password"); }, 10s))
      << "the cleared text stays in the history";
  EXPECT_EQ(texts(), (std::vector<std::string>{"alpha", "beta", "kept after exit"}));
  EXPECT_NE(log_lines("cleared the clipboard soon after copying a text"), "");
  EXPECT_EQ(testing::clipboard_owner(), 0u) << "nothing is offered in place of a clear";
}

TEST_F(X11Secrets, ATextItsProgramReplacesWithNothingIsForgotten) {
  DaemonProcess daemon(kExe, root_, {});
  ASSERT_TRUE(daemon.ready());
  auto before = copy_text("before");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "before"); }, 10s));
  auto manager = copy_text("s3cret-token");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "s3cret-token"); }, 10s));
  ASSERT_TRUE(manager->copy_nothing());
  ASSERT_TRUE(bw::testing::poll_until([&] { return !holds(texts(), "s3cret-token"); }, 10s));
  EXPECT_EQ(texts(), std::vector<std::string>{"before"});
}

TEST_F(X11Secrets, AClearLongAfterTheCopyOrWithForgettingOffLeavesTheText) {
  write_settings(R"({"forget_cleared_after_s": 0})");
  DaemonProcess daemon(kExe, root_, {});
  ASSERT_TRUE(daemon.ready());
  auto owner = copy_text("not a password");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "not a password"); }, 10s));
  ASSERT_TRUE(owner->clear());
  // A later copy is handed on after the clear: once it is in, the clear has been dealt with.
  auto next = copy_text("later");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "later"); }, 10s));
  EXPECT_EQ(texts(), (std::vector<std::string>{"later", "not a password"}));
}

TEST_F(X11Secrets, AnEntryLeavingTheHistoryIsNoLongerPasteable) {
  DaemonProcess daemon(kExe, root_, {});
  ASSERT_TRUE(daemon.ready());
  auto ask = [&](const std::string& request) {
    testing::LineClient c(root_ / "brindlewharfd.sock");
    return c.round_trip(request).value_or("");
  };
  auto id_of = [&](const std::string& text) {
    const auto answer = list();
    for (const auto& e : answer.value("entries", nlohmann::json::array())) {
      if (e.value("text", "") == text) return e["id"].get<std::int64_t>();
    }
    return std::int64_t{0};
  };

  // Put back by the daemon once its program exits, then removed.
  auto owner = copy_text("put back, then removed");
  ASSERT_TRUE(bw::testing::poll_until([&] { return id_of("put back, then removed") != 0; }, 10s));
  const auto removed = id_of("put back, then removed");
  owner.reset();
  ASSERT_TRUE(bw::testing::poll_until([] { return pasted() == "put back, then removed"; }, 10s));
  ask(fmt::format(R"({{"op":"clipboard_history","cliphist":"remove","id":{}}})", removed));
  EXPECT_TRUE(bw::testing::poll_until([] { return pasted().empty(); }, 10s))
      << "still pasteable: " << pasted();

  // Copied for the user, then cleared; a pinned entry copied stays on offer through a clear.
  auto other = copy_text("copied for the user");
  ASSERT_TRUE(bw::testing::poll_until([&] { return id_of("copied for the user") != 0; }, 10s));
  other.reset();
  const auto copied = id_of("copied for the user");
  ask(fmt::format(R"({{"op":"clipboard_history","cliphist":"pin","id":{},"pinned":true}})",
                  copied));
  ask(fmt::format(R"({{"op":"clipboard_history","cliphist":"copy","id":{}}})", copied));
  ask(R"({"op":"clipboard_history","cliphist":"clear"})");
  EXPECT_EQ(pasted(), "copied for the user");
  ask(fmt::format(R"({{"op":"clipboard_history","cliphist":"pin","id":{},"pinned":false}})",
                  copied));
  ask(R"({"op":"clipboard_history","cliphist":"clear"})");
  EXPECT_TRUE(bw::testing::poll_until([] { return pasted().empty(); }, 10s))
      << "still pasteable: " << pasted();
  EXPECT_EQ(testing::clipboard_owner(), 0u) << "an emptied clipboard is not filled again";
}

TEST_F(X11Secrets, CopiesByAnIgnoredProgramAreNeverStored) {
  // Matched by process name (xclip) and by window class.
  write_settings(R"({"ignore_programs": ["xclip", "SecretKeeper"]})");
  DaemonProcess daemon(kExe, root_, {});
  ASSERT_TRUE(daemon.ready());
  // In the foreground: a forked xclip owns through its parent's connection, which no process
  // names once the parent has exited.
  auto xclip = bw::testing::start_process({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                                          "from xclip");
  ASSERT_TRUE(xclip.has_value()) << xclip.error();
  ASSERT_TRUE(bw::testing::poll_until([] { return testing::clipboard_owner() != 0; }, 10s));
  auto keeper = copy_text("from the keeper", "SecretKeeper");
  auto other = copy_text("from another program");
  ASSERT_TRUE(bw::testing::poll_until([&] { return holds(texts(), "from another program"); }, 10s));
  EXPECT_EQ(texts(), std::vector<std::string>{"from another program"});
  EXPECT_NE(log_lines("a copy by xclip was not stored"), "");
  EXPECT_NE(log_lines("a copy by SecretKeeper was not stored"), "");
}

}  // namespace
}  // namespace bw::daemon
