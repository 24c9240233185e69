// Clipboard: updater first, then logging; a second start then hands over to the running copy,
// and only the first loads the window program with its toolkit and web engine.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "application_id.hpp"
#include "bw/app/app.hpp"
#include "bw/host/web_processes.hpp"
#include "bw/infra/log.hpp"
#include "bw/infra/updater.hpp"
#include "hand_over.hpp"
#include "window_program.hpp"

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
  // Mapping the toolkit, the web engine and the libraries they bring costs a tenth of a second
  // before the window program could even ask the bus, and a second start needs none of them.
  if (auto status =
          bw::clipboard::hand_over_to_running_copy(bw::clipboard::kApplicationId, argc, argv))
    return *status;
  return bw::clipboard::run_window_program(argc, argv);
}
