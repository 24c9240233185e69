// The self-updater's entry: this build never updates itself and only says whether to go on.
#pragma once

#include <string>

#include "bw/infra/result.hpp"

namespace bw::infra {

struct UpdaterConfig {
  std::string app_name;  // the app's folder under the storage root, e.g. "Clipboard"
  std::string exe_stem;  // the executable's file name, e.g. "Clipboard"
  std::string version;   // the version compiled into this build, e.g. "2.0.7"
};

enum class UpdateOutcome {
  Continue,           // go on starting the program
  LaunchedInstalled,  // another copy was started in place of this one: end with status 0
  Updated,            // a new copy was installed and started: end with status 0
};

// Without R/updater.json answers Continue and touches nothing else; with it, fails with
// "updates are not supported by this build" (the caller prints it after "Updater: " and goes on).
// Main thread, before logging starts.
bw::Result<UpdateOutcome> run_updater(const UpdaterConfig& config);

}  // namespace bw::infra
