// The product fixture: a private storage root, HOME and XDG folders per test, the daemon
// installed into R/daemon, and the checks every test ends with (no stray process, no
// unexpected ERROR line in the shared log).
#include "product_fixture.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bw::e2e {

// Sends the line with a newline appended and reads until the first newline. Only the text before
// that newline is parsed; anything after it in the same read is dropped.
std::optional<nlohmann::json> daemon_exchange(const fs::path& socket_file,
                                              const std::string& request_line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // With these timeouts a stalled daemon makes recv return -1 after five seconds, which ends the
  // read loop.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed last byte of sun_path stays as the terminator, so a longer path is truncated.
  std::strncpy(address.sun_path, socket_file.c_str(), sizeof address.sun_path - 1);
  std::optional<nlohmann::json> answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = request_line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process; a partial send counts as failure.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      std::string received;
      char buffer[65536];
      while (received.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
      if (const auto end = received.find('\n'); end != std::string::npos) {
        // The non-throwing parse marks invalid JSON as discarded, which leaves answer as nullopt.
        auto decoded = nlohmann::json::parse(received.substr(0, end), nullptr, false);
        if (!decoded.is_discarded()) answer = std::move(decoded);
      }
    }
  }
  ::close(fd);
  return answer;
}

void ProductTest::SetUp() {
#if !defined(BW_E2E_CLIPBOARD_EXE) || !defined(BW_E2E_BRINDLEWHARFD_EXE)
  GTEST_SKIP() << "Clipboard or brindlewharfd is not part of this build";
#else
  // Each test gets a fresh root holding data, home and the four XDG folders. Processes started
  // later inherit the variables set below.
  dir_.emplace("bw-e2e");
  root_ = dir_->path();
  for (const char* folder :
       {"data", "home", "home/.local/share", "home/.config", "home/.cache", "home/.local/state"}) {
    fs::create_directories(root_ / folder);
  }
  // replace leaves the data folder accessible to its owner only.
  fs::permissions(data_root(), fs::perms::owner_all, fs::perm_options::replace);
  setenv("BW_DATA_ROOT", data_root().c_str(), 1);
  setenv("HOME", (root_ / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / "home/.cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (root_ / "home/.local/state").c_str(), 1);
  // What the suite's installer does: the daemon's executable at R/daemon/brindlewharfd.
  fs::create_directories(installed_daemon().parent_path());
  // copy_file throws if the target exists; it cannot here, because the root is new for each test.
  fs::copy_file(BW_E2E_BRINDLEWHARFD_EXE, installed_daemon());
  fs::permissions(installed_daemon(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
#endif
}

void ProductTest::TearDown() {
  // A skipped SetUp leaves root_ empty, and there is then nothing to stop or check.
  if (root_.empty()) return;
  programs_.clear();
  // The daemon outlives the program by design; this test's one ends with a clean stop.
  for (pid_t pid : daemon_pids()) kill(pid, SIGTERM);
  // Polls for up to ten seconds. If a daemon survives, it is killed below and this expectation
  // still fails the test.
  EXPECT_TRUE(poll_until([&] { return daemon_pids().empty(); }, 10s))
      << "the daemon did not stop on SIGTERM";
  for (pid_t pid : daemon_pids()) kill(pid, SIGKILL);
  EXPECT_FALSE(fs::exists(socket_path())) << "the stopped daemon left its socket behind";

  // Only lines with "[ERROR]" or "PANIC" are checked; a test allows particular ones through
  // expected_errors_.
  bw::testing::LogGate gate({"[ERROR]", "PANIC"});
  gate.expect(expected_errors_);
  for (const auto& line : gate.unexpected(data_root()))
    ADD_FAILURE() << "unexpected error in the log: " << line;
  if (HasFailure()) {
    for (const auto& line : log_lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    // Prints the clipboard-N.txt files that start_clipboard names, for the first eight programs; a
    // missing file prints nothing.
    for (std::size_t i = 0; i < 8; ++i) {
      std::ifstream in(root_ / ("clipboard-" + std::to_string(i) + ".txt"));
      for (std::string line; std::getline(in, line);)
        std::fprintf(stderr, "Clipboard %zu: %s\n", i, line.c_str());
    }
  }
  dir_.reset();
}

Process& ProductTest::start_clipboard() {
#ifdef BW_E2E_CLIPBOARD_EXE
  // The first program writes clipboard-0.txt and the second clipboard-1.txt; stdout and stderr
  // share the same file.
  const auto output = root_ / ("clipboard-" + std::to_string(programs_.size()) + ".txt");
  bw::testing::ProcessOptions options;
  options.stdout_file = output;
  options.stderr_file = output;
  programs_.push_back(std::make_unique<Process>(std::vector<std::string>{BW_E2E_CLIPBOARD_EXE},
                                                std::move(options)));
#endif
  return *programs_.back();
}

std::vector<nlohmann::json> ProductTest::history(const std::string& filter,
                                                 const std::string& query) {
  nlohmann::json request = {{"op", "clipboard_history"},
                            {"cliphist", "list"},
                            {"filter", filter},
                            {"query", query},
                            {"limit", nullptr}};
  const auto answer = daemon_exchange(socket_path(), request.dump());
  // No answer, or an answer whose cliphist is not "entries", gives the same empty list as an empty
  // history.
  if (!answer || answer->value("cliphist", "") != "entries") return {};
  return (*answer)["entries"].get<std::vector<nlohmann::json>>();
}

std::optional<nlohmann::json> ProductTest::wait_for_text_entry(const std::string& text,
                                                               std::chrono::milliseconds limit) {
  std::optional<nlohmann::json> found;
  // The result of poll_until is ignored; on timeout found stays nullopt.
  poll_until(
      [&] {
        for (auto& entry : history()) {
          if (entry.value("kind", "") == "text" && entry.value("text", "") == text) {
            found = entry;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

bool ProductTest::daemon_answers_ping() {
  const auto answer = daemon_exchange(socket_path(), R"({"op":"ping"})");
  return answer && answer->value("ok", "") == "pong";
}

std::size_t ProductTest::daemon_connections() const {
  // Sockets the daemon accepted carry its path in /proc/net/unix; state 03 is connected.
  std::ifstream table("/proc/net/unix");
  std::size_t count = 0;
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    // A line with no path leaves path empty and does not match. The listening socket is in another
    // state and is not counted.
    if (state == "03" && path == socket_path().string()) ++count;
  }
  return count;
}

std::vector<pid_t> ProductTest::daemon_pids() const {
  std::vector<pid_t> pids;
  std::error_code error;
  // Resolving symlinks in the root, for example a linked temp directory, makes the path comparable
  // to the resolved target of /proc/PID/exe.
  const auto installed = fs::weakly_canonical(installed_daemon(), error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    // Only the numeric names in /proc are process directories.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code link_error;
    // A zombie or a process of another user has no readable link: it serves nothing.
    const auto exe = fs::read_symlink(entry.path() / "exe", link_error);
    if (!link_error && exe == installed) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

void ProductTest::copy_with_xclip(const std::string& text) {
  // xclip forks a child that keeps serving the selection until another owner takes it.
  ASSERT_EQ(run_status("printf %s " + shell_quote(text) + " | xclip -selection clipboard"), 0);
}

std::string ProductTest::paste_with_xclip() {
  return run_output("timeout 5 xclip -o -selection clipboard 2>/dev/null");
}

std::string focused_window() {
  auto out = run_output("xdotool getwindowfocus -f 2>/dev/null");
  // Keeps the first line only, so the output "12345\n" becomes "12345" and can be compared with
  // the other window ids.
  if (const auto end = out.find('\n'); end != std::string::npos) out.resize(end);
  return out;
}

bool ProductTest::screenshot(const fs::path& file) {
  return run_status("import -window root " + shell_quote(file.string()) + " 2>/dev/null") == 0;
}

std::string ProductTest::list_area_digest() {
  const auto window = visible_window();
  if (window.empty()) return {};
  const auto shot = root_ / "list-area.png";
  // Crops a 300x340 area at offset 10,120 inside the window; +repage drops that offset from the
  // saved image.
  if (run_status("import -window " + window + " -crop 300x340+10+120 +repage " +
                 shell_quote(shot.string()) + " 2>/dev/null") != 0) {
    return {};
  }
  // The digest and the number of colours: a page not drawn yet is one flat colour.
  const auto out =
      run_output("identify -format '%# %k' " + shell_quote(shot.string()) + " 2>/dev/null");
  // identify prints "DIGEST COLOURS". A colour count of 1 means a flat, undrawn area and gives an
  // empty digest.
  const auto blank = out.find(' ');
  if (blank == std::string::npos || out.substr(blank + 1) == "1") return {};
  return out.substr(0, blank);
}

std::string ProductTest::settled_list_digest() {
  std::string last;
  int same = 0;
  poll_until(
      [&] {
        const auto now = list_area_digest();
        if (std::getenv("BW_E2E_TRACE") != nullptr)
          std::fprintf(stderr, "list area: %s\n", now.c_str());
        // Any change or empty digest resets the count, so three equal non-empty digests in a row
        // end the wait. After 40 seconds the last digest is returned as it is, possibly empty.
        same = (!now.empty() && now == last) ? same + 1 : 0;
        last = now;
        return same >= 2;
      },
      40s);
  return last;
}

std::vector<std::string> ProductTest::log_lines() const {
  return bw::testing::log_lines(data_root());
}

std::size_t ProductTest::log_count(const std::string& text) const {
  return bw::testing::log_count(data_root(), text);
}

}  // namespace bw::e2e
