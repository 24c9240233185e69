// This build is installed by its package or built from source and never replaces itself.
#include "bw/infra/updater.hpp"

#include <system_error>

#include "bw/infra/path.hpp"

namespace bw::infra {

bw::Result<UpdateOutcome> run_updater(const UpdaterConfig& /*config*/) {
  std::error_code error;
  if (std::filesystem::exists(storage_root() / "updater.json", error)) {
    return bw::fail("updates are not supported by this build");
  }
  return UpdateOutcome::Continue;
}

}  // namespace bw::infra
