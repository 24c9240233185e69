// libarchive's ZIP reader behind the install step; entries land as regular files only.
#include "updater/unpack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "updater/archive_library.hpp"
#include "updater/fs_util.hpp"
#include "updater/install.hpp"

namespace bw::infra::updater {
namespace {

struct ArchiveDeleter {
  const ArchiveLibrary* lib;
  void operator()(archive* reader) const { lib->archive_read_free(reader); }
};

std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The safe name's components with "." dropped and ".." taken back. Nothing is a link below a
// fresh install folder, so this is where the entry lands.
std::vector<std::string> resolved(std::string_view name) {
  std::vector<std::string> out;
  for (auto& part : components(name)) {
    if (part == ".") continue;
    if (part == "..") {
      out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  return out;
}

// Opens (creating where missing) the folders from `base` down, never through a link.
bw::Result<UniqueFd> open_folders(int base, const std::vector<std::string>& parts,
                                  std::size_t count, const std::filesystem::path& shown) {
  UniqueFd current(::dup(base));
  for (std::size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    if (::mkdirat(current.get(), part, 0700) != 0 && errno != EEXIST) {
      return bw::fail(
          fmt::format("failed to create dir {}: {}", shown.string(), std::strerror(errno)));
    }
    UniqueFd next(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      return bw::fail(
          fmt::format("failed to create dir {}: {}", shown.string(), std::strerror(errno)));
    }
    current = std::move(next);
  }
  return current;
}

bw::Status write_entry(const ArchiveLibrary& lib, archive* reader, int target_fd,
                       const std::vector<std::string>& parts, const std::filesystem::path& output) {
  auto parent = open_folders(target_fd, parts, parts.size() - 1, output.parent_path());
  if (!parent) return bw::fail(parent.error());
  // Owner-only; the executable bit is given to the program alone after unpacking.
  UniqueFd file(::openat(parent->get(), parts.back().c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    return bw::fail(
        fmt::format("failed to create file {}: {}", output.string(), std::strerror(errno)));
  }
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const la_ssize_t n = lib.archive_read_data(reader, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      return bw::fail(fmt::format("failed to write file {}: {}", output.string(),
                                  lib.archive_error_string(reader)));
    }
    if (auto written = write_all(file.get(), {chunk.data(), static_cast<std::size_t>(n)});
        !written) {
      return bw::fail(fmt::format("failed to write file {}: {}", output.string(), written.error()));
    }
  }
  return {};
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive prefix such as C:
  int depth = 0;
  for (const auto& part : components(name)) {
    if (part == ".") continue;
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

bw::Result<std::filesystem::path> extract_update(int archive_fd,
                                                 const std::filesystem::path& archive_path,
                                                 const std::filesystem::path& app_dir) {
  // Before anything is made, so that a missing library leaves no empty install folder behind.
  auto library = archive_library();
  if (!library) {
    return bw::fail(
        fmt::format("failed to read zip archive {}: {}", archive_path.string(), library.error()));
  }
  const ArchiveLibrary& lib = **library;
  const auto id = new_install_id();
  const auto target = app_dir / id;
  std::error_code error;
  std::filesystem::create_directories(target, error);
  if (error)
    return bw::fail(
        fmt::format("failed to create app dir {}: {}", target.string(), error.message()));
  ::chmod(target.c_str(), 0700);
  UniqueFd target_fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (target_fd.get() < 0) {
    return bw::fail(
        fmt::format("failed to create app dir {}: {}", target.string(), std::strerror(errno)));
  }

  // The very bytes whose signature was checked: the descriptor the download wrote and the check
  // read, never the file's name again.
  if (::lseek(archive_fd, 0, SEEK_SET) != 0) {
    return bw::fail(fmt::format("failed to open downloaded zip {}: {}", archive_path.string(),
                                std::strerror(errno)));
  }
  std::unique_ptr<archive, ArchiveDeleter> reader(lib.archive_read_new(), {&lib});
  lib.archive_read_support_format_zip_seekable(reader.get());
  if (lib.archive_read_open_fd(reader.get(), archive_fd, 1 << 16) != ARCHIVE_OK) {
    return bw::fail(fmt::format("failed to read zip archive {}: {}", archive_path.string(),
                                lib.archive_error_string(reader.get())));
  }

  for (std::size_t index = 0;; ++index) {
    archive_entry* entry = nullptr;
    const int status = lib.archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return bw::fail(fmt::format("failed to read zip entry {} in {}: {}", index,
                                  archive_path.string(), lib.archive_error_string(reader.get())));
    }
    const char* raw = lib.archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    if (!is_safe_entry_name(name)) {
      std::fputs(fmt::format("Updater: skipping unsafe zip entry {}\n", name).c_str(), stderr);
      continue;
    }
    const auto type = lib.archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
      // A link in an update could point anywhere on the disk: it never becomes one.
      std::fputs(fmt::format("Updater: skipping link zip entry {}\n", name).c_str(), stderr);
      continue;
    }
    const auto parts = resolved(name);
    const auto output = target / name;
    const bool is_folder = type == AE_IFDIR || name.ends_with('/') || name.ends_with('\\');
    if (is_folder || parts.empty()) {
      if (auto folder = open_folders(target_fd.get(), parts, parts.size(), output); !folder) {
        return bw::fail(folder.error());
      }
      continue;
    }
    if (auto written = write_entry(lib, reader.get(), target_fd.get(), parts, output); !written) {
      return bw::fail(written.error());
    }
  }

  if (auto pointer = write_current_pointer(app_dir, id); !pointer) return bw::fail(pointer.error());
  prune_old_installs(app_dir, id);
  return target;
}

}  // namespace bw::infra::updater
