/*
 * Creates per-test scratch folders and reads the log files a product writes under a data root.
 * TempDir makes a uniquely named folder under the system temp directory and deletes it with its
 * contents when destroyed. DataRoot points BW_DATA_ROOT at such a folder for as long as it lives.
 * log_lines collects the lines of the files in the logs folder, and log_count and
 * LogGate::unexpected search those lines for text fragments.
 */
#include "bw/testing/temp_root.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace bw::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp overwrites the trailing six X characters in place, so the pattern must be a writable
  // buffer that ends in them.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // A fixture without its folder cannot run at all; the test framework reports the throw.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The owner's permissions are put back on the top folder so remove_all can proceed after a test
  // has taken them away; errors are ignored because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

DataRoot::DataRoot(std::string_view prefix) : dir_(prefix) {
  ::setenv("BW_DATA_ROOT", dir_.path().c_str(), 1);
}

DataRoot::~DataRoot() {
  ::unsetenv("BW_DATA_ROOT");
}

std::vector<std::string> log_lines(const fs::path& data_root) {
  std::vector<std::string> lines;
  std::vector<fs::path> files;
  std::error_code error;
  // A missing or unreadable logs folder sets error and gives an empty result instead of throwing.
  for (const auto& entry : fs::directory_iterator(data_root / "logs", error))
    files.push_back(entry.path());
  // Sorting by path fixes the file order, so each file's lines stay together and files come in
  // name order.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

std::size_t log_count(const fs::path& data_root, std::string_view text) {
  const auto lines = log_lines(data_root);
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find(text) != std::string::npos;
  }));
}

LogGate::LogGate(std::vector<std::string> markers) : markers_(std::move(markers)) {}

void LogGate::expect(std::string fragment) {
  expected_.push_back(std::move(fragment));
}

void LogGate::expect(const std::vector<std::string>& fragments) {
  expected_.insert(expected_.end(), fragments.begin(), fragments.end());
}

std::vector<std::string> LogGate::unexpected(const fs::path& data_root) const {
  const auto holds = [](const std::string& line, const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return line.find(text) != std::string::npos;
    });
  };
  std::vector<std::string> out;
  for (auto& line : log_lines(data_root)) {
    // A line counts only when it holds a marker and none of the expected fragments. With markers
    // {"[ERROR]"} and expected {"disk full"}, "[ERROR] disk full" is dropped but "[ERROR] bad
    // socket" is kept.
    if (holds(line, markers_) && !holds(line, expected_)) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace bw::testing
