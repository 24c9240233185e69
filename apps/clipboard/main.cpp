// Clipboard: updater first, then logging, then the application and its event loop.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "bw/app/app.hpp"
#include "bw/host/web_processes.hpp"
#include "bw/infra/log.hpp"
#include "bw/infra/updater.hpp"
#include "run_app.hpp"

int main(int argc, char** argv) {
  bw::host::prepare_web_processes();
  using bw::app::kAppName;
  using bw::app::kVersion;
  const auto outcome =
      bw::infra::run_updater({std::string(kAppName), std::string(kAppName), std::string(kVersion)});
  if (!outcome) {
    std::fputs(fmt::format("Updater: {}\n", outcome.error()).c_str(), stderr);
  } else if (*outcome != bw::infra::UpdateOutcome::Continue) {
    return 0;
  }
  bw::infra::init_logging(kAppName);
  bw::infra::log_info("rs", fmt::format("version {}", kVersion));
  return bw::clipboard::run_app(argc, argv);
}
