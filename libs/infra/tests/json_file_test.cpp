// The atomic JSON writer: exact bytes, the temporary name, and no half-written target ever.
#include "bw/infra/json_file.hpp"

#include <sys/inotify.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <system_error>

#include "test_support.hpp"

namespace {

using bw::infra::write_json_atomic;
using bw::infra::testing::read_file;
using nlohmann::json;

// Each test writes under the data root that DataRootTest provides and checks the bytes on disk,
// the folder beside the target and the exact error text that write_json_atomic returns.
class WriteJsonAtomic : public bw::infra::testing::DataRootTest {
 protected:
  // Everything in the folder besides the target: a leftover temporary file shows here.
  std::vector<std::string> leftovers(const std::filesystem::path& folder, const std::string& keep) {
    std::vector<std::string> names;
    // Subfolders count as well. In the folder-in-the-target's-place test the blocking folder is
    // skipped because it has the kept name, so only a stray temporary file would show.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // The message comes from std::make_error_code, so the expected text follows the platform's
  // wording for that errno instead of a fixed string.
  std::string failure_text(const std::filesystem::path& target, std::errc reason) {
    return "could not write " + target.string() + ": " + std::make_error_code(reason).message();
  }
};

TEST_F(WriteJsonAtomic, WritesTheSettingsRecordExactlyAndCreatesFolders) {
  auto target = root_ / "Clipboard" / "settings.json";
  // The Clipboard folder does not exist yet. The expected bytes show a two-space indent and no
  // newline after the closing brace.
  ASSERT_TRUE(write_json_atomic(target, json{{"shortcut", "CmdOrCtrl+Shift+V"}}));
  EXPECT_EQ(read_file(target), "{\n  \"shortcut\": \"CmdOrCtrl+Shift+V\"\n}");
  EXPECT_TRUE(leftovers(target.parent_path(), "settings.json").empty());
}

TEST_F(WriteJsonAtomic, ReplacesTheOldFileAndEscapesText) {
  auto target = root_ / "settings.json";
  // The old file is over 4 KB, far longer than the new record, so any old bytes left after the new
  // text would break the exact comparison below.
  std::ofstream(target) << "{\"shortcut\": \"Alt+Space\", \"theme\": \"dark\", \"long\": \"" +
                               std::string(4096, 'x') + "\"}";
  ASSERT_TRUE(write_json_atomic(target, json{{"shortcut", "Ctrl+\"é\"\n"}}));
  EXPECT_EQ(read_file(target), "{\n  \"shortcut\": \"Ctrl+\\\"é\\\"\\n\"\n}");
}

TEST_F(WriteJsonAtomic, GoesThroughATemporaryFileNamedByPidAndUuid) {
  auto folder = root_ / "Clipboard";
  std::filesystem::create_directories(folder);
  // With a non-blocking descriptor, the single read below returns at once. If nothing was queued
  // it returns -1 and the assertion fails instead of hanging.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Only create and rename events are watched, so writes to the file's contents add no events to
  // the count.
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);

  ASSERT_TRUE(write_json_atomic(folder / "settings.json", json{{"shortcut", "Alt+K"}}));

  // The buffer is aligned so that the casts to inotify_event below are valid.
  alignas(inotify_event) char buffer[8192];
  ssize_t n = read(watch, buffer, sizeof(buffer));
  close(watch);
  ASSERT_GT(n, 0);
  std::vector<std::pair<uint32_t, std::string>> events;
  // Records vary in length: each header is followed by len bytes of padded name, and p steps over
  // both.
  for (char* p = buffer; p < buffer + n;) {
    auto* event = reinterpret_cast<inotify_event*>(p);
    events.emplace_back(event->mask, event->len ? event->name : "");
    p += sizeof(inotify_event) + event->len;
  }
  // Three events mean one file was created and then renamed once. Writing the target directly
  // would show IN_CREATE for settings.json instead.
  ASSERT_EQ(events.size(), 3U);
  // The temporary name is the target name, then ".tmp-", this process's pid and a lowercase
  // version-4 UUID.
  const std::regex temp_name(
      "settings\\.json\\.tmp-" + std::to_string(getpid()) +
      "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_EQ(events[0].first, static_cast<uint32_t>(IN_CREATE));
  EXPECT_TRUE(std::regex_match(events[0].second, temp_name)) << events[0].second;
  // The renamed file is the temporary file created above, and the rename lands on the target.
  EXPECT_EQ(events[1], std::make_pair(static_cast<uint32_t>(IN_MOVED_FROM), events[0].second));
  EXPECT_EQ(events[2],
            std::make_pair(static_cast<uint32_t>(IN_MOVED_TO), std::string("settings.json")));
}

TEST_F(WriteJsonAtomic, AFolderInTheTargetsPlaceFailsAndLeavesNoTemporaryFile) {
  auto target = root_ / "settings.json";
  // A non-empty folder stands at the target path, so the final rename cannot replace it.
  std::filesystem::create_directories(target / "inside");
  auto status = write_json_atomic(target, json{{"shortcut", "Alt+K"}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), failure_text(target, std::errc::is_a_directory));
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  EXPECT_TRUE(leftovers(root_, "settings.json").empty());
}

TEST_F(WriteJsonAtomic, AFileInThePlaceOfTheFolderFails) {
  // A plain file stands where a parent folder must be created.
  std::ofstream(root_ / "Clipboard") << "not a folder";
  auto target = root_ / "Clipboard" / "settings.json";
  auto status = write_json_atomic(target, json{{"shortcut", "Alt+K"}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), failure_text(target, std::errc::not_a_directory));
  EXPECT_EQ(read_file(root_ / "Clipboard"), "not a folder");
}

TEST_F(WriteJsonAtomic, AWriteThatFailsHalfWayKeepsTheOldFile) {
  auto target = root_ / "settings.json";
  const std::string old = "{\n  \"shortcut\": \"Alt+Space\"\n}";
  std::ofstream(target) << old;
  // A file-size limit makes the write stop part of the way through, as a full disk would.
  pid_t pid = fork();
  // The write runs in a forked child, so the size limit and the ignored signal never reach the
  // test process.
  if (pid == 0) {
    // With SIGXFSZ ignored, going past the limit makes write fail with EFBIG instead of killing
    // the child.
    signal(SIGXFSZ, SIG_IGN);
    // The 100-byte limit is below the size of the 5000-character record, so the temporary file
    // stops part of the way through.
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto status = write_json_atomic(target, json{{"shortcut", std::string(5000, 'k')}});
    bool right_text = !status && status.error() == failure_text(target, std::errc::file_too_large);
    // The result leaves the child only through its exit code; _exit skips the test framework's
    // exit-time work.
    _exit(right_text ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wrong or missing failure text";
  // The old bytes survive because the target is only ever replaced by a rename after a complete
  // write.
  EXPECT_EQ(read_file(target), old);
  EXPECT_TRUE(leftovers(root_, "settings.json").empty());
}

TEST_F(WriteJsonAtomic, TextThatIsNotUtf8FailsWithoutTouchingTheFile) {
  auto target = root_ / "settings.json";
  std::ofstream(target) << "{}";
  // The byte 0xff on its own is not valid UTF-8. Only the prefix of the error is checked, because
  // the reason after the path is not fixed here.
  auto status = write_json_atomic(target, json{{"shortcut", "\xff"}});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("could not write " + target.string() + ": "));
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_TRUE(leftovers(root_, "settings.json").empty());
}

}  // namespace
