// bwclip's command line: parsing the arguments and running one command against the daemon.
#pragma once

#include <cstdint>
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
  kExitFailed = 1,     // the daemon refused or failed the request
  kExitUsage = 2,      // bad arguments
  kExitNoDaemon = 3,   // the daemon could not be reached
  kExitUnknownId = 4,  // no entry with that id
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
    Help,
    Version
  };
  Kind kind = Kind::Help;
  bw::protocol::ClipboardFilter filter = bw::protocol::ClipboardFilter::All;
  std::string query;
  bool json = false;
  std::int64_t id = 0;
  std::optional<std::uint32_t> pause_seconds;  // none: until resumed
};

// The arguments after the program name. Fails with a message for the user. Pure.
bw::Result<Command> parse_arguments(std::span<const std::string_view> args);

// Runs the command, writing results to `out` and messages to `err`; gives the exit status.
// Blocks until the daemon has answered (or, for "watch", until the stream ends). Main thread.
int run(const Command& command, std::ostream& out, std::ostream& err,
        bw::client::HistoryConfig config = {});

// The whole program.
int main_entry(int argc, char** argv);

std::string_view usage() noexcept;

}  // namespace bw::tools
