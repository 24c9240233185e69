// The self-updater's entry: keeps a private copy under the storage root current and hands over to
// it. Without R/updater.json (a package or a build from source) it does nothing.
#include "bw/infra/updater.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "bw/infra/storage_root.hpp"
#include "updater/birth_time.hpp"
#include "updater/install.hpp"
#include "updater/process.hpp"
#include "updater/release.hpp"
#include "updater/settings.hpp"
#include "updater/version_service.hpp"

namespace bw::infra {
namespace {

void say(const std::string& text) {
  std::fputs(fmt::format("Updater: {}\n", text).c_str(), stderr);
}

// Whether `exe` is app_dir/<pointer>/..., compared as text and then component by component.
bool runs_from_active_copy(const std::optional<std::filesystem::path>& exe,
                           const std::filesystem::path& app_dir,
                           const std::optional<std::string>& pointer) {
  if (!exe || !pointer) return false;
  if (!exe->string().starts_with(app_dir.string())) return false;
  auto exe_part = exe->begin();
  for (const auto& part : app_dir) {
    if (part.empty()) continue;  // a trailing separator
    if (exe_part == exe->end() || *exe_part != part) return false;
    ++exe_part;
  }
  return exe_part != exe->end() && exe_part->string() == *pointer;
}

}  // namespace

bw::Result<UpdateOutcome> run_updater(const UpdaterConfig& config) {
  auto loaded = updater::load_settings();
  if (!loaded) return UpdateOutcome::Continue;
  if (!*loaded) return bw::fail(loaded->error());
  const updater::Settings& settings = **loaded;

  const auto dir = app_dir(config.app_name);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error)
    return bw::fail(fmt::format("failed to create app dir {}: {}", dir.string(), error.message()));

  std::optional<std::string> remote;
  if (auto version = updater::fetch_remote_version(settings, config.app_name)) {
    remote = std::move(*version);
  } else {
    say(fmt::format("failed to check remote version: {}", version.error()));
  }
  const auto pointer = updater::read_current_pointer(dir);
  // The running executable's path is resolved by the system; so must the folder it is compared
  // with be, or a data root reached through a link would hand over to itself for ever.
  const auto resolved_dir = std::filesystem::weakly_canonical(dir, error);
  const bool from_active_copy =
      runs_from_active_copy(updater::running_executable(), error ? dir : resolved_dir, pointer);
  std::optional<std::filesystem::path> active_exe;
  if (pointer) {
    auto exe = updater::installed_exe_path(dir, *pointer, config.exe_stem);
    if (std::filesystem::exists(exe, error)) active_exe = std::move(exe);
  }

  // An older build (a known-vulnerable one included) or a version refused a short while ago is
  // never installed, so it is not downloaded either.
  const auto refusal = [&] {
    return updater::refusal(dir, config.version, *remote, settings.limits.refused_retry);
  };
  if (remote && *remote != config.version) {
    const auto created = active_exe ? updater::creation_time(*active_exe) : std::nullopt;
    const auto now = std::chrono::system_clock::now();
    if (created && (*created > now || now - *created < settings.limits.fresh_install)) {
      say(fmt::format("version mismatch ({} vs {}) but exe created < {}s ago, skipping",
                      config.version, *remote, settings.limits.fresh_install.count()));
    } else if (auto refused = refusal()) {
      say(*refused);
      remote.reset();
    } else {
      say(fmt::format("updating from {} to {}", config.version, *remote));
      return updater::install_update(config, settings, dir, *remote);
    }
  }
  if (from_active_copy) return UpdateOutcome::Continue;
  if (active_exe) {
    updater::kill_other_instances(config.exe_stem);
    if (auto launched = updater::launch_detached(*active_exe); !launched) {
      return bw::fail(launched.error());
    }
    return UpdateOutcome::LaunchedInstalled;
  }
  if (!remote) return bw::fail("No local version available");
  if (auto refused = refusal()) {
    say(*refused);
    return bw::fail("No local version available");
  }
  say("bootstrapping initial install to app data");
  return updater::install_update(config, settings, dir, *remote);
}

}  // namespace bw::infra
