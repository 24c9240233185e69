// The panic hook: escaped exceptions in this process, terminate and fatal signals in a child.
#include "bw/infra/crash_reporter.hpp"

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "bw/infra/log.hpp"
#include "test_support.hpp"

namespace {

using bw::infra::testing::read_file;
using bw::infra::testing::run_child;
using bw::infra::testing::today_log;

class RecordingSink : public bw::infra::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) noexcept override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

class Panic : public bw::infra::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    std::filesystem::create_directories(root_ / "logs");
    sink_ = std::make_shared<RecordingSink>();
    bw::infra::install_crash_reporter(sink_);
  }
  void TearDown() override {
    bw::infra::install_crash_reporter(nullptr);
    DataRootTest::TearDown();
  }

  // Runs `work` as a task on another thread whose runner hands an escaped exception to the hook,
  // and returns what the hook wrote to stderr.
  template <class Work>
  std::string run_task(Work work, int& hook_line) {
    ::testing::internal::CaptureStderr();
    std::function<void()> task = work;
    std::thread([&] { run_and_report(task, hook_line); }).join();
    return ::testing::internal::GetCapturedStderr();
  }

  // Kept out of line so that an optimised build still has this file's frame in the trace.
  [[gnu::noinline]] static void run_and_report(const std::function<void()>& task, int& hook_line) {
    try {
      task();
    } catch (...) {
      hook_line = __LINE__ + 1;
      bw::infra::report_panic(std::current_exception());
    }
  }

  std::shared_ptr<RecordingSink> sink_;
};

TEST_F(Panic, EscapedExceptionIsLoggedWithATraceAndShownWithoutIt) {
  int line = 0;
  std::string err = run_task([] { throw std::runtime_error("store went away"); }, line);
  // Only the handler that caught it is known, and that is not where it failed: no location.
  EXPECT_EQ(err, "panic: store went away\n");
  std::string log = read_file(today_log(root_));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      log, m, std::regex(R"(\[ERROR\]\[[^\]]*\]\[rs\] PANIC: store went away\n)")))
      << log;
  // The trace follows on lines of its own and names this test's frames.
  std::string trace = log.substr(static_cast<std::size_t>(m.position() + m.length()));
  EXPECT_TRUE(std::regex_search(trace, std::regex(R"(^ ?\d+# )"))) << trace;
  EXPECT_NE(trace.find("crash_reporter_test.cpp:"), std::string::npos) << trace;

  ASSERT_EQ(sink_->events.size(), 1U);
  EXPECT_EQ(sink_->events[0].first, "bw-error");
  EXPECT_EQ(nlohmann::json::parse(sink_->events[0].second), "store went away");
}

TEST_F(Panic, PayloadThatIsNotTextIsCalledPanic) {
  int line = 0;
  std::string err = run_task([] { throw 42; }, line);
  EXPECT_EQ(err, "panic: panic\n");
  EXPECT_NE(read_file(today_log(root_)).find("PANIC: panic\n"), std::string::npos);
  ASSERT_EQ(sink_->events.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(sink_->events[0].second), "panic");
}

TEST_F(Panic, ALocationTheCallerKnowsIsNamed) {
  ::testing::internal::CaptureStderr();
  const auto where = std::source_location::current();
  bw::infra::report_panic(std::make_exception_ptr(std::runtime_error("bad row")), where);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      std::string("panic: bad row at ") + __FILE__ + ":" + std::to_string(where.line()) + "\n");
}

TEST_F(Panic, FatalErrorNamesWhereItWasRaised) {
  int line = 0;
  int raised_at = 0;
  std::string err = run_task(
      [&] {
        raised_at = __LINE__ + 1;
        bw::infra::fatal("index out of step");
      },
      line);
  EXPECT_EQ(err, std::string("panic: index out of step at ") + __FILE__ + ":" +
                     std::to_string(raised_at) + "\n");
}

// A child that ends abnormally: killed by the signal, or (under a sanitizer, which takes the
// signal over after us) exited with a failure.
bool ended_abnormally(const bw::testing::ProcessResult& child) {
  return child.signal != 0 || (child.exit_status != 0 && child.exit_status != 3);
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Panic, FatalSignalsWriteAPanicLineAndALogEntry) {
  struct Case {
    const char* mode;
    const char* text;
    int signal;
  };
  const Case cases[] = {
      {"segv", "fatal signal SIGSEGV (segmentation fault)", SIGSEGV},
      {"abort", "fatal signal SIGABRT (aborted)", SIGABRT},
      {"stack-overflow", "fatal signal SIGSEGV (segmentation fault)", SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(today_log(root_));
    auto child = run_child({c.mode});
    EXPECT_TRUE(ended_abnormally(child)) << child.exit_status << " " << child.err;
    if (child.signal != 0) {
      EXPECT_EQ(child.signal, c.signal);
    }
    EXPECT_EQ(count(child.err, "panic: "), 1) << child.err;
    EXPECT_NE(child.err.find(std::string("panic: ") + c.text + "\n"), std::string::npos)
        << child.err;
    std::string log = read_file(today_log(root_));
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(std::string(R"((^|\n)\d\d:\d\d:\d\d\.\d{3} \[ERROR\]\[Crashy\]\[rs\] PANIC: )") +
                   std::regex_replace(c.text, std::regex(R"([()])"), R"(\$&)") + "\n")))
        << log;
  }
}

TEST_F(Panic, TerminateRunsTheHookOnceThenAborts) {
  // The location is the project's own where it raised the error, else the innermost frame of
  // the trace that knows its source line: the throw site.
  const std::string in_child = R"( at \S*test_child\.cpp:\d+)";
  struct Case {
    const char* mode;
    std::string message;
  };
  const Case cases[] = {
      {"throw-main", "main gave up"},
      {"throw-thread", "panic"},
      {"terminate", "panic"},
      {"fatal-main", "store is corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(today_log(root_));
    auto child = run_child({c.mode});
    EXPECT_EQ(child.signal, SIGABRT) << child.exit_status << " " << child.err;
    EXPECT_EQ(count(child.err, "panic: "), 1) << "reported twice? " << child.err;
    EXPECT_TRUE(
        std::regex_search(child.err, std::regex("(^|\n)panic: " + c.message + in_child + "\n")))
        << child.err;
    EXPECT_TRUE(std::regex_search(child.err,
                                  std::regex("\nemit bw-error \"" + c.message + in_child + "\"\n")))
        << child.err;
    std::string log = read_file(today_log(root_));
    EXPECT_EQ(count(log, "PANIC: "), 1) << log;
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\[ERROR\]\[Crashy\]\[rs\] PANIC: )" + c.message + in_child + "\n 0# ")))
        << log;
  }
}

}  // namespace
