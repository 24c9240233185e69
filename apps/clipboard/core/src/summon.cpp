// The summon shortcut and the summon action.
#include "bw/app/summon.hpp"

#include <fmt/format.h>

#include <string>

#include "bw/app/settings.hpp"
#include "bw/infra/accelerator.hpp"
#include "bw/infra/log.hpp"

namespace bw::app {

Status register_shortcut(Host& host, std::string_view accelerator) {
  // A failure to release is not fatal: the registration below replaces what it can.
  (void)host.unregister_all_shortcuts();
  const std::string normalized = infra::normalize_accelerator(accelerator);
  if (auto parsed = host.check_shortcut(normalized); !parsed)
    return fail(fmt::format("invalid shortcut: {}", parsed.error()));
  Host* const target = &host;
  auto registered = host.register_shortcut(
      normalized, [target](ShortcutState state) { on_summon_shortcut(*target, state); });
  if (!registered)
    return fail(
        fmt::format("could not register shortcut '{}': {}", accelerator, registered.error()));
  return {};
}

void on_summon_shortcut(Host& host, ShortcutState state) {
  if (state == ShortcutState::Released) return;
  infra::log_info("rs", "summon hotkey pressed");
  summon_window(host);
}

void summon_window(Host& host) {
  if (!host.has_main_window()) return;
  // Every step runs even when an earlier one failed: a window that cannot be centred should
  // still come to the front.
  (void)host.unminimize_main();
  (void)host.show_main();
  if (host.take_first_summon()) (void)host.center_main();
  (void)host.focus_main();
  host.emit(infra::kSummonedEvent, "null");
}

void register_startup_shortcut(Host& host) {
  const Settings settings = load_settings();
  if (auto registered = register_shortcut(host, settings.shortcut)) {
    infra::log_info("rs", fmt::format("shortcut registered: {}", settings.shortcut));
  } else {
    infra::report_error(host, fmt::format("Shortcut '{}' could not be registered: {}",
                                          settings.shortcut, registered.error()));
  }
}

}  // namespace bw::app
