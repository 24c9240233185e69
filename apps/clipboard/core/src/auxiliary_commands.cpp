// The commands that need no daemon: pictures as data URLs, the instant-capture setting that
// only exists on other systems, and the page's own log lines.
#include "bw/app/image_data_url.hpp"
#include "bw/infra/log.hpp"
#include "commands.hpp"

namespace bw::app {

Result<std::string> get_instant_capture_command(CommandContext&, const Args&) {
  // The daemon captures every change as it happens here; there is nothing to switch.
  return std::string("false");
}

Result<std::string> set_instant_capture_command(CommandContext&, const Args& args) {
  if (auto enabled = args.boolean("enabled"); !enabled) return fail(std::move(enabled.error()));
  return std::string("null");
}

Result<std::string> image_data_url_command(CommandContext&, const Args& args) {
  auto image_path = args.string("imagePath");
  if (!image_path) return fail(std::move(image_path.error()));
  return image_data_url_json(*image_path);
}

Result<std::string> log_client_command(CommandContext&, const Args& args) {
  auto level = args.string("level");
  if (!level) return fail(std::move(level.error()));
  auto message = args.string("message");
  if (!message) return fail(std::move(message.error()));
  infra::log_line(*level, "ts", *message);
  return std::string("null");
}

}  // namespace bw::app
