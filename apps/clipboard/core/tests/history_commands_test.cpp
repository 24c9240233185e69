// The history commands against the daemon double on a real Unix socket.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bw/app/app.hpp"
#include "bw/client/runtime.hpp"
#include "bw/client/testing/fake_daemon.hpp"
#include "call.hpp"
#include "data_root_test.hpp"
#include "fake_host.hpp"

namespace bw::app::testing {
namespace {

using client::testing::FakeDaemon;
using client::testing::Script;
using Lines = std::vector<std::string>;

class HistoryCommandsTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    daemon_ = std::make_unique<FakeDaemon>();
  }
  void TearDown() override {
    daemon_.reset();
    DataRootTest::TearDown();
  }
  Result<std::string> run(std::string_view name, std::string_view args) {
    return call(*table_, name, args).answer;
  }
  // Starts a command without waiting for its answer.
  std::future<Result<std::string>> start(std::string_view name, std::string_view args) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    table_->handle(name, args,
                   [promise](Result<std::string> reply) { promise->set_value(std::move(reply)); });
    return answer;
  }

  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  client::Runtime runtime_{2};
  std::unique_ptr<CommandHandler> table_ = make_command_table(host_, runtime_);
  std::unique_ptr<FakeDaemon> daemon_;
};

TEST_F(HistoryCommandsTest, EachCommandSendsItsOneRequestAndAnswersNull) {
  const struct {
    const char* name;
    const char* args;
    const char* line;
  } cases[] = {
      {"copy_entry", R"({"id":42})", R"({"op":"clipboard_history","cliphist":"copy","id":42})"},
      {"copy_many", R"({"ids":[42,41]})",
       R"({"op":"clipboard_history","cliphist":"copy_many","ids":[42,41]})"},
      {"copy_many", R"({"ids":[]})",
       R"({"op":"clipboard_history","cliphist":"copy_many","ids":[]})"},
      {"pin_entry", R"({"id":-9223372036854775808,"pinned":false})",
       R"({"op":"clipboard_history","cliphist":"pin","id":-9223372036854775808,"pinned":false})"},
      {"remove_entry", R"({"id":9223372036854775807})",
       R"({"op":"clipboard_history","cliphist":"remove","id":9223372036854775807})"},
      {"clear_history", "{}", R"({"op":"clipboard_history","cliphist":"clear"})"},
  };
  Lines expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->push_script(Script::answer(R"({"ok":"clipboard_history","cliphist":"ok"})"));
    EXPECT_EQ(run(c.name, c.args), "null");
    expected.push_back(c.line);
  }
  EXPECT_EQ(daemon_->lines(), expected);
  EXPECT_EQ(daemon_->connection_count(), std::size(cases));
}

TEST_F(HistoryCommandsTest, ListPassesFilterAndQueryUnchangedAndHandsEntriesOnInOrder) {
  daemon_->push_script(
      Script::answer(R"({"ok":"clipboard_history","cliphist":"entries","entries":[]})"));
  EXPECT_EQ(run("list_clipboard", R"({"filter":"all","query":""})"), "[]");

  // Members in their order, absent and null members left out, created_at 0 when missing, members
  // the page has no use for dropped.
  daemon_->push_script(Script::answer(
      R"({"ok":"clipboard_history","cliphist":"entries","debug":1,"entries":[)"
      R"({"seq":9,"pinned":true,"kind":"text","id":3,"text":null,"created_at":5,"extra":"x"},)"
      R"({"id":2,"kind":"image","image_path":"/i/2.png","width":4,"height":3,"pinned":false,"seq":8,"source_app":"gimp"},)"
      R"({"id":1,"kind":"files","file_paths":["/a","/b c"],"file_sizes":[1,2],"file_is_dir":[false,true],"pinned":false,"seq":7,"text":"ä\"\n"}]})"));
  EXPECT_EQ(
      run("list_clipboard", R"({"filter":"pinned","query":"  Report ","limit":3})"),
      R"([{"id":3,"kind":"text","created_at":5,"pinned":true,"seq":9},)"
      R"({"id":2,"kind":"image","image_path":"/i/2.png","width":4,"height":3,"source_app":"gimp","created_at":0,"pinned":false,"seq":8},)"
      R"({"id":1,"kind":"files","text":"ä\"\n","file_paths":["/a","/b c"],"file_sizes":[1,2],"file_is_dir":[false,true],"created_at":0,"pinned":false,"seq":7}])");

  EXPECT_EQ(
      daemon_->lines(),
      (Lines{
          R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":"","limit":null})",
          R"({"op":"clipboard_history","cliphist":"list","filter":"pinned","query":"  Report ","limit":null})"}));
}

TEST_F(HistoryCommandsTest, FailuresReachThePageAsTheirText) {
  const struct {
    const char* name;
    const char* args;
    const char* reply;
    const char* failure;  // the whole text, or its start when it ends in "…"
  } cases[] = {
      {"list_clipboard", R"({"filter":"text","query":"q"})",
       R"({"ok":"clipboard_history","cliphist":"ok"})", "unexpected response: Ok"},
      {"pin_entry", R"({"id":1,"pinned":true})",
       R"({"ok":"clipboard_history","cliphist":"entries","entries":[]})",
       "unexpected response: Entries…"},
      {"copy_entry", R"({"id":1})",
       R"({"ok":"clipboard_history","cliphist":"error","message":"no such entry: 1"})",
       "no such entry: 1"},
      {"remove_entry", R"({"id":1})", R"({"ok":"error","message":"store is read-only"})",
       "store is read-only"},
      {"clear_history", "{}", R"({"ok":"pong","version":5})",
       "unexpected response to clipboard_history: Pong { version: 5 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->push_script(Script::answer(c.reply));
    const auto answer = run(c.name, c.args);
    ASSERT_FALSE(answer);
    const std::string failure = c.failure;
    if (failure.ends_with("…")) {
      EXPECT_TRUE(answer.error().starts_with(failure.substr(0, failure.size() - 3)))
          << answer.error();
    } else {
      EXPECT_EQ(answer.error(), failure);
    }
  }
  // A daemon that takes the request and closes without a word.
  daemon_->push_script(Script().read_line().close());
  EXPECT_EQ(run("copy_entry", R"({"id":1})").error(), "daemon closed the connection");
}

TEST_F(HistoryCommandsTest, RefusedArgumentsSendNothing) {
  EXPECT_FALSE(run("list_clipboard", R"({"filter":"recent","query":""})"));
  EXPECT_FALSE(run("copy_many", R"({"ids":[1,2.5]})"));
  EXPECT_FALSE(run("pin_entry", R"({"id":1,"pinned":"true"})"));
  EXPECT_EQ(daemon_->connection_count(), 0U);
}

TEST_F(HistoryCommandsTest, CallsInQuickSuccessionAreAllAnswered) {
  daemon_->set_entries(
      {client::testing::text_entry(2, "two"), client::testing::text_entry(1, "one", true)});
  std::vector<std::future<Result<std::string>>> futures;
  for (int i = 0; i < 8; ++i)
    futures.push_back(start("list_clipboard", R"({"filter":"all","query":""})"));
  for (auto& future : futures) {
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto answer = future.get();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->starts_with(R"([{"id":1,"kind":"text","text":"one",)")) << *answer;
  }
}

TEST_F(HistoryCommandsTest, WithoutTheDaemonEveryCommandSaysItIsUnavailable) {
  daemon_->stop();
  const std::pair<const char*, const char*> commands[] = {
      {"list_clipboard", R"({"filter":"all","query":""})"},
      {"copy_entry", R"({"id":1})"},
      {"copy_many", R"({"ids":[1,2]})"},
      {"pin_entry", R"({"id":1,"pinned":true})"},
      {"remove_entry", R"({"id":1})"},
      {"clear_history", "{}"},
  };
  const auto started = std::chrono::steady_clock::now();
  // All at once: each waits out the connect time-out.
  std::vector<std::future<Result<std::string>>> answers;
  for (const auto& [name, args] : commands) answers.push_back(start(name, args));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(commands[i].first);
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto answer = answers[i].get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("daemon unavailable: ")) << answer.error();
  }
  // The connect time-out of about five seconds, not an endless wait.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace bw::app::testing
