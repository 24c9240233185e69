// The dispatcher: the page's command names mapped to their operations, with the rule of where
// each runs and how its failures travel back.
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <exception>
#include <span>
#include <string_view>
#include <variant>

#include "bw/app/app.hpp"
#include "bw/infra/crash_reporter.hpp"
#include "commands.hpp"

namespace bw::app {
namespace {

using SyncCommand = Result<std::string> (*)(CommandContext&, const Args&);
using AsyncCommand = void (*)(CommandContext&, const Args&, Answer);

struct Command {
  std::string_view name;
  std::variant<SyncCommand, AsyncCommand> run;
};

constexpr auto kCommands = std::to_array<Command>({
    {"list_clipboard", &list_clipboard_command},
    {"copy_entry", &copy_entry_command},
    {"copy_many", &copy_many_command},
    {"pin_entry", &pin_entry_command},
    {"remove_entry", &remove_entry_command},
    {"clear_history", &clear_history_command},
    {"get_shortcut", &get_shortcut_command},
    {"set_shortcut", &set_shortcut_command},
    {"get_shortcut_status", &get_shortcut_status_command},
    {"get_instant_capture", &get_instant_capture_command},
    {"set_instant_capture", &set_instant_capture_command},
    {"image_data_url", &image_data_url_command},
    {"log_client", &log_client_command},
});

// A second entry of the same name would never be reached.
constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[i].name == kCommands[j].name) return false;
    }
  }
  return true;
}
static_assert(names_are_unique(), "two commands share a name");

constexpr auto kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

// The text a call gets when its operation threw: the panic hook has the details.
std::string panic_text(std::string_view command, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return fmt::format("command {} failed: {}", command, thrown.what());
  } catch (...) {
    return fmt::format("command {} failed: panic", command);
  }
}

class CommandTable final : public CommandHandler {
 public:
  CommandTable(std::shared_ptr<Host> host, client::Runtime& runtime)
      : context_{std::move(host), runtime} {}

  void handle(std::string_view name, std::string_view args_json, Reply reply) override {
    Answer answer{std::string(name), std::move(reply)};
    const Command* command = find(name);
    if (command == nullptr) return answer(fail(fmt::format("Command {} not found", name)));
    try {
      const Args args{name, args_json};
      if (const auto* sync = std::get_if<SyncCommand>(&command->run)) {
        answer((*sync)(context_, args));
      } else {
        std::get<AsyncCommand>(command->run)(context_, args, answer);
      }
    } catch (...) {
      const auto error = std::current_exception();
      infra::report_panic(error);
      answer(fail(panic_text(name, error)));
    }
  }

 private:
  static const Command* find(std::string_view name) noexcept {
    for (const auto& command : kCommands) {
      if (command.name == name) return &command;
    }
    return nullptr;
  }

  CommandContext context_;
};

}  // namespace

std::span<const std::string_view> command_names() noexcept {
  return kCommandNames;
}

std::unique_ptr<CommandHandler> make_command_table(std::shared_ptr<Host> host,
                                                   client::Runtime& runtime) {
  return std::make_unique<CommandTable>(std::move(host), runtime);
}

}  // namespace bw::app
