// brindlewharfd: watches the clipboard, keeps the history and serves it on a Unix socket.
// `brindlewharfd serve` runs until SIGTERM or SIGINT; a second one for the same storage root
// finds the first and ends with status 0.
#include <fmt/format.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bw/daemon/allocator.hpp"
#include "bw/daemon/change_feed.hpp"
#include "bw/daemon/history_service.hpp"
#include "bw/daemon/instance.hpp"
#include "bw/daemon/picture_decoder.hpp"
#include "bw/daemon/server.hpp"
#include "bw/daemon/store.hpp"
#include "bw/daemon/thumbnailer.hpp"
#include "bw/infra/crash_reporter.hpp"
#include "bw/infra/log.hpp"
#include "bw/infra/private_files.hpp"
#include "bw/infra/storage_root.hpp"
#include "clipboard_ports.hpp"
#include "listen_socket.hpp"
#include "options.hpp"
#include "repeating_task.hpp"
#include "test_clipboard_port.hpp"

namespace {

using namespace bw::daemon;
namespace fs = std::filesystem;
namespace infra = bw::infra;

int fatal(std::string_view message) {
  infra::log_error("rs", message);
  std::fprintf(stderr, "brindlewharfd: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

bw::Result<DesktopClipboard> open_clipboard(const DaemonOptions& options, PortInUse& in_use) {
  if (options.test_clipboard) {
    in_use = {"test", options.test_clipboard->string()};
    return DesktopClipboard{make_test_clipboard_port(*options.test_clipboard), true};
  }
  return open_desktop_clipboard(
      {options.ignore_programs, options.watch_primary, options.paste_keys}, &in_use);
}

int serve(std::span<char*> args) {
  const fs::path root = infra::storage_root();
  // The root holds the socket and the history: owner-only, never another user's folder.
  if (auto s = infra::ensure_storage_root(); !s) {
    std::fprintf(stderr, "brindlewharfd: %s\n", s.error().c_str());
    return 1;
  }
  tune_allocator();
  // Itself, even once an update has replaced the file it started from.
  set_decoder_program("/proc/self/exe");
  infra::init_logging("brindlewharfd");
  infra::install_crash_reporter(nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Settings file first, then the command line over it.
  DaemonOptions options;
  const fs::path app = infra::app_dir("Clipboard");
  // Read once, at start: a changed file counts from the next start.
  for (const auto& note : read_settings_file(app / "daemon.json", options))
    infra::log_line("warn", "rs", note);
  if (auto s = parse_serve_arguments(args, options); !s) return fatal(s.error());
  // Taken before anything else can fail, so a mismatched unit is named in the log at once.
  auto handed_over = handed_over_socket(infra::daemon_socket_path());
  if (!handed_over) return fatal(handed_over.error());

  auto lock = InstanceLock::try_acquire(root / "brindlewharfd.lock");
  if (!lock) return fatal(lock.error());
  if (!*lock) {
    const auto socket = infra::daemon_socket_path();
    if (auto version = ping_daemon(socket, std::chrono::seconds(2))) {
      infra::log_info("rs", fmt::format("another brindlewharfd (version {}) already serves {}",
                                        *version, root.string()));
    } else {
      infra::log_info("rs", fmt::format("another brindlewharfd holds the lock of {} ({})",
                                        root.string(), version.error()));
    }
    return 0;
  }

  StoreConfig store_config;
  store_config.database = app / "history.sqlite3";
  store_config.images_dir = app / "images";
  store_config.history_limit = options.history_limit;
  store_config.list_limit = options.list_limit;
  auto store = Store::open(store_config);
  if (!store) return fatal(store.error());

  Thumbnailer thumbnailer;
  if (auto missing = (*store)->pictures_without_thumbnail()) {
    for (auto& picture : *missing) thumbnailer.enqueue(std::move(picture));
  }
  ChangeFeed feed;
  HistoryService history(**store, feed, thumbnailer, nullptr);
  // Taken up before the port starts, so that no copy slips into a paused history.
  RecordingGate gate(app / "recording.json");
  history.set_gate(&gate);

  std::unique_ptr<ClipboardPort> port;
  PortInUse in_use;
  if (auto opened = open_clipboard(options, in_use)) {
    port = std::move(opened->port);
    history.set_clear_rules(
        {.forget_cleared_after_s = options.forget_cleared_after.count(),
         .empty_is_clear = !opened->tells_clear_from_exit && options.wayland_empty_is_clear});
    ClipboardEvents events;
    events.on_capture = [&history](Capture capture) { history.on_capture(std::move(capture)); };
    events.on_owner_gone = [&history] { history.on_owner_gone(); };
    events.on_owner_cleared = [&history](std::optional<std::string> program) {
      history.on_owner_cleared(program);
    };
    if (auto s = port->start(std::move(events)); !s) {
      infra::log_info("rs", fmt::format("not watching the clipboard ({}); serving the history only",
                                        s.error()));
      port.reset();
    }
  } else {
    infra::log_info("rs", fmt::format("no display: not watching the clipboard ({}); serving the "
                                      "history only",
                                      opened.error()));
  }
  history.set_port(port.get(), std::move(in_use));

  // Entries past their age go at start, before anything is served, and then every hour.
  std::optional<RepeatingTask> expiry;
  if (options.max_age_days > 0) {
    const auto days = static_cast<std::int64_t>(options.max_age_days);
    history.expire(days);
    expiry.emplace(std::chrono::hours(1), [&history, days] { history.expire(days); });
  }

  ServerConfig server_config;
  server_config.socket_path = infra::daemon_socket_path();
  server_config.idle_timeout = options.idle_timeout;
  if (*handed_over) server_config.listen_fd = **handed_over;
  auto server = Server::start(server_config, history, feed);
  if (!server) return fatal(server.error());
  infra::log_info(
      "rs", fmt::format("serving {} (version {}{})", server_config.socket_path.string(),
                        kDaemonVersion, *handed_over ? ", socket from the service manager" : ""));
  (*server)->run();

  // Stop the clipboard first so no capture arrives while the rest closes; the socket file goes
  // with the server; the write-ahead log is folded into the database.
  history.set_port(nullptr);
  port.reset();
  expiry.reset();
  server->reset();
  thumbnailer.wait_idle();
  (*store)->checkpoint();
  infra::log_info("rs", "stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
  // The picture decoder: this executable run again by the daemon for each picture.
  if (!args.empty() && std::string_view(args[0]) == "decode") return run_decoder(args.subspan(1));
  if (!args.empty() && std::string_view(args[0]) == "--version") {
    std::printf("brindlewharfd %u\n", kDaemonVersion);
    return 0;
  }
  if (args.empty() || std::string_view(args[0]) != "serve") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  DaemonOptions check;
  if (auto s = parse_serve_arguments(args.subspan(1), check); !s) {
    std::fprintf(stderr, "brindlewharfd: %s\n%s", s.error().c_str(), kUsage);
    return 2;
  }
  return serve(args.subspan(1));
}
