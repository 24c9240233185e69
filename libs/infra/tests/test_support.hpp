// Shared pieces of the infra tests: a private data root, file reading, child processes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bw/testing/temp_root.hpp"

namespace bw::infra::testing {

// Each test gets its own BW_DATA_ROOT, removed afterwards.
class DataRootTest : public ::testing::Test {
 protected:
  ::bw::testing::DataRoot data_root_{"bw-infra"};
  const std::filesystem::path root_ = data_root_.path();
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Today's log file, named by the test's own reading of the local date.
inline std::filesystem::path today_log(const std::filesystem::path& root) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char name[32];
  std::strftime(name, sizeof(name), "%Y-%m-%d.log", &parts);
  return root / "logs" / name;
}

struct ChildResult {
  int status = -1;  // as waitpid reports it
  std::string err;  // everything the child wrote to stderr
};

// Runs the test child with `args` and, added to this process's environment, `env` ("NAME=value"
// each), collecting stderr until it ends or the deadline passes.
inline ChildResult run_child(const std::vector<std::string>& args,
                             std::chrono::seconds deadline = std::chrono::seconds(30),
                             std::vector<std::string> env = {}) {
  ChildResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  std::vector<char*> envp;
  for (auto& added : env) envp.push_back(added.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    std::vector<char*> argv;
    std::string program = BW_TEST_CHILD;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  auto until = std::chrono::steady_clock::now() + deadline;
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    result.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

}  // namespace bw::infra::testing
