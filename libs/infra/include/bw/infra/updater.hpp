// The self-updater's entry: keeps a private, signed copy of the program under the storage root
// current and says whether to go on starting this process.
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

// Without R/updater.json answers Continue and touches nothing else (a package or a build from
// source never replaces itself). With it: asks the version service, installs the published,
// minisign-signed archive into R/<app>/<install id> when the versions differ (or no copy is
// installed), ends the other instances and starts the installed copy. Updated or
// LaunchedInstalled: end with status 0. A failure's text is printed after "Updater: " by the
// caller, who then goes on. Progress lines go to standard error. Main thread, before logging.
bw::Result<UpdateOutcome> run_updater(const UpdaterConfig& config);

}  // namespace bw::infra
