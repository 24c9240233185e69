// The daily log: the line byte for byte, escapes and levels, local time, retention by name, lost
// folders, several writers at once, and report_error.
#include "bw/infra/log.hpp"

#include <time.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "log_retention.hpp"
#include "test_support.hpp"

namespace {

using bw::infra::testing::read_file;
using bw::infra::testing::run_child;
using bw::infra::testing::split_lines;
using bw::infra::testing::today_log;

// This is a local-time stamp, hours:minutes:seconds.milliseconds, followed by a space. The hour
// and the minute are captured so they can be compared with the clock.
const std::string kStamp = R"((\d\d):(\d\d):\d\d\.\d{3} )";

// Runs in a zone half an hour off any whole-hour zone, so a line stamped in UTC shows up.
class Log : public bw::infra::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    const char* tz = getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // POSIX TZ signs are reversed, so -05:30 is five and a half hours ahead of UTC. tzset makes
    // localtime use it at once.
    setenv("TZ", "XYZ-05:30", 1);
    tzset();
  }
  void TearDown() override {
    // The zone the process had before is restored, or removed if it had none, so later tests in
    // the same process see it unchanged.
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    DataRootTest::TearDown();
  }
  // Reads today's log file and splits it into lines.
  std::vector<std::string> today_lines() { return split_lines(read_file(today_log(root_))); }

  std::optional<std::string> saved_tz_;
};

// Formats the current time in the zone set by SetUp. Eight bytes hold "HH:MM" and the terminating
// NUL.
std::string local_hh_mm() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[8];
  std::strftime(text, sizeof(text), "%H:%M", &parts);
  return text;
}

TEST_F(Log, WritesTheStartLineAndEachLineInItsFormat) {
  // The readings taken before and after still match if a minute boundary falls between the writes.
  // A UTC stamp would be 5:30 away and match neither.
  std::string before = local_hh_mm();
  bw::infra::init_logging("Clipboard");
  bw::infra::log_line("warn", "ts", "from the page");
  bw::infra::log_error("daemon", "lease: refused — retrying");
  bw::infra::log_verbatim("error", "rs", "PANIC: first\n 0# frame\n");
  std::string after = local_hh_mm();

  std::string text = read_file(today_log(root_));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_TRUE(text.ends_with("\n"));
  auto lines = split_lines(text);
  // init_logging writes the start line first, and the verbatim entry adds more than one line.
  ASSERT_EQ(lines.size(), 6U) << text;
  const std::string expected[] = {
      R"(\[INFO\]\[Clipboard\]\[rs\] --- Clipboard started ---)",
      R"(\[WARN\]\[Clipboard\]\[ts\] from the page)",
      R"(\[ERROR\]\[Clipboard\]\[daemon\] lease: refused — retrying)",
      R"(\[ERROR\]\[Clipboard\]\[rs\] PANIC: first)",
  };
  // Only the first four lines carry a stamp and a header, and each stamp must be local time.
  for (std::size_t i = 0; i < 4; ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, std::regex(kStamp + expected[i]))) << lines[i];
    std::string hh_mm = match[1].str() + ":" + match[2].str();
    EXPECT_TRUE(hh_mm == before || hh_mm == after) << "not local time: " << lines[i];
  }
  // The program's own multi-line entry is written unchanged: its later lines carry no stamp.
  EXPECT_EQ(lines[4], " 0# frame");
  EXPECT_EQ(lines[5], "");
}

// The known levels match in any case. Any other level is written as ERROR with the original level
// quoted and escaped, so the newline in the last case cannot start a forged line.
TEST_F(Log, KnownLevelsInAnyCaseAndAnyOtherAsError) {
  bw::infra::init_logging("Clipboard");
  const std::pair<std::string, std::string> cases[] = {
      {"info", "[INFO][Clipboard][ts] m"},
      {"Error", "[ERROR][Clipboard][ts] m"},
      {"WARN", "[WARN][Clipboard][ts] m"},
      {"débug", "[ERROR][Clipboard][ts] (level \"débug\") m"},
      {"", "[ERROR][Clipboard][ts] (level \"\") m"},
      {"x]\n12:00:00.000 [INFO", "[ERROR][Clipboard][ts] (level \"x]\\n12:00:00.000 [INFO\") m"},
  };
  for (const auto& [level, written] : cases) bw::infra::log_line(level, "ts", "m");
  auto lines = today_lines();
  // The extra line is the start line from init_logging.
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(lines[i + 1].ends_with(" " + cases[i].second)) << lines[i + 1];
  }
}

// Text from outside (a copied page's words, an owner's type name) can neither end its line and
// forge the next one nor steer the terminal that shows the log.
TEST_F(Log, ControlCharactersInAMessageBecomeVisibleEscapes) {
  bw::infra::init_logging("Clipboard");
  const std::pair<std::string, std::string> cases[] = {
      {"editor\n12:00:00.000 [ERROR][x][rs] forged\x1b[2J",
       "editor\\n12:00:00.000 [ERROR][x][rs] forged\\x1b[2J"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0bell\x07"
                   "del\x7f",
                   13),
       "nul\\x00bell\\x07del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"next line\u0085csi\u009b", "next line\\u0085csi\\u009b"},
      {"latin-1 \xe9t\xe9", "latin-1 \\xe9t\\xe9"},
      {"Zwischenablage ✓", "Zwischenablage ✓"},
  };
  for (const auto& [message, written] : cases) bw::infra::log_error("rs", message);
  auto lines = today_lines();
  ASSERT_EQ(lines.size(), std::size(cases) + 1) << read_file(today_log(root_));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(lines[i + 1].ends_with("[ERROR][Clipboard][rs] " + cases[i].second))
        << lines[i + 1];
  }
}

// After init, the folder is removed, and log_error drops the line rather than recreating it. The
// next init_logging makes the folder again.
TEST_F(Log, LinesAreDroppedWhileTheFolderIsGoneUntilTheNextStart) {
  bw::infra::init_logging("Clipboard");
  std::filesystem::remove_all(root_ / "logs");
  bw::infra::log_error("rs", "lost");
  EXPECT_FALSE(std::filesystem::exists(root_ / "logs")) << "log_line must not create the folder";

  bw::infra::init_logging("Clipboard");
  bw::infra::log_info("rs", "kept");
  auto lines = today_lines();
  // "lost" is missing: only the new start line and "kept" were written.
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[0].ends_with("--- Clipboard started ---"));
  EXPECT_TRUE(lines[1].ends_with("[rs] kept"));
}

TEST_F(Log, CutOffIsTheLocalDateFourteenDaysBack) {
  using namespace std::chrono;
  // 2026-12-13 in the +05:30 zone, early and late in the day.
  auto morning = sys_days{2026y / 12 / 12} + 18h + 31min;  // 00:01 local on the 13th
  auto evening = sys_days{2026y / 12 / 13} + 18h + 29min;  // 23:59 local on the 13th
  EXPECT_EQ(bw::infra::detail::log_cutoff_name(morning), "2026-11-29.log");
  EXPECT_EQ(bw::infra::detail::log_cutoff_name(evening), "2026-11-29.log");
}

TEST_F(Log, PrunesByNameOnly) {
  auto logs = root_ / "logs";
  std::filesystem::create_directories(logs);
  // Going by these cases, a regular file ending in ".log" is removed when its name sorts before
  // the cutoff name. "0.log" and ".log" sort before it, while "notes.log" and the 0xff name sort
  // after it, and the cutoff file itself is kept.
  const std::map<std::string, bool> files = {
      {"2026-11-28.log", false}, {"2026-11-29.log", true},
      {"2026-12-13.log", true},  {"notes.log", true},
      {"0.log", false},          {".log", false},
      {"2026-01-01.txt", true},  {"2026-01-01.log.bak", true},
      {"\xff.log", true},
  };
  for (const auto& [name, kept] : files) std::ofstream(logs / name) << "x";
  // A folder with an old log's name is left alone: only files are removed.
  std::filesystem::create_directories(logs / "2020-01-01.log");

  bw::infra::detail::prune_logs(logs, "2026-11-29.log");

  for (const auto& [name, kept] : files) {
    EXPECT_EQ(std::filesystem::exists(logs / name), kept) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(logs / "2020-01-01.log"));
}

TEST_F(Log, InitLoggingPrunesOldFiles) {
  auto logs = root_ / "logs";
  std::filesystem::create_directories(logs);
  std::ofstream(logs / "2001-01-01.log") << "old";
  std::ofstream(logs / "notes.log") << "mine";
  bw::infra::init_logging("Clipboard");
  // The old dated file is pruned, the undated name is kept, and today's file is created.
  EXPECT_FALSE(std::filesystem::exists(logs / "2001-01-01.log"));
  EXPECT_TRUE(std::filesystem::exists(logs / "notes.log"));
  EXPECT_TRUE(std::filesystem::exists(today_log(root_)));
}

// The child logs once before init, then calls init twice with different names. The name stays
// "Unknown" until the first init and then stays "Clipboard", even for the second start line.
TEST_F(Log, ShowsUnknownBeforeInitAndKeepsTheFirstName) {
  auto child = run_child({"log-before-init"});
  ASSERT_EQ(child.exit_status, 0) << child.err;
  auto lines = today_lines();
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(kStamp + R"(\[INFO\]\[Unknown\]\[rs\] written before init)")))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("[INFO][Clipboard][rs] --- Clipboard started ---")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("[INFO][Clipboard][rs] --- Other started ---")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("[INFO][Clipboard][rs] written after init")) << lines[3];
}

TEST_F(Log, ConcurrentFirstCallsAgreeOnOneName) {
  auto child = run_child({"race-names"});
  ASSERT_EQ(child.exit_status, 0) << child.err;
  std::smatch winner;
  // The child names on stderr the name that won among its racing first calls.
  ASSERT_TRUE(std::regex_search(child.err, winner, std::regex(R"(name (Racer\d))"))) << child.err;
  auto lines = today_lines();
  EXPECT_EQ(lines.size(), 8U);
  for (const auto& line : lines) {
    // Every start line, whichever racer wrote it, carries the single winning name.
    EXPECT_NE(line.find("[INFO][" + winner[1].str() + "][rs] --- Racer"), std::string::npos)
        << line;
  }
}

TEST_F(Log, LinesFromManyProcessesAndThreadsNeverInterleave) {
  constexpr int kProcesses = 4, kThreads = 4, kLines = 500;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    // Each writer is a fresh run of the test helper, so each one starts its own logging and writes
    // one start line. Exit code 127 marks a failed exec.
    if (pid == 0) {
      std::string program = BW_TEST_CHILD;
      std::string who = "p" + std::to_string(p);
      execl(program.c_str(), program.c_str(), "stress", std::to_string(kThreads).c_str(),
            std::to_string(kLines).c_str(), who.c_str(), nullptr);
      _exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::regex line_form(kStamp + R"(\[INFO\]\[Stress\]\[(stress|rs)\] (.*))");
  const std::regex body_form(R"(p(\d)/(\d+)/(\d+) ([a-z]+) end)");
  std::set<std::string> seen;
  int starts = 0;
  for (const auto& line : today_lines()) {
    std::smatch m;
    // A whole-line match means any torn or interleaved write fails here.
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << "torn line: " << line.substr(0, 200);
    if (m[3] == "rs") {
      EXPECT_EQ(m[4], "--- Stress started ---");
      ++starts;
      continue;
    }
    std::string body = m[4];
    std::smatch b;
    ASSERT_TRUE(std::regex_match(body, b, body_form)) << "torn line: " << line.substr(0, 200);
    int thread = std::stoi(b[2]), index = std::stoi(b[3]);
    // The body length is 50 + (index × 37) mod 900 copies of 'a' + thread. For example, index 30
    // gives 50 + 210 = 260 letters, so lines run up to 949 letters.
    EXPECT_EQ(b[4].str(), std::string(static_cast<std::size_t>(50 + (index * 37) % 900),
                                      static_cast<char>('a' + thread)));
    // Every process/thread/index triple must appear exactly once, so no line is lost or written
    // twice.
    EXPECT_TRUE(seen.insert(b[1].str() + "/" + b[2].str() + "/" + b[3].str()).second);
  }
  EXPECT_EQ(starts, kProcesses);
  // 4 × 4 × 500 = 8000 lines in total.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kThreads * kLines));
}

// Events go into a vector with no lock, since report_error is called on the test thread only.
class RecordingSink : public bw::infra::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) noexcept override {
    events.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(Log, ReportErrorLogsThenEmitsTheMessageAsAJsonString) {
  bw::infra::init_logging("Clipboard");
  RecordingSink sink;
  // The newline is escaped in the log line, but the event payload is a JSON string that parses
  // back to the exact message.
  const std::string message = "could not write /r/settings.json: \"disk\"\nfull";
  bw::infra::report_error(sink, message);

  auto lines = today_lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(lines[1].ends_with(
      "[ERROR][Clipboard][rs] could not write /r/settings.json: \"disk\"\\nfull"));
  ASSERT_EQ(sink.events.size(), 1U);
  EXPECT_EQ(sink.events[0].first, "bw-error");
  EXPECT_EQ(nlohmann::json::parse(sink.events[0].second), message);
}

TEST_F(Log, ReportErrorStillEmitsWhenNothingCanBeLogged) {
  RecordingSink sink;
  // With no logs folder, the line is dropped, but the event is still sent, and its payload is the
  // exact JSON text.
  bw::infra::report_error(sink, "no log folder");  // the folder was never created
  ASSERT_EQ(sink.events.size(), 1U);
  EXPECT_EQ(sink.events[0].second, "\"no log folder\"");
}

}  // namespace
