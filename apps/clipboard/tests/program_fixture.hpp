// Runs the real Clipboard executable on the test's private X display, with its own storage root
// and a stand-in daemon on the real socket, and reads what it did: its log, its window, its exit.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bw/client/testing/fake_daemon.hpp"

extern char** environ;

namespace bw::clipboard::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
    char buffer[512];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One started process of the program.
class Process {
 public:
  Process(const fs::path& exe, const fs::path& stderr_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (running()) {
      kill(pid_, SIGKILL);
      wait_exit(5s);
    }
  }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }
  // The exit status once the process ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s) {
    poll_until([&] { return !running(); }, limit);
    if (!status_) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("bw-clipboard-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("BW_DATA_ROOT", root_.c_str(), 1);
    daemon_ = std::make_unique<client::testing::FakeDaemon>(root_ / "brindlewharfd.sock");
    daemon_->set_entries({client::testing::text_entry(2, "hello from the test"),
                          client::testing::text_entry(1, "pinned words", true)});
  }
  void TearDown() override {
    processes_.clear();
    daemon_.reset();
    // The program must not have logged an error the test did not ask for.
    for (const auto& line : log_lines()) {
      if (line.find("[ERROR]") == std::string::npos) continue;
      bool expected = false;
      for (const auto& allowed : expected_errors_)
        expected = expected || line.find(allowed) != std::string::npos;
      EXPECT_TRUE(expected) << "unexpected error in the log: " << line;
    }
    fs::remove_all(root_);
  }

  Process& start() {
    const auto err = root_ / ("stderr-" + std::to_string(processes_.size()) + ".txt");
    processes_.push_back(std::make_unique<Process>(BW_CLIPBOARD_EXE, err));
    return *processes_.back();
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    if (!fs::exists(root_ / "logs")) return lines;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root_ / "logs")) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }
  std::size_t log_count(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : log_lines()) n += line.find(text) != std::string::npos ? 1U : 0U;
    return n;
  }

  // The visible window titled "Clipboard", or empty.
  static std::string visible_window() {
    auto out = run_output("xdotool search --onlyvisible --name '^Clipboard$' 2>/dev/null");
    if (const auto end = out.find('\n'); end != std::string::npos) out.resize(end);
    return out;
  }
  static std::string position(const std::string& window) {
    const auto out = run_output("xdotool getwindowgeometry " + window);
    std::smatch match;
    static const std::regex at("Position: (-?[0-9]+,-?[0-9]+)");
    return std::regex_search(out, match, at) ? match[1].str() : "";
  }
  // The page asked the daemon for its list, which it draws on arrival.
  bool list_requested() const {
    for (const auto& line : daemon_->lines()) {
      if (line.find("\"cliphist\":\"list\"") != std::string::npos) return true;
    }
    return false;
  }

  fs::path root_;
  std::unique_ptr<client::testing::FakeDaemon> daemon_;
  std::vector<std::unique_ptr<Process>> processes_;
  std::vector<std::string> expected_errors_;
};

}  // namespace bw::clipboard::testing
