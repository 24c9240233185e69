// Finds and loads the window program.
#include "window_program.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bw::clipboard {
namespace {

constexpr int kBuildFailed = 101;

int build_failed(const std::string& why) {
  std::fputs(fmt::format("building the application failed: {}\n", why).c_str(), stderr);
  return kBuildFailed;
}

// Beside the executable first, then where the package puts it relative to the executable's folder.
std::vector<std::filesystem::path> places() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto folder = error ? std::filesystem::path(".") : exe.parent_path();
  return {folder / BW_WINDOW_PROGRAM,
          (folder / BW_WINDOW_PROGRAM_INSTALLED / BW_WINDOW_PROGRAM).lexically_normal()};
}

}  // namespace

int run_window_program(int argc, char** argv) {
  const auto candidates = places();
  std::error_code error;
  const auto found = std::find_if(
      candidates.begin(), candidates.end(),
      [&](const std::filesystem::path& path) { return std::filesystem::exists(path, error); });
  if (found == candidates.end()) {
    return build_failed(fmt::format("the window program is missing: neither {} nor {} exists",
                                    candidates[0].string(), candidates[1].string()));
  }
  // Bound lazily, as the executable's own libraries would be: a first start resolves only the
  // toolkit functions it calls. Kept loaded until the process ends.
  void* program = ::dlopen(found->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (program == nullptr) return build_failed(::dlerror());
  auto* entry = reinterpret_cast<WindowEntry>(::dlsym(program, kWindowEntry));
  if (entry == nullptr) return build_failed(::dlerror());
  return entry(argc, argv);
}

}  // namespace bw::clipboard
