// The command table without a window: names, argument decoding in table order and the answers
// of the commands that need no daemon.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "answer.hpp"
#include "bw/app/app.hpp"
#include "bw/client/runtime.hpp"
#include "call.hpp"
#include "data_root_test.hpp"
#include "fake_host.hpp"

namespace bw::app::testing {
namespace {

class CommandTableTest : public DataRootTest {
 protected:
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  client::Runtime runtime_{1};
  std::unique_ptr<CommandHandler> table_ = make_command_table(host_, runtime_);
};

struct Case {
  const char* name;
  const char* args;
  bool ok;
  std::string answer;  // the JSON answer or the failure text
};

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}
std::string missing(std::string_view key, std::string_view command) {
  return invalid(key, command,
                 "command " + std::string(command) + " missing required key " + std::string(key));
}

TEST_F(CommandTableTest, AnswersEachCallOnceWithTheRightValueOrText) {
  const std::string wrong_filter =
      "unknown variant \"recent\", expected one of `all`, `pinned`, `text`, `images`, `files`";
  const Case cases[] = {
      // Names are matched whole and case-sensitively.
      {"get_shortcuts", "{}", false, "Command get_shortcuts not found"},
      {"Get_shortcut", "{}", false, "Command Get_shortcut not found"},
      {"", "{}", false, "Command  not found"},
      // Answers of the small commands; keys they do not name are ignored.
      {"get_instant_capture", "{}", true, "false"},
      {"get_instant_capture", R"({"enabled":true,"x":[1,2]})", true, "false"},
      {"set_instant_capture", R"({"enabled":true})", true, "null"},
      {"get_instant_capture", "{}", true, "false"},
      {"log_client", R"({"level":"warn","message":"x","extra":null})", true, "null"},
      {"get_shortcut", "", true, R"("CmdOrCtrl+Shift+V")"},
      // Missing keys, wrong key names and wrong types.
      {"set_shortcut", "{}", false, missing("accelerator", "set_shortcut")},
      {"set_shortcut", R"({"accelerator":null})", false,
       invalid("accelerator", "set_shortcut", "invalid type: null, expected a string")},
      {"set_instant_capture", R"({"enabled":"true"})", false,
       invalid("enabled", "set_instant_capture",
               R"(invalid type: string "true", expected a boolean)")},
      {"set_instant_capture", R"({"enabled":1})", false,
       invalid("enabled", "set_instant_capture", "invalid type: integer `1`, expected a boolean")},
      {"image_data_url", R"({"image_path":"/x.png"})", false,
       missing("imagePath", "image_data_url")},
      {"image_data_url", R"({"imagePath":["/x.png"]})", false,
       invalid("imagePath", "image_data_url", "invalid type: sequence, expected a string")},
      // The first key in table order decides.
      {"log_client", R"({"message":"x"})", false, missing("level", "log_client")},
      {"log_client", R"({"level":5})", false,
       invalid("level", "log_client", "invalid type: integer `5`, expected a string")},
      {"log_client", R"({"level":"info"})", false, missing("message", "log_client")},
      {"pin_entry", R"({"pinned":"yes"})", false, missing("id", "pin_entry")},
      {"pin_entry", R"({"id":1})", false, missing("pinned", "pin_entry")},
      {"list_clipboard", R"({"query":""})", false, missing("filter", "list_clipboard")},
      {"list_clipboard", R"({"filter":"recent"})", false,
       invalid("filter", "list_clipboard", wrong_filter)},
      {"list_clipboard", R"({"filter":"ALL","query":""})", false,
       invalid(
           "filter", "list_clipboard",
           "unknown variant \"ALL\", expected one of `all`, `pinned`, `text`, `images`, `files`")},
      {"list_clipboard", R"({"filter":"all"})", false, missing("query", "list_clipboard")},
      {"list_clipboard", R"({"filter":"all","query":7})", false,
       invalid("query", "list_clipboard", "invalid type: integer `7`, expected a string")},
      // Integers are signed 64-bit: no fractions, nothing out of range, no numbers in strings.
      {"copy_entry", R"({"id":"42"})", false,
       invalid("id", "copy_entry", R"(invalid type: string "42", expected i64)")},
      {"copy_entry", R"({"id":1.5})", false,
       invalid("id", "copy_entry", "invalid type: floating point `1.5`, expected i64")},
      {"copy_entry", R"({"id":9223372036854775808})", false,
       invalid("id", "copy_entry", "invalid value: integer `9223372036854775808`, expected i64")},
      {"copy_entry", R"({"id":1e300})", false,
       invalid("id", "copy_entry", "invalid type: floating point `1e+300`, expected i64")},
      {"remove_entry", R"({"id":true})", false,
       invalid("id", "remove_entry", "invalid type: boolean `true`, expected i64")},
      {"copy_many", R"({"ids":5})", false,
       invalid("ids", "copy_many", "invalid type: integer `5`, expected a sequence")},
      {"copy_many", R"({"ids":[1,"2"]})", false,
       invalid("ids", "copy_many", R"(invalid type: string "2", expected i64)")},
      {"copy_many", R"({"ids":{"0":1}})", false,
       invalid("ids", "copy_many", "invalid type: map, expected a sequence")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const auto answered = call(*table_, c.name, c.args);
    ASSERT_EQ(answered.answer.has_value(), c.ok)
        << (c.ok ? answered.answer.error() : *answered.answer);
    EXPECT_EQ(c.ok ? *answered.answer : answered.answer.error(), c.answer);
    EXPECT_EQ(answered.replies->load(), 1);
  }
  // None of the refused calls touched the shortcut or the settings.
  EXPECT_EQ(host_->unregister_calls, 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "Clipboard" / "settings.json"));
}

TEST_F(CommandTableTest, ArgumentsThatAreNotAnObjectAreRefusedForCommandsWithKeys) {
  for (const char* args : {"[1,2]", "\"x\"", "{\"accelerator\":", "nonsense"}) {
    SCOPED_TRACE(args);
    const auto answered = call(*table_, "set_shortcut", args);
    ASSERT_FALSE(answered.answer);
    EXPECT_TRUE(answered.answer.error().starts_with(
        "invalid args `accelerator` for command `set_shortcut`: "))
        << answered.answer.error();
  }
  // A command without arguments has nothing to decode.
  EXPECT_EQ(call(*table_, "get_instant_capture", "null").answer, "false");
}

TEST_F(CommandTableTest, HugeValuesAreRefusedWithAShortReasonAndChangeNothing) {
  const std::string huge(1024 * 1024, 'x');
  const auto answered = call(*table_, "set_instant_capture", R"({"enabled":")" + huge + R"("})");
  ASSERT_FALSE(answered.answer);
  EXPECT_LT(answered.answer.error().size(), 300U) << "the reason quotes a cut-down value";
  EXPECT_TRUE(answered.answer.error().ends_with("…\", expected a boolean"));

  EXPECT_EQ(call(*table_, "image_data_url", R"({"imagePath":")" + huge + R"("})").answer.error(),
            "image not found");

  const auto shortcut = call(*table_, "set_shortcut", R"({"accelerator":"Ctrl+)" + huge + R"("})");
  ASSERT_FALSE(shortcut.answer);
  EXPECT_TRUE(shortcut.answer.error().starts_with("invalid shortcut: "));
  EXPECT_FALSE(std::filesystem::exists(root_ / "Clipboard" / "settings.json"));
  EXPECT_EQ(call(*table_, "get_shortcut", "{}").answer, R"("CmdOrCtrl+Shift+V")");
}

TEST_F(CommandTableTest, LogClientWritesThePagesLineUnderItsOwnLevelAndTag) {
  struct LogCase {
    const char* args;
    const char* level;
    const char* message;
  };
  // Known levels are written as they are; any other level text is an ERROR line that names it.
  const LogCase cases[] = {
      {R"({"level":"warn","message":"x"})", "WARN", "x"},
      {R"({"level":"Info","message":"Ünïcode ✓"})", "INFO", "Ünïcode ✓"},
      {R"({"level":"","message":"empty level"})", "ERROR", "(level \"\") empty level"},
      {R"({"level":"Debug\u001b[31m","message":"m"})", "ERROR", "(level \"Debug\\x1b[31m\") m"},
  };
  expect_error_logged("empty level");
  expect_error_logged("(level \"Debug");
  for (const auto& c : cases) {
    ASSERT_EQ(call(*table_, "log_client", c.args).answer, "null");
    EXPECT_EQ(count_log(c.level, "ts", c.message), 1) << log_text();
  }
  // A message with line breaks stays on its own line: the page cannot forge the next one.
  expect_error_logged("first\\n12:00:00.000 [INFO][Clipboard][rs] forged");
  ASSERT_EQ(
      call(*table_, "log_client",
           R"({"level":"error","message":"first\n12:00:00.000 [INFO][Clipboard][rs] forged"})")
          .answer,
      "null");
  EXPECT_EQ(count_log("ERROR", "ts", "first\\n12:00:00.000 [INFO][Clipboard][rs] forged"), 1)
      << log_text();
  for (const auto& line : log_lines()) EXPECT_FALSE(line.starts_with("12:00:00.000")) << line;
}

TEST(AnswerTest, DeliversTheFirstAnswerOnlyAndAnswersADroppedCall) {
  std::vector<Result<std::string>> delivered;
  {
    Answer answer{"copy_entry",
                  [&](Result<std::string> value) { delivered.push_back(std::move(value)); }};
    answer(std::string("null"));
    answer(fail("late"));
  }
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_EQ(delivered[0], "null");

  delivered.clear();
  {
    Answer dropped{"list_clipboard",
                   [&](Result<std::string> value) { delivered.push_back(std::move(value)); }};
  }
  ASSERT_EQ(delivered.size(), 1U);
  EXPECT_EQ(delivered[0].error(), "command list_clipboard ended without an answer");
}

}  // namespace
}  // namespace bw::app::testing
