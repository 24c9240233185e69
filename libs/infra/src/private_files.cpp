// Owner-only folders and files: the clipboard history holds passwords and private text, so
// nothing under the storage root is left readable by other users, whatever the umask.
#include "bw/infra/private_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "bw/infra/storage_root.hpp"

namespace bw::infra {
namespace {

bw::Status check_and_tighten(const std::filesystem::path& dir, std::string_view what) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return bw::fail(fmt::format("cannot use {} {}: {}", what, dir.string(), std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return bw::fail(fmt::format("cannot use {} {}: it is not a folder", what, dir.string()));
  }
  if (st.st_uid != ::geteuid()) {
    return bw::fail(fmt::format("{} {} belongs to another user (uid {}); not using it", what,
                                dir.string(), st.st_uid));
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return bw::fail(
        fmt::format("cannot make {} {} private: {}", what, dir.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace

bw::Status ensure_private_dir(const std::filesystem::path& dir) {
  // Every folder this call creates is made 0700 from the start; the ones above the first
  // existing one are created in order, deepest last.
  std::vector<std::filesystem::path> missing;
  for (auto at = dir; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) break;
    missing.push_back(at);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return bw::fail(fmt::format("cannot create {}: {}", it->string(), std::strerror(errno)));
    }
  }
  return check_and_tighten(dir, "the folder");
}

bw::Status ensure_storage_root() {
  const std::filesystem::path root = storage_root();
  // The folders above the root are the user's own (~/.local/share): made as any program would.
  std::error_code ignored;
  if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ignored);
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return bw::fail(fmt::format("cannot create {}: {}", root.string(), std::strerror(errno)));
  }
  return check_and_tighten(root, "the storage root");
}

void make_owner_only(const std::filesystem::path& file) noexcept {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    ::chmod(file.c_str(), st.st_mode & 0700);
  }
}

}  // namespace bw::infra
