// The program's own variables, told apart from the user's by the environment the process was
// started with.
#include "bw/infra/own_environment.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

namespace bw::infra {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_own;  // guarded by g_mutex

// Whether the environment this process was started with holds `name`: the kernel keeps it as it
// was at exec, whatever was set since. Nothing when it cannot be read.
std::optional<bool> started_with(std::string_view name) {
  std::ifstream start("/proc/self/environ", std::ios::binary);
  if (!start) return std::nullopt;
  for (std::string entry; std::getline(start, entry, '\0');) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return true;
  }
  return false;
}

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

void set_own_variable(const char* name, const char* value) {
  const char* now = std::getenv(name);
  // Where the start environment cannot be read, a variable set already is the user's.
  if (started_with(name).value_or(now != nullptr)) return;
  {
    const std::lock_guard lock(g_mutex);
    if (std::find(g_own.begin(), g_own.end(), name) == g_own.end()) g_own.emplace_back(name);
  }
  if (now == nullptr || std::strcmp(now, value) != 0) ::setenv(name, value, 1);
}

std::vector<std::string> own_variables() {
  const std::lock_guard lock(g_mutex);
  return g_own;
}

ChildEnvironment::ChildEnvironment() {
  const auto own = own_variables();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::find(own.begin(), own.end(), name_of(*entry)) == own.end())
      entries_.emplace_back(*entry);
  }
  for (auto& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace bw::infra
