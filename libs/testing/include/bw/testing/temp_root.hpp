// A private folder per test, the storage root the product under test writes to, and the gate
// that fails a test on an ERROR line it did not expect in the product's log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bw::testing {

// A fresh folder under the temporary directory (mode 0700), removed with its contents when the
// object goes, even where a test took the owner's rights away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "bw-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// A TempDir that is BW_DATA_ROOT while the object lives.
class DataRoot {
 public:
  explicit DataRoot(std::string_view prefix = "bw-test");
  ~DataRoot();
  DataRoot(const DataRoot&) = delete;
  DataRoot& operator=(const DataRoot&) = delete;
  const std::filesystem::path& path() const noexcept { return dir_.path(); }

 private:
  TempDir dir_;
};

// Every line of every log file under `data_root`/logs, the files in name (date) order.
std::vector<std::string> log_lines(const std::filesystem::path& data_root);
// How many of those lines hold `text`.
std::size_t log_count(const std::filesystem::path& data_root, std::string_view text);

// The lines of the log that no test expects: those holding a marker ("[ERROR]" by default)
// and none of the fragments the test declared part of the behaviour under test.
class LogGate {
 public:
  explicit LogGate(std::vector<std::string> markers = {"[ERROR]"});
  // An error line holding `fragment` is expected.
  void expect(std::string fragment);
  void expect(const std::vector<std::string>& fragments);
  std::vector<std::string> unexpected(const std::filesystem::path& data_root) const;

 private:
  std::vector<std::string> markers_;
  std::vector<std::string> expected_;
};

}  // namespace bw::testing
