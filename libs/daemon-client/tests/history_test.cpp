// The history requests through the public callback API, against the test double: the exact
// request lines, the answers handed back and the texts of wrong answers. Also checks the double's
// history mode, which the window program's tests rely on.
#include "bw/client/history.hpp"

#include <gtest/gtest.h>

#include "bw/client/clipboard_relay.hpp"
#include "bw/client/testing/fake_daemon.hpp"
#include "bw/protocol/codec.hpp"
#include "support.hpp"

namespace bw::client {
namespace {

namespace proto = bw::protocol;
using testing::FakeDaemon;
using testing::files_entry;
using testing::image_entry;
using testing::Script;
using testing::text_entry;
using namespace test;

template <class T>
bw::Status status_of(const bw::Result<T>& result) {
  if (!result) return bw::fail(result.error());
  return {};
}

class History : public ClientTest {
 protected:
  HistoryConfig quick() {
    HistoryConfig config;
    config.connect.timeout = 300ms;
    return config;
  }
  Runtime runtime_;
};

TEST_F(History, RequestLinesAreExact) {
  FakeDaemon daemon;
  daemon.set_entries({text_entry(42, "report", true), text_entry(41, "other")});
  struct Case {
    std::function<bw::Status()> call;
    std::string line;
  } cases[] = {
      {[&] { return status_of(blocking::list(runtime_, ClipboardFilter::Pinned, "report")); },
       R"({"op":"clipboard_history","cliphist":"list","filter":"pinned","query":"report","limit":null})"},
      {[&] { return status_of(blocking::list(runtime_, ClipboardFilter::All, "")); },
       R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":"","limit":null})"},
      {[&] { return status_of(blocking::list(runtime_, ClipboardFilter::Text, "  Mixed Case ")); },
       R"({"op":"clipboard_history","cliphist":"list","filter":"text","query":"  Mixed Case ","limit":null})"},
      {[&] { return blocking::copy(runtime_, 42); },
       R"({"op":"clipboard_history","cliphist":"copy","id":42})"},
      {[&] {
         return blocking::copy_many(runtime_, {42, 41});
       },
       R"({"op":"clipboard_history","cliphist":"copy_many","ids":[42,41]})"},
      {[&] { return blocking::copy_many(runtime_, {}); },
       R"({"op":"clipboard_history","cliphist":"copy_many","ids":[]})"},
      {[&] { return blocking::pin(runtime_, 42, false); },
       R"({"op":"clipboard_history","cliphist":"pin","id":42,"pinned":false})"},
      {[&] { return blocking::remove(runtime_, 41); },
       R"({"op":"clipboard_history","cliphist":"remove","id":41})"},
      {[&] { return blocking::clear(runtime_); },
       R"({"op":"clipboard_history","cliphist":"clear"})"},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto status = c.call();
    EXPECT_TRUE(status) << status.error();
    ASSERT_TRUE(daemon.wait_until([&] { return daemon.open_connections() == 0; }));
    EXPECT_EQ(daemon.received(index++), c.line + "\n");
  }
  EXPECT_EQ(daemon.copies(), (std::vector<std::vector<std::int64_t>>{{42}, {42, 41}, {}}));
}

TEST_F(History, ListGivesTheDaemonsEntriesInItsOrder) {
  FakeDaemon daemon;
  daemon.push_script(Script::answer(
      R"({"ok":"clipboard_history","cliphist":"entries","entries":[)"
      R"({"id":7,"kind":"text","text":null,"pinned":false,"seq":3,"debug":1},)"
      R"({"id":42,"kind":"text","text":"report","created_at":1765600000,"pinned":true,"seq":17}]})"));
  daemon.push_script(
      Script::answer(R"({"ok":"clipboard_history","cliphist":"entries","entries":[]})"));
  auto entries = blocking::list(runtime_, ClipboardFilter::All, "");
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2U);
  EXPECT_EQ((*entries)[0].id, 7);
  EXPECT_FALSE((*entries)[0].text);
  EXPECT_EQ((*entries)[0].created_at, 0);
  EXPECT_EQ((*entries)[1].text, "report");
  EXPECT_TRUE((*entries)[1].pinned);
  auto none = blocking::list(runtime_, ClipboardFilter::All, "");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(History, WrongAndFailedAnswers) {
  const std::string entries_answer =
      R"({"ok":"clipboard_history","cliphist":"entries","entries":[]})";
  const auto entries_text = proto::describe_history_response(proto::history::Entries{});
  FakeDaemon daemon;
  daemon.push_script(Script::answer(R"({"ok":"clipboard_history","cliphist":"ok"})"));
  daemon.push_script(Script::answer(entries_answer));
  daemon.push_script(Script::answer(
      R"({"ok":"clipboard_history","cliphist":"error","message":"no entry with id 9"})"));
  daemon.push_script(Script::answer(R"({"ok":"error","message":"bad request"})"));
  daemon.push_script(Script::answer(R"({"ok":"ack"})"));

  auto list = blocking::list(runtime_, ClipboardFilter::All, "", quick());
  EXPECT_EQ(list.error(), "unexpected response: Ok");
  EXPECT_EQ(blocking::pin(runtime_, 1, true, quick()).error(),
            "unexpected response: " + entries_text);
  EXPECT_EQ(blocking::remove(runtime_, 9, quick()).error(), "no entry with id 9");
  EXPECT_EQ(blocking::clear(runtime_, quick()).error(), "bad request");
  EXPECT_EQ(blocking::copy(runtime_, 1, quick()).error(),
            "unexpected response to clipboard_history: Ack");
  daemon.stop();
  EXPECT_EQ(blocking::copy(runtime_, 1, quick()).error(),
            "daemon unavailable: No such file or directory (os error 2)");
}

TEST_F(History, CallbacksRunOnceOnAPoolThread) {
  FakeDaemon daemon;
  daemon.set_entries({text_entry(1, "a")});
  std::promise<std::thread::id> ran;
  const auto caller = std::this_thread::get_id();
  int calls = 0;
  list(runtime_, ClipboardFilter::All, "", [&](bw::Result<std::vector<ClipboardEntry>> result) {
    ++calls;
    EXPECT_TRUE(result);
    ran.set_value(std::this_thread::get_id());
  });
  EXPECT_NE(ran.get_future().get(), caller);
  EXPECT_EQ(calls, 1);
}

TEST_F(History, ACallbackThatThrowsIsReportedAndThePoolGoesOn) {
  FakeDaemon daemon;
  std::promise<void> thrown;
  copy(runtime_, 1, [&](bw::Status) {
    thrown.set_value();
    throw std::runtime_error("callback failed");
  });
  thrown.get_future().wait();
  EXPECT_EQ(blocking::list(runtime_, ClipboardFilter::All, "").value().size(), 0U);
  ASSERT_TRUE(eventually([] { return !logged("ERROR", "rs").empty(); }));
  const auto panic = logged("ERROR", "rs").front();
  // Only the pool's handler saw it, after the stack unwound: no location rather than its line.
  EXPECT_EQ(panic.substr(0, panic.find('\n')), "PANIC: callback failed") << panic;
  expect_errors({panic});
}

// The double's history mode: filters, search words, changes and their frames.
TEST_F(History, TheDoublesHistoryModeBehavesLikeTheDaemon) {
  FakeDaemon daemon;
  daemon.set_entries({text_entry(5, "Quarterly Report draft"), image_entry(4, "/img/4.png", 10, 20),
                      files_entry(3, {"/home/u/Report.pdf"}), text_entry(2, "lunch", true),
                      text_entry(1, "old")});
  auto ids = [&](ClipboardFilter filter, std::string query) {
    std::vector<std::int64_t> out;
    auto entries = blocking::list(runtime_, filter, std::move(query));
    EXPECT_TRUE(entries) << entries.error();
    if (entries) {
      for (const auto& entry : *entries) out.push_back(entry.id);
    }
    return out;
  };
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids(ClipboardFilter::All, ""), (V{2, 5, 4, 3, 1}));
  EXPECT_EQ(ids(ClipboardFilter::Pinned, ""), (V{2}));
  EXPECT_EQ(ids(ClipboardFilter::Images, ""), (V{4}));
  EXPECT_EQ(ids(ClipboardFilter::Files, ""), (V{3}));
  EXPECT_EQ(ids(ClipboardFilter::All, "report"), (V{5, 3}));
  EXPECT_EQ(ids(ClipboardFilter::All, " report  DRAFT "), (V{5}));
  EXPECT_EQ(ids(ClipboardFilter::Text, "report"), (V{5}));

  std::vector<std::string> reasons;
  std::mutex mutex;
  subscribe_clipboard(
      runtime_,
      [&](std::string_view reason) {
        std::lock_guard lock(mutex);
        reasons.emplace_back(reason);
      },
      [](bw::Status) {});
  ASSERT_TRUE(daemon.wait_for_subscribers(1));

  EXPECT_TRUE(blocking::copy(runtime_, 3));
  EXPECT_EQ(ids(ClipboardFilter::All, ""), (V{2, 3, 5, 4, 1}));
  EXPECT_TRUE(blocking::pin(runtime_, 1, true));
  EXPECT_EQ(ids(ClipboardFilter::Pinned, ""), (V{2, 1}));
  EXPECT_TRUE(blocking::remove(runtime_, 4));
  EXPECT_TRUE(blocking::clear(runtime_));
  EXPECT_EQ(ids(ClipboardFilter::All, ""), (V{2, 1}));
  EXPECT_EQ(blocking::remove(runtime_, 99).error(), "no entry with id 99");
  auto got = blocking::get(runtime_, 2);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->text, "lunch");
  daemon.add_entry(text_entry(6, "new"));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return reasons.size() == 5;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"copied", "pinned", "removed", "cleared", "captured"}));
}

}  // namespace
}  // namespace bw::client
