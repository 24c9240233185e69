// The settings file's reading rules, get_shortcut, set_shortcut and get_shortcut_status, and the
// start-up registration of the stored shortcut.
#include "bw/app/settings.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bw/app/app.hpp"
#include "bw/app/summon.hpp"
#include "bw/client/runtime.hpp"
#include "bw/infra/crash_reporter.hpp"
#include "call.hpp"
#include "data_root_test.hpp"
#include "fake_host.hpp"

namespace bw::app::testing {
namespace {

TEST(ParseSettingsTest, FollowsTheReadingRules) {
  const std::string fallback{kDefaultShortcut};
  const struct {
    std::string text;
    std::string shortcut;
  } cases[] = {
      {R"({"shortcut":"Alt+Space","theme":"dark"})", "Alt+Space"},
      {" \n\t{\n  \"shortcut\": \"Alt+Space\"\n}\r\n  ", "Alt+Space"},
      {R"({"theme":{"shortcut":"Alt+X"},"shortcut":"Alt+Space"})", "Alt+Space"},
      {R"({"theme":"a","theme":"b","shortcut":"Alt+Space"})", "Alt+Space"},
      {R"({"shortcut":"Alt+\u0051"})", "Alt+Q"},
      {"{\"shortcut\":\"Ctrl+\xc3\xa9\"}", "Ctrl+\xc3\xa9"},
      // Everything doubtful gives the default.
      {"", fallback},
      {"   ", fallback},
      {"{}", fallback},
      {R"({"theme":"dark"})", fallback},
      {R"({"shortcut":5})", fallback},
      {R"({"shortcut":null})", fallback},
      {R"({"shortcut":["Alt+Space"]})", fallback},
      {R"({"shortcut":"Alt+Space"} x)", fallback},
      {R"({"shortcut":"Alt+Space"}{})", fallback},
      {R"({"shortcut":"Alt+Space","shortcut":"Alt+X"})", fallback},
      {R"({"shortc\u0075t":"Alt+Space","shortcut":"Alt+X"})", fallback},
      {R"({"shortcut":"Alt+Space",})", fallback},
      {R"(["Alt+Space"])", fallback},
      {R"("Alt+Space")", fallback},
      {"{\"shortcut\":\"Alt+\xff\"}", fallback},
      {"{\"theme\":\"\xc3\x28\",\"shortcut\":\"Alt+Space\"}", fallback},
      // Only white space may come before the object: a byte-order mark is not white space.
      {"\xef\xbb\xbf{\"shortcut\":\"Alt+Space\"}", fallback},
      {" \xef\xbb\xbf{\"shortcut\":\"Alt+Space\"}", fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_settings(c.text).shortcut, c.shortcut) << c.text;
  }
}

class ShortcutTest : public DataRootTest {
 protected:
  std::filesystem::path settings_file() const { return root_ / "Clipboard" / "settings.json"; }

  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  client::Runtime runtime_{1};
  std::unique_ptr<CommandHandler> table_ = make_command_table(host_, runtime_);
};

TEST_F(ShortcutTest, GetShortcutAnswersTheStoredTextOrTheDefault) {
  EXPECT_EQ(call(*table_, "get_shortcut", "{}").answer, R"("CmdOrCtrl+Shift+V")");
  write_file(settings_file(), R"({"shortcut":"Alt+\"Space\""})");
  EXPECT_EQ(call(*table_, "get_shortcut", "{}").answer, R"("Alt+\"Space\"")");
  write_file(settings_file(), R"({"shortcut":5})");
  EXPECT_EQ(call(*table_, "get_shortcut", "{}").answer, R"("CmdOrCtrl+Shift+V")");
}

TEST_F(ShortcutTest, SetShortcutRegistersTheNormalisedTextAndStoresItUnchanged) {
  write_file(settings_file(), R"({"shortcut":"Alt+Space","theme":"dark"})");
  ASSERT_EQ(call(*table_, "set_shortcut", R"({"accelerator":"Super+Control+Alt+Shift+K"})").answer,
            "null");
  EXPECT_EQ(host_->registered, "super+ctrl+alt+shift+k");
  EXPECT_EQ(read_file(settings_file()), "{\n  \"shortcut\": \"Super+Control+Alt+Shift+K\"\n}");
  EXPECT_EQ(call(*table_, "get_shortcut", "{}").answer, R"("Super+Control+Alt+Shift+K")");

  // The stored shortcut summons.
  ASSERT_TRUE(host_->handler);
  host_->handler(ShortcutState::Pressed);
  EXPECT_EQ(host_->events_named("clipboard://summoned").size(), 1U);
}

TEST_F(ShortcutTest, RefusedShortcutsLeaveTheFileAndNoShortcut) {
  ASSERT_EQ(call(*table_, "set_shortcut", R"({"accelerator":"Alt+Space"})").answer, "null");
  const std::string stored = read_file(settings_file());

  const struct {
    const char* accelerator;
    std::string failure;
  } cases[] = {
      {"Control+", "invalid shortcut: empty token"},
      {"Ctrl+V+K", "invalid shortcut: unknown key or second key: v"},
      {"Ctrl+Shift+X",
       "could not register shortcut 'Ctrl+Shift+X': BadAccess (attempt to access private resource "
       "denied)"},
  };
  host_->held.insert("ctrl+shift+x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    const auto answered =
        call(*table_, "set_shortcut", std::string(R"({"accelerator":")") + c.accelerator + "\"}");
    ASSERT_FALSE(answered.answer);
    EXPECT_EQ(answered.answer.error(), c.failure);
    // The old combination was released before the new one was tried.
    EXPECT_FALSE(host_->registered);
    EXPECT_EQ(read_file(settings_file()), stored);
  }
}

TEST_F(ShortcutTest, ShortcutStatusSaysWhetherTheCombinationReachesEveryProgram) {
  EXPECT_EQ(call(*table_, "get_shortcut_status", "{}").answer, R"({"system_wide":true})");
  host_->system_wide = false;
  EXPECT_EQ(call(*table_, "get_shortcut_status", "{}").answer, R"({"system_wide":false})");
}

TEST_F(ShortcutTest, AFailedSaveKeepsTheNewShortcutActiveAndTheOldFile) {
  // A folder where the file should be: the rename cannot replace it.
  std::filesystem::create_directories(settings_file() / "blocker");
  const auto answered = call(*table_, "set_shortcut", R"({"accelerator":"Alt+Space"})");
  ASSERT_FALSE(answered.answer);
  EXPECT_TRUE(
      answered.answer.error().starts_with("could not write " + settings_file().string() + ": "))
      << answered.answer.error();
  EXPECT_EQ(host_->registered, "alt+space");
  EXPECT_EQ(call(*table_, "get_shortcut", "{}").answer, R"("CmdOrCtrl+Shift+V")");
}

TEST_F(ShortcutTest, StartUpRegistersTheStoredShortcutAndLogsIt) {
  register_startup_shortcut(*host_);
  EXPECT_EQ(host_->registered, "cmdorctrl+shift+v");
  EXPECT_EQ(count_log("INFO", "rs", "shortcut registered: CmdOrCtrl+Shift+V"), 1) << log_text();
  EXPECT_TRUE(host_->events_named("bw-error").empty());
  // Start-up never creates the settings file.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(ShortcutTest, StartUpReportsAShortcutThatCannotBeRegisteredOnce) {
  const struct {
    const char* stored;
    const char* held;
    std::string reason;
  } cases[] = {
      {"Alt+Space", "alt+space",
       "could not register shortcut 'Alt+Space': BadAccess (attempt to access private resource "
       "denied)"},
      {"Alt+", "", "invalid shortcut: empty token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto host = std::make_shared<FakeHost>();
    host->held.insert(c.held);
    write_file(settings_file(), std::string(R"({"shortcut":")") + c.stored + "\"}");
    const std::string report =
        std::string("Shortcut '") + c.stored + "' could not be registered: " + c.reason;
    expect_error_logged(report);

    register_startup_shortcut(*host);
    EXPECT_FALSE(host->registered);
    EXPECT_EQ(count_log("ERROR", "rs", report), 1) << log_text();
    const auto errors = host->events_named("bw-error");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].payload, nlohmann::json(report).dump());
  }
}

TEST_F(ShortcutTest, AnExceptionInACommandIsReportedAndTheCallStillAnswered) {
  infra::install_crash_reporter(host_);
  expect_error_logged("PANIC: parser exploded");
  host_->throw_on_check = true;
  const auto answered = call(*table_, "set_shortcut", R"({"accelerator":"Alt+Space"})");
  ASSERT_FALSE(answered.answer);
  EXPECT_EQ(answered.answer.error(), "command set_shortcut failed: parser exploded");
  EXPECT_EQ(answered.replies->load(), 1);
  const auto errors = host_->events_named("bw-error");
  ASSERT_EQ(errors.size(), 1U);
  // Only the command handler caught it: no location rather than the handler's line.
  EXPECT_EQ(errors[0].payload, "\"parser exploded\"");
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  infra::install_crash_reporter(nullptr);
}

}  // namespace
}  // namespace bw::app::testing
