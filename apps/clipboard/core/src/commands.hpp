// The operations behind the page's commands, each taking its decoded arguments from Args and
// answering JSON text (or a failure text).
#pragma once

#include <memory>
#include <string>

#include "answer.hpp"
#include "args.hpp"
#include "bw/app/host.hpp"
#include "bw/client/runtime.hpp"

namespace bw::app {

struct CommandContext {
  std::shared_ptr<Host> host;
  client::Runtime& runtime;
};

// Synchronous commands: main thread; they run to their end and return the answer.
Result<std::string> get_shortcut_command(CommandContext& context, const Args& args);
Result<std::string> set_shortcut_command(CommandContext& context, const Args& args);
Result<std::string> get_shortcut_status_command(CommandContext& context, const Args& args);
Result<std::string> get_instant_capture_command(CommandContext& context, const Args& args);
Result<std::string> set_instant_capture_command(CommandContext& context, const Args& args);
Result<std::string> image_data_url_command(CommandContext& context, const Args& args);
Result<std::string> log_client_command(CommandContext& context, const Args& args);

// History commands: called on the main thread, they decode their arguments there (answering at
// once when that fails) and hand the request to the runtime; `answer` is called from a pool
// thread when the daemon has answered.
void list_clipboard_command(CommandContext& context, const Args& args, Answer answer);
void copy_entry_command(CommandContext& context, const Args& args, Answer answer);
void copy_many_command(CommandContext& context, const Args& args, Answer answer);
void pin_entry_command(CommandContext& context, const Args& args, Answer answer);
void remove_entry_command(CommandContext& context, const Args& args, Answer answer);
void clear_history_command(CommandContext& context, const Args& args, Answer answer);

}  // namespace bw::app
