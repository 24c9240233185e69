// Install, pointer and prune.
#include "updater/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bw/infra/storage_root.hpp"
#include "updater/download.hpp"
#include "updater/fs_util.hpp"
#include "updater/minisign.hpp"
#include "updater/process.hpp"
#include "updater/release.hpp"
#include "updater/unpack.hpp"

namespace bw::infra::updater {
namespace {

// The companion app of the suite keeps the same layout under R/Client.
constexpr const char* kCompanionApp = "Client";
constexpr const char* kCompanionExe = "Brindlewharf";

// A pointer is an id and a few blanks; a longer file is no pointer.
constexpr std::size_t kPointerMax = 256;

// Whether the archive is what the service announced, signed by the operator's key. A signature
// that was fetched and does not hold (another key, other bytes, another program, version or
// archive) refuses that version until the refusal's time has passed.
bw::Status check_signature(const UpdaterConfig& config, const Settings& settings,
                           const std::filesystem::path& app_dir, const std::string& version,
                           const std::string& address, int archive) {
  auto key = parse_public_key(settings.public_key);
  if (!key) return bw::fail(key.error());
  auto signature = download_signature(settings, address);
  if (!signature) return bw::fail(signature.error());
  auto comment = verify_file(archive, *signature, *key);
  const auto expected =
      release_comment(config.app_name, version, archive_file_name(config.exe_stem));
  if (comment && *comment == expected) return {};
  remember_refused(app_dir, version);
  if (!comment) return bw::fail(comment.error());
  return bw::fail(fmt::format("signed as \"{}\", not as \"{}\"", *comment, expected));
}

}  // namespace

std::optional<std::string> read_current_pointer(const std::filesystem::path& app_dir) {
  const auto content = read_bounded(app_dir / "current", kPointerMax);
  if (!content || !content->whole) return std::nullopt;
  const auto id = trim_blanks(content->text);
  if (!is_install_id(id)) return std::nullopt;
  return std::string(id);
}

bw::Status write_current_pointer(const std::filesystem::path& app_dir, const std::string& id) {
  const auto path = app_dir / "current";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return bw::fail(
        fmt::format("failed to write current pointer {}: {}", path.string(), std::strerror(errno)));
  }
  auto written = write_all(fd, id);
  ::close(fd);
  if (!written) {
    return bw::fail(
        fmt::format("failed to write current pointer {}: {}", path.string(), written.error()));
  }
  return {};
}

std::filesystem::path installed_exe_path(const std::filesystem::path& app_dir,
                                         const std::string& id, const std::string& exe_stem) {
  return app_dir / id / exe_stem;
}

void prune_old_installs(const std::filesystem::path& app_dir, const std::string& keep) {
  std::error_code error;
  std::filesystem::directory_iterator it(app_dir, error);
  if (error) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::string name = it->path().filename().string();
    if (name.size() != 36 || name.find('-') == std::string::npos || name == keep) continue;
    std::error_code ignored;
    if (!std::filesystem::is_directory(it->path(), ignored)) continue;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

bw::Result<UpdateOutcome> install_update(const UpdaterConfig& config, const Settings& settings,
                                         const std::filesystem::path& app_dir,
                                         const std::string& version) {
  const auto address = archive_address(settings, config.app_name, config.exe_stem);
  // Deleted already: the descriptor closes on every way out, and nothing of the download stays.
  auto archive = download_update(settings, address);
  if (!archive) return bw::fail(archive.error());
  // Nothing of an archive whose signature does not hold is unpacked.
  if (auto signature =
          check_signature(config, settings, app_dir, version, address, archive->file.get());
      !signature) {
    return bw::fail(fmt::format("signature check failed for {}: {}", address, signature.error()));
  }
  auto folder = extract_update(archive->file.get(), archive->path, app_dir);
  if (!folder) return bw::fail(folder.error());
  forget_refused(app_dir);
  const auto exe = *folder / config.exe_stem;
  // ZIP entries are unpacked without their attributes; the program alone becomes runnable.
  ::chmod(exe.c_str(), 0700);
  kill_other_instances(config.exe_stem);
  if (auto launched = launch_detached(exe); !launched) return bw::fail(launched.error());

  if (config.app_name != kCompanionApp) {
    const auto companion_dir = storage_root() / kCompanionApp;
    if (auto id = read_current_pointer(companion_dir)) {
      const auto companion = installed_exe_path(companion_dir, *id, kCompanionExe);
      std::error_code ignored;
      if (std::filesystem::exists(companion, ignored)) {
        if (auto launched = launch_detached(companion); !launched) {
          std::fputs(fmt::format("Updater: couldn't launch the client after an update: {}\n",
                                 launched.error())
                         .c_str(),
                     stderr);
        }
      }
    }
  }
  return UpdateOutcome::Updated;
}

}  // namespace bw::infra::updater
