// Children read from /proc/<pid>/task/<tid>/children.
#include "bw/testing/child_watch.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace bw::testing {

ChildWatch::ChildWatch(pid_t pid)
    : thread_([this, pid](std::stop_token stop) {
        namespace fs = std::filesystem;
        const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
        while (!stop.stop_requested()) {
          std::error_code error;
          for (const auto& task : fs::directory_iterator(tasks, error)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child = 0; children >> child;) {
              std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
              std::string name;
              std::getline(comm, name);
              seen_.insert(name.empty() ? std::to_string(child) : name);
            }
          }
          if (error) return;  // the process is gone
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }) {}

std::set<std::string> ChildWatch::children() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  return seen_;
}

}  // namespace bw::testing
