// bwclip as users run it: the built program against the test double on a real socket, its
// output, the requests it sends and its exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bw/client/testing/fake_daemon.hpp"
#include "bw/testing/process.hpp"
#include "bw/testing/temp_root.hpp"
#include "run_bwclip.hpp"

namespace {

using namespace std::chrono_literals;
using bw::client::testing::FakeDaemon;
using bw::client::testing::files_entry;
using bw::client::testing::image_entry;
using bw::client::testing::Script;
using bw::client::testing::text_entry;

using bw::tools::testing::bwclip;

// Fixture for every test below; root_ reads data_root_'s path in its initializer, which works only
// because data_root_ is declared first and so is constructed first.
class Bwclip : public ::testing::Test {
 protected:
  bw::testing::DataRoot data_root_{"bwclip"};
  const std::filesystem::path root_ = data_root_.path();
};

TEST_F(Bwclip, ListsOneEntryPerLine) {
  // The test double must exist before bwclip runs: with no daemon, bwclip exits with status 3, as
  // the last part of ExitStatusesAndMessages shows.
  FakeDaemon daemon;
  daemon.set_entries({text_entry(3, "hello\nworld", true),
                      image_entry(2, "/x/images/2.png", 640, 480),
                      files_entry(1, {"/home/u/report.pdf"})});
  auto all = bwclip({"list"});
  EXPECT_EQ(all.status, 0) << all.err;
  // Each line is id, tab, kind, tab, preview; "text*" marks the pinned entry, the newline in
  // "hello\nworld" becomes a space, the image shows its size and file name, and the files entry
  // shows only the base name.
  EXPECT_EQ(all.out,
            "3\ttext*\thello world\n2\timage\timage 640x480 2.png\n1\tfiles\treport.pdf\n");
  EXPECT_EQ(all.err, "");

  // The query "World" differs in case from the stored "world" yet still matches, and it is sent to
  // the daemon exactly as typed.
  auto found = bwclip({"list", "--filter", "text", "--query", "World"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "3\ttext*\thello world\n");
  // The request carries every list field in a fixed key order; limit is null because no limit was
  // given.
  EXPECT_EQ(
      daemon.lines().back(),
      R"({"op":"clipboard_history","cliphist":"list","filter":"text","query":"World","limit":null})");

  auto json = bwclip({"list", "--filter", "pinned", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // With --json the entry's raw fields are printed as a one-line array, so the text keeps its
  // newline as an escaped "\n" instead of the preview's space.
  EXPECT_EQ(
      json.out,
      R"([{"id":3,"kind":"text","text":"hello\nworld","created_at":1765600003,"pinned":true,"seq":3}])"
      "\n");
}

TEST_F(Bwclip, ChangesTheHistory) {
  FakeDaemon daemon;
  daemon.set_entries({text_entry(2, "two"), text_entry(1, "one")});
  // Each case pairs command-line arguments with the exact request line the daemon must receive
  // last; unpin is sent as the pin operation with pinned false.
  struct Case {
    std::vector<std::string> args;
    std::string request;
  } cases[] = {
      {{"copy", "1"}, R"({"op":"clipboard_history","cliphist":"copy","id":1})"},
      {{"pin", "2"}, R"({"op":"clipboard_history","cliphist":"pin","id":2,"pinned":true})"},
      {{"unpin", "2"}, R"({"op":"clipboard_history","cliphist":"pin","id":2,"pinned":false})"},
      {{"remove", "1"}, R"({"op":"clipboard_history","cliphist":"remove","id":1})"},
      {{"clear"}, R"({"op":"clipboard_history","cliphist":"clear"})"},
  };
  // The cases share one daemon and run in order, so copy 1 must come before remove 1, and clear
  // runs last.
  for (const auto& c : cases) {
    auto outcome = bwclip(c.args);
    EXPECT_EQ(outcome.status, 0) << c.args[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(daemon.lines().back(), c.request);
  }
  // Holds only because remove and then clear actually changed the daemon's entries.
  EXPECT_TRUE(daemon.entries().empty());
}

TEST_F(Bwclip, ExitStatusesAndMessages) {
  // Held in an optional so the daemon can be destroyed partway through the test to check the
  // status for a missing daemon.
  std::optional<FakeDaemon> daemon(std::in_place);
  daemon->set_entries({text_entry(1, "one")});
  // The scripted answer replies to the next request, the clear, so clear fails with status 1 and
  // the daemon's message is printed after "bwclip: ".
  daemon->push_script(Script::answer(R"({"ok":"error","message":"store is read-only"})"));

  auto refused = bwclip({"clear"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "bwclip: store is read-only\n");

  // With no script queued, the double answers normally, and an unknown id gets status 4 of its
  // own.
  auto unknown = bwclip({"copy", "42"});
  EXPECT_EQ(unknown.status, 4);
  EXPECT_EQ(unknown.err, "bwclip: no entry with id 42\n");

  auto bad = bwclip({"pin", "forty-two"});
  EXPECT_EQ(bad.status, 2);
  // Usage mistakes exit with status 2 and add a hint line pointing at --help.
  EXPECT_EQ(bad.err, "bwclip: not an entry id: \"forty-two\"\nTry \"bwclip --help\".\n");

  auto nothing = bwclip({});
  EXPECT_EQ(nothing.status, 2);

  auto help = bwclip({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: bwclip"), std::string::npos);

  // Destroying the test double leaves no daemon to connect to, so the OS error for a missing
  // socket (errno 2) shows up inside the message.
  daemon.reset();
  auto absent = bwclip({"list"});
  EXPECT_EQ(absent.status, 3);
  EXPECT_EQ(absent.err,
            "bwclip: the clipboard daemon is not running (daemon unavailable: No such file or "
            "directory (os error "
            "2))\n");
  EXPECT_EQ(absent.out, "");
}

// What a picker hands back: a line of list output, or nothing when it was cancelled.
TEST_F(Bwclip, PasteTakesTheLineAPickerHandsBack) {
  FakeDaemon daemon;
  daemon.set_entries({text_entry(7, "seven"), text_entry(12, "-n starts with a dash")});

  auto by_id = bwclip({"paste", "7"});
  EXPECT_EQ(by_id.status, 0) << by_id.err;
  // The picker's line goes to standard input; bwclip takes the id before the first tab, so the
  // dash-led text is never read as an option.
  auto picked = bwclip({"paste"}, "12\ttext\t-n starts with a dash\n");
  EXPECT_EQ(picked.status, 0) << picked.err;
  EXPECT_EQ(daemon.pastes(), (std::vector<std::int64_t>{7, 12}));

  // Empty input and whitespace-only input both count as a cancelled pick, with status 8.
  const std::pair<std::string_view, int> cancelled[] = {{"", 8}, {"\n", 8}, {"  \t\n", 8}};
  for (const auto& [input, status] : cancelled) {
    auto outcome = bwclip({"paste"}, input);
    EXPECT_EQ(outcome.status, status) << "input \"" << input << "\"";
    EXPECT_EQ(outcome.err, "bwclip: nothing was picked, so nothing was pasted\n");
  }
  // A bad id read from standard input gives status 2 but, unlike a bad argument, no "Try" hint.
  auto not_a_line = bwclip({"paste"}, "seven\ttext\n");
  EXPECT_EQ(not_a_line.status, 2);
  EXPECT_EQ(not_a_line.err, "bwclip: not an entry id: \"seven\"\n");
  auto unknown = bwclip({"paste"}, "99\ttext\tgone\n");
  EXPECT_EQ(unknown.status, 4);
  EXPECT_EQ(unknown.err, "bwclip: no entry with id 99\n");
  // Only the pastes of ids 7 and 12 reached the daemon; the cancelled, malformed and unknown picks
  // pasted nothing.
  EXPECT_EQ(daemon.pastes().size(), 2u) << "nothing else was pasted";
}

TEST_F(Bwclip, PasteFailuresHaveStatusesOfTheirOwn) {
  FakeDaemon daemon;
  daemon.set_entries({text_entry(1, "one")});
  // Each daemon message maps to its own exit status and is printed word for word.
  const std::pair<std::string, int> failures[] = {
      {"the clipboard is not available: the daemon has no display", 5},
      {"nothing can type: the X server has no XTEST extension", 6},
      {"timed out waiting for the held keys to be released (waited 1000 ms)", 7},
  };
  for (const auto& [message, status] : failures) {
    daemon.push_script(Script::answer(R"({"ok":"error","message":")" + message + "\"}"));
    auto outcome = bwclip({"paste", "1"});
    EXPECT_EQ(outcome.status, status) << message;
    EXPECT_EQ(outcome.err, "bwclip: " + message + "\n");
  }
}

TEST_F(Bwclip, PausesResumesAndTellsTheState) {
  // A zone with a half-hour offset shows the offset's form; bwclip inherits it.
  ASSERT_EQ(::setenv("TZ", "IST-5:30", 1), 0);
  FakeDaemon daemon;
  daemon.set_entries({text_entry(2, "two"), text_entry(1, "one")});

  auto paused = bwclip({"pause"});
  EXPECT_EQ(paused.status, 0) << paused.err;
  EXPECT_EQ(paused.out, "paused until resumed\n");
  // A pause with no duration sends seconds as null, which status then reports as "paused until
  // resumed".
  EXPECT_EQ(daemon.lines().back(), R"({"op":"pause","seconds":null})");
  auto status = bwclip({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "state: paused until resumed\nport: none\nentries: 2\n");
  EXPECT_EQ(daemon.lines().back(), R"({"op":"status"})");

  auto timed = bwclip({"pause", "1h30m"});
  EXPECT_EQ(timed.status, 0) << timed.err;
  // 1h30m is 3600 + 1800 = 5400 seconds.
  EXPECT_EQ(daemon.lines().back(), R"({"op":"pause","seconds":5400})");
  // The end time depends on the current clock, so only the year's leading digit and the +05:30
  // offset are checked.
  EXPECT_TRUE(timed.out.starts_with("paused until 2") && timed.out.ends_with("+05:30\n"))
      << timed.out;

  auto resumed = bwclip({"resume"});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(resumed.out, "recording\n");
  EXPECT_EQ(daemon.lines().back(), R"({"op":"resume"})");

  // paused_until 1765600000 is 2025-12-13T04:26:40Z, shown as 09:56:40 at +05:30; a display is
  // appended to the port in parentheses.
  daemon.push_script(
      Script::answer(R"({"ok":"status","recording":false,"paused_until":1765600000,"port":"x11",)"
                     R"("display":":0","entries":7})"));
  auto shown = bwclip({"status"});
  EXPECT_EQ(shown.out,
            "state: paused until 2025-12-13T09:56:40+05:30\nport: x11 (:0)\nentries: 7\n");

  // A daemon too old to know the request refuses it: a failure, not a crash or a hang.
  daemon.push_script(Script::answer(
      R"({"ok":"error","message":"invalid request: unknown \"op\" value \"status\""})"));
  // Any error answer from the daemon, here an unknown op, gives status 1 and empty standard
  // output.
  auto old = bwclip({"status"});
  EXPECT_EQ(old.status, 1);
  EXPECT_EQ(old.err, "bwclip: invalid request: unknown \"op\" value \"status\"\n");
  EXPECT_EQ(old.out, "");
}

TEST_F(Bwclip, WatchPrintsEachChangeUntilTheStreamEnds) {
  FakeDaemon daemon;
  daemon.set_entries({text_entry(1, "one")});
  std::thread watcher;
  bw::tools::testing::Outcome watched;
  // watched is written on this thread and read only after join, so it needs no lock.
  watcher = std::thread([&] { watched = bwclip({"watch"}); });
  // Changes made before bwclip subscribes would not be streamed to it, so the test waits for the
  // subscription first.
  ASSERT_TRUE(daemon.wait_for_subscribers(1));
  daemon.add_entry(text_entry(2, "two"));
  daemon.notify_changed("pinned");
  // Closing the stream is what lets watch exit with status 0 and the join return.
  daemon.end_subscriptions();
  watcher.join();
  EXPECT_EQ(watched.status, 0) << watched.err;
  EXPECT_EQ(watched.out, "captured\npinned\n");
}

}  // namespace
