// The set-up step that runs once the window exists, and the second start's hand-over.
#include "bw/app/app.hpp"

#include <filesystem>
#include <system_error>

#include "bw/app/summon.hpp"
#include "bw/client/clipboard_relay.hpp"
#include "bw/client/lease_keeper.hpp"
#include "bw/infra/crash_reporter.hpp"
#include "bw/infra/log.hpp"
#include "bw/infra/private_files.hpp"
#include "bw/infra/shell_integration.hpp"
#include "bw/infra/storage_root.hpp"

namespace bw::app {
namespace {

// Creates R/Clipboard with any missing parents, owner-only as everything under the storage root:
// the daemon keeps the history here. A refused root or folder (another user's, a link) is
// logged and left as it is; the lease keeper then neither connects nor starts anything there.
void ensure_app_folder() {
  bw::Status usable = infra::ensure_storage_root();
  if (usable) usable = infra::ensure_private_dir(infra::app_dir(kAppName));
  if (!usable) infra::log_error("rs", usable.error());
}

// Starts the lease keeper and the relay on `runtime`, then registers the stored summon shortcut.
void start_services(std::shared_ptr<Host> host, client::Runtime& runtime) {
  client::start_lease_keeper(runtime, std::string(kAppName));
  client::start_clipboard_relay(runtime, host);
  register_startup_shortcut(*host);
}

}  // namespace

void setup_app(std::shared_ptr<Host> host, client::Runtime& runtime,
               std::span<const std::uint8_t> icon_png) {
  // Installs the crash reporter first, then points the desktop and menu entries at this copy.
  infra::setup_shell_integration(kAppName, host, icon_png);
  ensure_app_folder();
  // A window without its icon is still a working window.
  if (!icon_png.empty() && host->has_main_window()) (void)host->set_main_icon(icon_png);
  start_services(std::move(host), runtime);
}

void on_second_instance(Host& host) {
  summon_window(host);
}

}  // namespace bw::app
