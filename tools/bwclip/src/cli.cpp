// bwclip: list, copy, pin, remove and clear history entries, watch for changes, and pause the
// recording.
#include "cli.hpp"

#include <fmt/format.h>

#include <charconv>
#include <future>
#include <iostream>
#include <mutex>
#include <vector>

#include "bw/client/clipboard_relay.hpp"
#include "bw/client/history.hpp"
#include "bw/client/recording.hpp"
#include "bw/infra/version.hpp"
#include "bw/protocol/codec.hpp"
#include "duration.hpp"
#include "preview.hpp"

namespace bw::tools {

namespace proto = bw::protocol;
namespace client = bw::client;
using Kind = Command::Kind;

namespace {

constexpr std::string_view kUsage =
    "Usage: bwclip COMMAND [ARGUMENTS]\n"
    "\n"
    "The clipboard history kept by brindlewharfd, from the command line.\n"
    "\n"
    "Commands:\n"
    "  list [--filter F] [--query Q] [--json]\n"
    "                 one entry per line: id, kind and a one-line preview, separated by tabs;\n"
    "                 a pinned entry's kind ends in \"*\". F is all (default), pinned, text,\n"
    "                 images or files; Q keeps the entries that contain every word of it.\n"
    "                 --json prints the entries as one JSON array instead.\n"
    "  copy ID        put the entry back on the clipboard\n"
    "  pin ID         keep the entry when the history is cleared\n"
    "  unpin ID       undo pin\n"
    "  remove ID      delete the entry\n"
    "  clear          delete every entry that is not pinned\n"
    "  watch          print one line per change of the history until the daemon ends the stream\n"
    "  pause [DURATION]\n"
    "                 stop recording: copies still work but the history keeps none of them,\n"
    "                 and the last one is not put back when its program closes. DURATION\n"
    "                 (30s, 15m, 2h, 1h30m; a bare number counts seconds) ends the pause by\n"
    "                 itself; without one it lasts until resume. It outlives a restart.\n"
    "  resume         record again\n"
    "  status         whether copies are recorded or paused (and until when), the clipboard\n"
    "                 watched and the number of entries\n"
    "  paste [ID]     put the entry on the clipboard and type the paste key into the focused\n"
    "                 window (Ctrl+V; Ctrl+Shift+V in terminals). Without ID, reads one line\n"
    "                 of list output from standard input, as a picker hands it back.\n"
    "\n"
    "Examples: bwclip list | fzf | bwclip paste\n"
    "          bwclip list | rofi -dmenu | bwclip paste\n"
    "\n"
    "Exit status: 0 done, 1 the daemon refused the request, 2 bad arguments,\n"
    "3 the daemon could not be reached, 4 no entry with that id, 5 the daemon has no\n"
    "clipboard, 6 nothing can type the paste key here, 7 the held keys were not released\n"
    "in time, 8 nothing was picked (an empty line).\n";

bw::Result<std::int64_t> parse_id(std::string_view text) {
  std::int64_t id = 0;
  const auto* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, id);
  if (text.empty() || error != std::errc() || at != end)
    return bw::fail(fmt::format("not an entry id: \"{}\"", text));
  return id;
}

// How a daemon failure text maps to an exit status.
int status_for(std::string_view failure) {
  if (failure.starts_with("daemon unavailable: ")) return kExitNoDaemon;
  if (failure.starts_with("no entry with id ")) return kExitUnknownId;
  if (failure.starts_with("the clipboard is not available")) return kExitNoClipboard;
  if (failure.starts_with("nothing can type")) return kExitCannotType;
  if (failure.starts_with("timed out waiting for the held keys")) return kExitKeysHeld;
  return kExitFailed;
}

int report(std::ostream& err, std::string_view failure) {
  const int status = status_for(failure);
  if (status == kExitNoDaemon) {
    err << "bwclip: the clipboard daemon is not running (" << failure << ")\n";
  } else {
    err << "bwclip: " << failure << "\n";
  }
  return status;
}

int finish(std::ostream& err, const bw::Status& status) {
  return status ? kExitOk : report(err, status.error());
}

std::string recording_text(const client::blocking::RecordingStatus& status) {
  if (status.recording) return "recording";
  if (!status.paused_until) return "paused until resumed";
  return "paused until " + local_iso_time(*status.paused_until);
}

// Prints the recording state after pause or resume, or the whole status.
int show(std::ostream& out, std::ostream& err, bw::Result<client::blocking::RecordingStatus> status,
         bool whole) {
  if (!status) return report(err, status.error());
  out << (whole ? "state: " : "") << recording_text(*status) << "\n";
  if (whole) {
    out << "port: " << status->port;
    if (!status->display.empty()) out << " (" << status->display << ")";
    out << "\nentries: " << status->entries << "\n";
  }
  out.flush();
  return kExitOk;
}

}  // namespace

std::string_view usage() noexcept {
  return kUsage;
}

bw::Result<std::optional<std::int64_t>> id_of_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::optional<std::int64_t>{};
  line.remove_prefix(start);
  auto id = parse_id(line.substr(0, line.find_first_of(" \t")));
  if (!id) return bw::fail(id.error());
  return std::optional<std::int64_t>{*id};
}

bw::Result<Command> parse_arguments(std::span<const std::string_view> args) {
  if (args.empty()) return bw::fail("no command given");
  Command command;
  const std::string_view name = args[0];
  auto rest = args.subspan(1);
  if (name == "-h" || name == "--help" || name == "help") {
    command.kind = Kind::Help;
    return command;
  }
  if (name == "--version") {
    command.kind = Kind::Version;
    return command;
  }
  if (name == "list") {
    command.kind = Kind::List;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const std::string_view option = rest[i];
      auto value = [&]() -> bw::Result<std::string_view> {
        if (i + 1 >= rest.size()) return bw::fail(fmt::format("{} needs a value", option));
        return rest[++i];
      };
      if (option == "--json") {
        command.json = true;
      } else if (option == "--filter" || option == "-f") {
        auto text = value();
        if (!text) return bw::fail(text.error());
        auto filter = proto::parse_filter(*text);
        if (!filter) {
          return bw::fail(
              fmt::format("unknown filter \"{}\" (use all, pinned, text, images or files)", *text));
        }
        command.filter = *filter;
      } else if (option == "--query" || option == "-q") {
        auto text = value();
        if (!text) return bw::fail(text.error());
        command.query = std::string(*text);
      } else {
        return bw::fail(fmt::format("unknown option for list: \"{}\"", option));
      }
    }
    return command;
  }
  const std::pair<std::string_view, Kind> with_id[] = {
      {"copy", Kind::Copy}, {"pin", Kind::Pin}, {"unpin", Kind::Unpin}, {"remove", Kind::Remove}};
  for (const auto& [word, kind] : with_id) {
    if (name != word) continue;
    if (rest.size() != 1) return bw::fail(fmt::format("{} takes one entry id", word));
    auto id = parse_id(rest[0]);
    if (!id) return bw::fail(id.error());
    command.kind = kind;
    command.id = *id;
    return command;
  }
  if (name == "paste") {
    if (rest.size() > 1) return bw::fail("paste takes at most one entry id");
    command.kind = Kind::Paste;
    command.id_from_input = rest.empty();
    if (rest.empty()) return command;
    auto id = parse_id(rest[0]);
    if (!id) return bw::fail(id.error());
    command.id = *id;
    return command;
  }
  if (name == "pause") {
    if (rest.size() > 1) return bw::fail("pause takes at most one duration");
    command.kind = Kind::Pause;
    if (rest.empty()) return command;
    auto seconds = parse_duration(rest[0]);
    if (!seconds) return bw::fail(seconds.error());
    command.pause_seconds = *seconds;
    return command;
  }
  const std::pair<std::string_view, Kind> bare[] = {{"clear", Kind::Clear},
                                                    {"watch", Kind::Watch},
                                                    {"resume", Kind::Resume},
                                                    {"status", Kind::Status}};
  for (const auto& [word, kind] : bare) {
    if (name != word) continue;
    if (!rest.empty()) return bw::fail(fmt::format("{} takes no arguments", name));
    command.kind = kind;
    return command;
  }
  return bw::fail(fmt::format("unknown command \"{}\"", name));
}

int run(const Command& command, std::ostream& out, std::ostream& err,
        client::HistoryConfig config) {
  return run(command, std::cin, out, err, config);
}

int run(const Command& command, std::istream& in, std::ostream& out, std::ostream& err,
        client::HistoryConfig config) {
  if (command.kind == Kind::Help) {
    out << kUsage;
    return kExitOk;
  }
  if (command.kind == Kind::Version) {
    out << "bwclip " << bw::infra::kProductVersion << "\n";
    return kExitOk;
  }
  client::Runtime runtime(1);
  switch (command.kind) {
    case Kind::List: {
      auto entries = client::blocking::list(runtime, command.filter, command.query, config);
      if (!entries) return report(err, entries.error());
      if (command.json) {
        std::string text;
        proto::append_entries_json(text, *entries);
        out << text << "\n";
      } else {
        for (const auto& entry : *entries) out << entry_line(entry) << "\n";
      }
      out.flush();
      return kExitOk;
    }
    case Kind::Copy:
      return finish(err, client::blocking::copy(runtime, command.id, config));
    case Kind::Pin:
      return finish(err, client::blocking::pin(runtime, command.id, true, config));
    case Kind::Unpin:
      return finish(err, client::blocking::pin(runtime, command.id, false, config));
    case Kind::Remove:
      return finish(err, client::blocking::remove(runtime, command.id, config));
    case Kind::Clear:
      return finish(err, client::blocking::clear(runtime, config));
    case Kind::Watch: {
      std::promise<bw::Status> ended;
      std::mutex output;
      client::subscribe_clipboard(
          runtime,
          [&](std::string_view reason) {
            std::lock_guard lock(output);
            out << reason << std::endl;  // flushed per line for pipes
          },
          [&](bw::Status status) { ended.set_value(std::move(status)); }, config.connect);
      return finish(err, ended.get_future().get());
    }
    case Kind::Pause:
      return show(out, err, client::blocking::pause(runtime, command.pause_seconds, config), false);
    case Kind::Resume:
      return show(out, err, client::blocking::resume(runtime, config), false);
    case Kind::Status:
      return show(out, err, client::blocking::recording_status(runtime, config), true);
    case Kind::Paste: {
      std::int64_t id = command.id;
      if (command.id_from_input) {
        std::string line;
        std::getline(in, line);
        auto picked = id_of_line(line);
        if (!picked) {
          err << "bwclip: " << picked.error() << "\n";
          return kExitUsage;
        }
        if (!*picked) {
          err << "bwclip: nothing was picked, so nothing was pasted\n";
          return kExitCancelled;
        }
        id = **picked;
      }
      return finish(err, client::blocking::paste(runtime, id, config));
    }
    case Kind::Help:
    case Kind::Version:
      break;
  }
  return kExitOk;
}

int main_entry(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto command = parse_arguments(args);
  if (!command) {
    std::cerr << "bwclip: " << command.error() << "\nTry \"bwclip --help\".\n";
    return kExitUsage;
  }
  // A missing daemon should not keep a script waiting long.
  client::HistoryConfig config;
  config.connect.timeout = std::chrono::seconds(2);
  return run(*command, std::cout, std::cerr, config);
}

}  // namespace bw::tools
