// The release rules and the memory of a refused version: app_dir/refused-version, a file whose
// name is never an install id's, holding the version text alone; its modification time says when.
#include "updater/release.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "updater/fs_util.hpp"

namespace bw::infra::updater {
namespace {

constexpr const char* kRefusedFile = "refused-version";
// A version text is short; a longer file is not this updater's.
constexpr std::size_t kRefusedMax = 256;

// The numbers of a dotted version, leading zeros dropped so that their texts order as numbers do;
// nothing for any other text.
std::optional<std::vector<std::string_view>> numbers_of(std::string_view version) {
  std::vector<std::string_view> numbers;
  for (;;) {
    const auto dot = version.find('.');
    auto number = version.substr(0, dot);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    number.remove_prefix(std::min(number.find_first_not_of('0'), number.size() - 1));
    numbers.push_back(number);
    if (dot == std::string_view::npos) return numbers;
    version.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

bool refused_lately(const std::filesystem::path& app_dir, std::string_view version,
                    std::chrono::seconds retry) {
  const auto path = app_dir / kRefusedFile;
  const auto content = read_bounded(path, kRefusedMax);
  if (!content || !content->whole || content->text != version) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const auto noted = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
  const auto now = std::chrono::system_clock::now();
  // A time in the future (a clock set back) counts as now.
  return noted > now || now - noted < retry;
}

}  // namespace

std::string release_comment(std::string_view app_name, std::string_view version,
                            std::string_view archive_file) {
  return fmt::format("program={} version={} file={}", app_name, version, archive_file);
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  const auto left = numbers_of(a), right = numbers_of(b);
  if (!left || !right) return std::nullopt;
  for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
    const auto l = i < left->size() ? (*left)[i] : "0";
    const auto r = i < right->size() ? (*right)[i] : "0";
    if (auto order = compare_numbers(l, r); order != 0) return order;
  }
  return std::strong_ordering::equal;
}

std::optional<std::string> refusal(const std::filesystem::path& app_dir, std::string_view own,
                                   std::string_view remote, std::chrono::seconds retry) {
  if (remote != own) {
    const auto order = compare_versions(remote, own);
    if (!order) {
      return fmt::format("version mismatch ({} vs {}) but {} is not a version number, skipping",
                         own, remote, remote);
    }
    if (*order < 0) {
      return fmt::format("version mismatch ({} vs {}) but {} is older, skipping", own, remote,
                         remote);
    }
  }
  if (refused_lately(app_dir, remote, retry)) {
    return fmt::format("version {} was refused at an earlier start, skipping", remote);
  }
  return std::nullopt;
}

void remember_refused(const std::filesystem::path& app_dir, std::string_view version) {
  const auto path = app_dir / kRefusedFile;
  const UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return;
  // An older file may have been made with wider permissions.
  ::fchmod(fd.get(), 0600);
  (void)write_all(fd.get(), version.substr(0, kRefusedMax));
}

void forget_refused(const std::filesystem::path& app_dir) {
  ::unlink((app_dir / kRefusedFile).c_str());
}

}  // namespace bw::infra::updater
