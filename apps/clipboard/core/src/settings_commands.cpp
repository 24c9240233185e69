// get_shortcut, set_shortcut and get_shortcut_status.
#include <nlohmann/json.hpp>

#include "bw/app/settings.hpp"
#include "bw/app/summon.hpp"
#include "commands.hpp"

namespace bw::app {

Result<std::string> get_shortcut_command(CommandContext&, const Args&) {
  return nlohmann::json(load_settings().shortcut)
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> set_shortcut_command(CommandContext& context, const Args& args) {
  auto accelerator = args.string("accelerator");
  if (!accelerator) return fail(std::move(accelerator.error()));
  // The new combination must work before it is stored: a failed one leaves the file as it was.
  if (auto registered = register_shortcut(*context.host, *accelerator); !registered)
    return fail(std::move(registered.error()));
  Settings settings = load_settings();
  // Stored as the recorder wrote it; only registration uses the normalised form.
  settings.shortcut = std::move(*accelerator);
  if (auto saved = save_settings(settings); !saved) return fail(std::move(saved.error()));
  return std::string("null");
}

// Whether the registered combination fires over every program: false on a desktop that gives
// programs no global shortcut, where the settings view tells the user to bind a desktop shortcut
// that runs Clipboard instead.
Result<std::string> get_shortcut_status_command(CommandContext& context, const Args&) {
  return nlohmann::json{{"system_wide", context.host->shortcut_system_wide()}}.dump();
}

}  // namespace bw::app
