// Install, pointer and prune.
#include "updater/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bw/infra/storage_root.hpp"
#include "updater/download.hpp"
#include "updater/fs_util.hpp"
#include "updater/minisign.hpp"
#include "updater/process.hpp"
#include "updater/unpack.hpp"

namespace bw::infra::updater {
namespace {

// The companion app of the suite keeps the same layout under R/Client.
constexpr const char* kCompanionApp = "Client";
constexpr const char* kCompanionExe = "Brindlewharf";

bw::Status check_signature(const Settings& settings, const std::string& address,
                           const std::filesystem::path& archive) {
  auto key = parse_public_key(settings.public_key);
  if (!key) return bw::fail(key.error());
  auto signature = download_signature(settings, address);
  if (!signature) return bw::fail(signature.error());
  return verify_file(archive, *signature, *key);
}

}  // namespace

std::optional<std::string> read_current_pointer(const std::filesystem::path& app_dir) {
  std::ifstream in(app_dir / "current", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string id = text.str();
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = id.find_first_not_of(kBlank);
  if (first == std::string::npos) return std::string();
  return id.substr(first, id.find_last_not_of(kBlank) - first + 1);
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
                                         const std::filesystem::path& app_dir) {
  const auto address = archive_address(settings, config.app_name, config.exe_stem);
  auto archive = download_update(settings, address);
  if (!archive) return bw::fail(archive.error());
  // Nothing of an archive whose signature does not hold is unpacked or kept.
  if (auto signature = check_signature(settings, address, *archive); !signature) {
    std::error_code ignored;
    std::filesystem::remove(*archive, ignored);
    return bw::fail(fmt::format("signature check failed for {}: {}", address, signature.error()));
  }
  auto folder = extract_update(*archive, app_dir);
  if (!folder) return bw::fail(folder.error());
  const auto exe = *folder / config.exe_stem;
  // ZIP entries are unpacked without their attributes; the program alone becomes runnable.
  ::chmod(exe.c_str(), 0700);
  kill_other_instances(config.exe_stem);
  if (auto launched = launch_detached(exe); !launched) return bw::fail(launched.error());

  if (config.app_name != kCompanionApp) {
    const auto companion_dir = storage_root() / kCompanionApp;
    if (auto id = read_current_pointer(companion_dir); id && !id->empty()) {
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
