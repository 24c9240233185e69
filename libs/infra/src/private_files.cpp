// Owner-only folders and files: the clipboard history holds passwords and private text, so
// nothing under the storage root is left readable by other users, whatever the umask. A link
// inside the root is never followed: a folder or file placed there as a link (texts pointing at
// ~/Documents) would have its target tightened or swept. The root itself and the folders above
// it may be links (a home on another disk).
#include "bw/infra/private_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "bw/infra/storage_root.hpp"
#include "bw/infra/unique_fd.hpp"

namespace bw::infra {
namespace {

namespace fs = std::filesystem;

// Sets the mode of what `fd` (opened with O_PATH, so never through a link) names. fchmod does not
// take an O_PATH descriptor; its /proc/self/fd name reaches that very inode, not a path.
int chmod_descriptor(int fd, mode_t mode) noexcept {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return ::chmod(name, mode);
}

UniqueFd open_for_lookup(int at, const char* name, int extra) noexcept {
  return UniqueFd(::openat(at, name, O_PATH | O_CLOEXEC | extra));
}

// The uid check and the tightening, on the folder that `fd` holds.
bw::Status check_and_tighten(int fd, const fs::path& dir, std::string_view what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return bw::fail(fmt::format("cannot use {} {}: {}", what, dir.string(), std::strerror(errno)));
  }
  if (S_ISLNK(st.st_mode)) {
    return bw::fail(fmt::format("{} {} is a symbolic link; not using it", what, dir.string()));
  }
  if (!S_ISDIR(st.st_mode)) {
    return bw::fail(fmt::format("cannot use {} {}: it is not a folder", what, dir.string()));
  }
  if (st.st_uid != ::geteuid()) {
    return bw::fail(fmt::format("{} {} belongs to another user (uid {}); not using it", what,
                                dir.string(), st.st_uid));
  }
  if ((st.st_mode & 07777) != 0700 && chmod_descriptor(fd, 0700) != 0) {
    return bw::fail(
        fmt::format("cannot make {} {} private: {}", what, dir.string(), std::strerror(errno)));
  }
  return {};
}

// Creates `dir` and the folders above it that are missing, each 0700 from the start, deepest
// last. Used for the folders down to the base, where links are allowed.
bw::Status create_missing(const fs::path& dir) {
  std::vector<fs::path> missing;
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
  return {};
}

// The folder below which links are not followed: the storage root for a folder inside it,
// otherwise (a test's own folder) the folder's parent.
fs::path base_of(const fs::path& dir) {
  const fs::path root = storage_root();
  const fs::path relative = dir.lexically_relative(root);
  if (!relative.empty() && *relative.begin() != "..") return root;
  return dir.parent_path();
}

}  // namespace

bw::Status ensure_private_dir(const fs::path& dir) {
  const fs::path base = base_of(dir);
  if (auto s = create_missing(base); !s) return s;
  UniqueFd at(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) {
    return bw::fail(
        fmt::format("cannot use the folder {}: {}", base.string(), std::strerror(errno)));
  }
  // Down from the base one folder at a time: a missing one is made 0700, a link is refused.
  fs::path reached = base;
  const fs::path relative = dir.lexically_relative(base);
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    reached /= *part;
    UniqueFd next = open_for_lookup(at.get(), part->c_str(), O_NOFOLLOW);
    if (!next && errno == ENOENT) {
      if (::mkdirat(at.get(), part->c_str(), 0700) != 0 && errno != EEXIST) {
        return bw::fail(
            fmt::format("cannot create {}: {}", reached.string(), std::strerror(errno)));
      }
      next = open_for_lookup(at.get(), part->c_str(), O_NOFOLLOW);
    }
    if (!next) {
      return bw::fail(
          fmt::format("cannot use the folder {}: {}", reached.string(), std::strerror(errno)));
    }
    if (std::next(part) != relative.end()) {
      struct stat st {};
      if (::fstat(next.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return bw::fail(
            fmt::format("the folder {} is a symbolic link; not using it", reached.string()));
      }
    }
    at = std::move(next);
  }
  return check_and_tighten(at.get(), dir, "the folder");
}

bw::Status ensure_storage_root() {
  const fs::path root = storage_root();
  // The folders above the root are the user's own (~/.local/share): made as any program would.
  std::error_code ignored;
  if (root.has_parent_path()) fs::create_directories(root.parent_path(), ignored);
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    return bw::fail(fmt::format("cannot create {}: {}", root.string(), std::strerror(errno)));
  }
  // The root may be a link: it is followed, and the folder it names must be this user's.
  UniqueFd fd(::open(root.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) {
    return bw::fail(
        fmt::format("cannot use the storage root {}: {}", root.string(), std::strerror(errno)));
  }
  return check_and_tighten(fd.get(), root, "the storage root");
}

void make_owner_only(const fs::path& file) noexcept {
  // A link is left as it is: its target may lie anywhere.
  UniqueFd fd(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0) {
    chmod_descriptor(fd.get(), st.st_mode & 0700);
  }
}

}  // namespace bw::infra
