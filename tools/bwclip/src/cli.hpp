// bwclip's command line: parsing the arguments and running one command against the daemon.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "bw/client/config.hpp"
#include "bw/infra/result.hpp"
#include "bw/protocol/messages.hpp"

namespace bw::tools {

// Exit statuses, for scripts.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,       // the daemon refused or failed the request
  kExitUsage = 2,        // bad arguments
  kExitNoDaemon = 3,     // the daemon could not be reached
  kExitUnknownId = 4,    // no entry with that id
  kExitNoClipboard = 5,  // the daemon has no clipboard (no display)
  kExitCannotType = 6,   // nothing can type the paste key here
  kExitKeysHeld = 7,     // the user's modifiers stayed held, so nothing was typed
  kExitCancelled = 8,    // paste read an empty line: the picker was cancelled
};

struct Command {
  enum class Kind {
    List,
    Copy,
    Pin,
    Unpin,
    Remove,
    Clear,
    Watch,
    Pause,
    Resume,
    Status,
    Paste,
    Help,
    Version
  };
  Kind kind = Kind::Help;
  bw::protocol::ClipboardFilter filter = bw::protocol::ClipboardFilter::All;
  std::string query;
  bool json = false;
  std::int64_t id = 0;
  bool id_from_input = false;  // paste: the id is the first field of a line on standard input
  std::optional<std::uint32_t> pause_seconds;  // none: until resumed
};

// The arguments after the program name. Fails with a message for the user. Pure.
bw::Result<Command> parse_arguments(std::span<const std::string_view> args);

// Runs the command, writing results to `out` and messages to `err`; gives the exit status.
// Blocks until the daemon has answered (or, for "watch", until the stream ends). Main thread.
int run(const Command& command, std::ostream& out, std::ostream& err,
        bw::client::HistoryConfig config = {});
// The same with `in` as standard input (paste without an id reads it).
int run(const Command& command, std::istream& in, std::ostream& out, std::ostream& err,
        bw::client::HistoryConfig config = {});

// The entry id of a line of "list" output (what a picker hands back): its first field; none for
// an empty line. Fails for a line that does not start with an id. Pure.
bw::Result<std::optional<std::int64_t>> id_of_line(std::string_view line);

// The whole program.
int main_entry(int argc, char** argv);

std::string_view usage() noexcept;

}  // namespace bw::tools
