// The brindlewharfd process itself: one per storage root, clean and unclean endings, a stale
// socket, no display, a SIGKILL in the middle of a burst of copies, and the user's pause across
// restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "bw/testing/poll.hpp"
#include "bw/testing/proc_status.hpp"
#include "bw/testing/temp_root.hpp"
#include "daemon_fixture.hpp"
#include "line_client.hpp"
#include "test_support.hpp"

namespace bw::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DaemonProcess;
using testing::LineClient;

class DaemonProcessTest : public DaemonFixture {};

TEST_F(DaemonProcessTest, ASecondServeFindsTheFirstAndEndsWithZero) {
  DaemonProcess first(kExe, root_, {"--test-clipboard", dir_.path().string()});
  ASSERT_TRUE(first.ready());
  EXPECT_EQ(fs::status(root_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(root_ / "brindlewharfd.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  DaemonProcess second(kExe, root_, {});
  EXPECT_EQ(second.wait(20s), 0);
  EXPECT_TRUE(first.ready(2s)) << "the first daemon goes on serving";
  EXPECT_NE(log_lines("already serves"), "");
}

TEST_F(DaemonProcessTest, SigtermEndsCleanly) {
  DaemonProcess daemon(kExe, root_, {"--test-clipboard", dir_.path().string()});
  ASSERT_TRUE(daemon.ready());
  std::ofstream(dir_.path() / "captures") << R"({"text":"before the end"})"
                                          << "\n";
  ASSERT_TRUE(bw::testing::poll_until([&] { return !list()["entries"].empty(); }, 10s, 10ms))
      << "the copy was never captured";
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0);
  EXPECT_FALSE(fs::exists(root_ / "brindlewharfd.sock"));
  const fs::path wal = root_ / "Clipboard" / "history.sqlite3-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the log is folded into the file";
  EXPECT_NE(log_lines("stopped"), "");
}

TEST_F(DaemonProcessTest, ABadSettingIsNamedInTheLogAndItsDefaultUsed) {
  write_settings(R"({"history_limit": 2, "list_limit": "many", "forget_cleared_after_s": -5,
                     "wayland_empty_is_clear": "yes", "ignore_programs": "xclip",
                     "idle_timeout_ms": 0, "max_age_days": 1.5, "watch_primary": 1,
                     "paste_keys": {"MyTerm": "ctrl+alt+v"}, "histroy_limit": 9})");
  DaemonProcess daemon(kExe, root_, {"--test-clipboard", dir_.path().string()});
  ASSERT_TRUE(daemon.ready());
  const std::string warned = log_lines("daemon.json");
  for (const char* named :
       {"\"list_limit\" needs a positive whole number, not \"many\"; using 500",
        "\"forget_cleared_after_s\" needs a whole number of at least 0, not -5; using 120",
        "\"wayland_empty_is_clear\" needs true or false, not \"yes\"; using false",
        "\"ignore_programs\" needs a list of program names, not \"xclip\"; using []",
        "\"idle_timeout_ms\" needs a positive whole number, not 0; using 30000",
        "\"max_age_days\" needs a whole number of at least 0, not 1.5; using 0",
        "\"watch_primary\" needs true or false, not 1; using false",
        "\"paste_keys\" needs an object of window classes and \"ctrl+v\", \"ctrl+shift+v\" or "
        "\"shift+insert\", not {\"MyTerm\":\"ctrl+alt+v\"}; using {}",
        "unknown setting \"histroy_limit\""}) {
    EXPECT_NE(warned.find(named), std::string::npos) << named << " in:\n" << warned;
  }
  // The good value next to them still counts.
  {
    std::ofstream fifo(dir_.path() / "captures");
    for (const char* text : {"one", "two", "three"}) fifo << json{{"text", text}}.dump() << "\n";
  }
  bw::testing::poll_until([&] { return !texts().empty() && texts().front() == "three"; }, 10s,
                          10ms);
  EXPECT_EQ(texts(), (std::vector<std::string>{"three", "two"}));
}

TEST_F(DaemonProcessTest, AStaleSocketFileIsReplaced) {
  fs::create_directories(root_);
  {
    // A socket file whose daemon is gone: bound, never unlinked.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (root_ / "brindlewharfd.sock").c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  DaemonProcess daemon(kExe, root_, {"--test-clipboard", dir_.path().string()});
  EXPECT_TRUE(daemon.ready());
}

TEST_F(DaemonProcessTest, WithoutADisplayTheHistoryIsServedAndTheLogSaysSo) {
  DaemonProcess daemon(kExe, root_, {}, /*drop_display=*/true);
  ASSERT_TRUE(daemon.ready());
  EXPECT_TRUE(list()["entries"].is_array());
  EXPECT_NE(log_lines("serving the history only"), "");
}

TEST_F(DaemonProcessTest, KilledDuringABurstOfCopiesItRestartsIntactAndLosesNoAnnouncedCopy) {
  const auto png = testing::make_png(64, 48);
  const fs::path png_file = dir_.path() / "picture.png";
  std::ofstream(png_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

  constexpr int kCopies = 400, kKillAfter = 120;
  int announced = 0;
  {
    DaemonProcess daemon(kExe, root_, {"--test-clipboard", dir_.path().string()});
    ASSERT_TRUE(daemon.ready());
    LineClient events(root_ / "brindlewharfd.sock");
    events.send("{\"op\":\"subscribe\",\"stream\":\"clipboard\"}\n");
    ASSERT_TRUE(events.round_trip(R"({"op":"ping"})"));
    std::thread writer([&] {
      std::ofstream fifo(dir_.path() / "captures");
      for (int i = 0; i < kCopies && fifo; ++i) {
        if (i % 10 == 5) {
          fifo << json{{"png_file", png_file.string()}}.dump() << "\n";
        } else {
          fifo << json{{"text", "copy " + std::to_string(i)}}.dump() << "\n";
        }
        fifo.flush();
      }
    });
    while (announced < kKillAfter) {
      auto line = events.read_line(20s);
      ASSERT_TRUE(line) << "no change announced after " << announced;
      if (line->find("\"captured\"") != std::string::npos) ++announced;
    }
    daemon.signal(SIGKILL);
    EXPECT_EQ(daemon.wait(10s), 128 + SIGKILL);
    writer.join();
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root_ / "Clipboard" / "history.sqlite3").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  DaemonProcess again(kExe, root_, {"--test-clipboard", dir_.path().string()});
  ASSERT_TRUE(again.ready());
  auto entries = list()["entries"];
  // Each copy is announced once, in order: copies 0 .. announced-1 must all be there, and what
  // is there is an unbroken run of the copies made (the one picture is a single entry).
  std::set<std::string> seen;
  bool picture = false;
  for (const auto& e : entries) {
    if (e["kind"] == "text") seen.insert(e["text"].get<std::string>());
    if (e["kind"] == "image") {
      picture = true;
      EXPECT_TRUE(fs::exists(e["image_path"].get<std::string>()));
    }
  }
  EXPECT_TRUE(picture);
  int first_missing = kCopies;
  for (int i = 0; i < kCopies; ++i) {
    if (i % 10 != 5 && !seen.contains("copy " + std::to_string(i))) {
      first_missing = i;
      break;
    }
  }
  EXPECT_GE(first_missing, announced) << "an announced copy is missing";
  for (int j = first_missing + 1; j < kCopies; ++j) {
    if (j % 10 != 5) {
      EXPECT_FALSE(seen.contains("copy " + std::to_string(j))) << "a hole before copy " << j;
    }
  }
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(20s), 0);
}

// An idle daemon holds few libraries, and the picture library (with GIO and what it brings) is
// never opened in it: pictures are read by the decoder process it runs. Socket activation needs no
// library at all. Each of them cost hundreds of kilobytes resident in every daemon.
TEST_F(DaemonProcessTest, ThePictureLibraryIsNeverOpenedInTheDaemon) {
  const auto mapped = [](pid_t pid, std::string_view library) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find(library) != std::string::npos) return true;
    }
    return false;
  };
  DaemonProcess daemon(kExe, root_, {"--test-clipboard", dir_.path().string()});
  ASSERT_TRUE(daemon.ready());
  for (const char* library :
       {"libgdk_pixbuf-2.0.so", "libgio-2.0.so", "libgobject-2.0.so", "libsystemd.so"}) {
    EXPECT_FALSE(mapped(daemon.pid(), library)) << library << " is loaded while idle";
  }
  const auto png = testing::make_png(400, 300);
  const fs::path png_file = dir_.path() / "picture.png";
  std::ofstream(png_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  std::ofstream(dir_.path() / "captures") << json{{"png_file", png_file.string()}}.dump() << "\n";
  fs::path thumbnail;
  bw::testing::poll_until(
      [&] {
        const auto entries = list()["entries"];
        if (entries.empty()) return false;
        thumbnail =
            fs::path(entries[0]["image_path"].get<std::string>()).replace_extension(".thumb.png");
        return fs::exists(thumbnail);
      },
      10s, 20ms);
  EXPECT_TRUE(fs::exists(thumbnail)) << "no thumbnail at " << thumbnail;
  EXPECT_FALSE(mapped(daemon.pid(), "libgdk_pixbuf-2.0.so")) << "the daemon decoded a picture";
}

// Large copies leave free pages in the heap, whichever of the daemon's threads took them; once it
// has been quiet for a moment it hands them back to the system.
TEST_F(DaemonProcessTest, MemoryReturnsToTheSystemAfterABurstOfLargeCopies) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's allocator holds freed memory back on purpose";
#endif
  DaemonProcess daemon(kExe, root_, {"--test-clipboard", dir_.path().string()});
  ASSERT_TRUE(daemon.ready());
  LineClient events(root_ / "brindlewharfd.sock");
  events.send("{\"op\":\"subscribe\",\"stream\":\"clipboard\"}\n");
  ASSERT_TRUE(events.round_trip(R"({"op":"ping"})"));
  // Past the start's own work: two readings a moment apart agree.
  double idle = -1;
  ASSERT_TRUE(bw::testing::poll_until(
      [&] {
        const double last = idle;
        idle = bw::testing::status_mib(daemon.pid(), "RssAnon");
        return idle >= 0 && idle == last;
      },
      10s, 100ms))
      << "own memory still changing: " << idle << " MiB";
  constexpr int kCopies = 10;
  {
    std::ofstream fifo(dir_.path() / "captures");
    for (int i = 0; i < kCopies; ++i) {
      fifo << json{{"text", std::string(1 << 20, static_cast<char>('A' + i))}}.dump() << "\n";
    }
  }
  for (int captured = 0; captured < kCopies;) {
    auto line = events.read_line(20s);
    ASSERT_TRUE(line) << "only " << captured << " copies announced";
    if (line->find("\"captured\"") != std::string::npos) ++captured;
  }
  const double burst = bw::testing::status_mib(daemon.pid(), "RssAnon");
  // What stays is mostly SQLite's page cache (2 MiB at most).
  constexpr double kKept = 4;
  double now = burst;
  bw::testing::poll_until(
      [&] { return (now = bw::testing::status_mib(daemon.pid(), "RssAnon")) < idle + kKept; }, 10s,
      100ms);
  EXPECT_LT(now, idle + kKept) << "own memory idle " << idle << " MiB, after the copies " << burst
                               << " MiB, 10 s later " << now << " MiB";
}

// Socket activation as the packaged user units do it: the service manager listens at the storage
// root before the daemon runs and hands the socket over when it starts it, at the first client.
// systemd-socket-activate passes on only the environment it is told to.
const fs::path kSocketActivate = "/usr/bin/systemd-socket-activate";

TEST_F(DaemonProcessTest, ServesTheSocketHandedOverByTheServiceManagerAndLeavesItInPlace) {
  ASSERT_TRUE(fs::exists(kSocketActivate)) << "systemd-socket-activate comes with systemd";
  fs::create_directories(root_);
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path socket = root_ / "brindlewharfd.sock";
  DaemonProcess daemon(
      kExe, root_, {"--test-clipboard", dir_.path().string()}, false,
      {kSocketActivate.string(), "-E", "BW_DATA_ROOT", "--listen=" + socket.string()});
  ASSERT_TRUE(daemon.ready());
  std::ofstream(dir_.path() / "captures") << R"({"text":"through the handed-over socket"})"
                                          << "\n";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (list()["entries"].empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(list()["entries"].size(), 1u);
  EXPECT_NE(log_lines("socket from the service manager"), "");
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0);
  // The service manager goes on listening there and starts the daemon at the next client.
  EXPECT_TRUE(fs::is_socket(socket));
}

TEST_F(DaemonProcessTest, ASocketHandedOverAtAnotherPathIsRefusedAndNamed) {
  ASSERT_TRUE(fs::exists(kSocketActivate)) << "systemd-socket-activate comes with systemd";
  const fs::path elsewhere = dir_.path() / "elsewhere.sock";
  DaemonProcess daemon(
      kExe, root_, {}, true,
      {kSocketActivate.string(), "-E", "BW_DATA_ROOT", "--listen=" + elsewhere.string()});
  // The socket's file appears when it is bound, a moment before it listens; a client in between
  // is refused and starts nothing. Connect until one reaches the service manager, which then
  // starts the daemon.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!LineClient(elsewhere).connected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(ping_daemon(elsewhere, 2s)) << "the first client starts the daemon, which refuses";
  EXPECT_EQ(daemon.wait(20s), 1);
  EXPECT_NE(log_lines("is not one listening at " + (root_ / "brindlewharfd.sock").string()), "");
  EXPECT_FALSE(fs::exists(root_ / "brindlewharfd.sock"));
  fs::remove_all(root_ / "logs");  // the refusal is the one error this case expects
}

std::int64_t epoch_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The user's pause: copies made while paused are neither stored nor put back, and the pause,
// timed or not, outlives a restart.
class RecordingPause : public DaemonProcessTest {
 protected:
  DaemonProcess start() {
    return DaemonProcess(kExe, root_, {"--test-clipboard", dir_.path().string()});
  }

  void stop(DaemonProcess& daemon) {
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(20s), 0);
  }

  json ask(std::string_view request) {
    LineClient client(root_ / "brindlewharfd.sock");
    return json::parse(client.round_trip(request).value_or("null"));
  }

  std::set<std::string> texts() {
    std::set<std::string> out;
    auto answer = ask(R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":""})");
    for (const auto& e : answer["entries"]) out.insert(e["text"].get<std::string>());
    return out;
  }

  // Hands one line to the daemon's clipboard and waits until the daemon has read it from the
  // FIFO (it is handled at once on the reading thread).
  void clipboard_line(const json& line) {
    const int fd = ::open((dir_.path() / "captures").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string bytes = line.dump() + "\n";
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(bw::testing::poll_until(
        [&] {
          int unread = 0;
          return ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
        },
        20s, 5ms));
    ::close(fd);
  }

  // Copies `text` while recording and waits until it is listed.
  void recorded_copy(const std::string& text) {
    clipboard_line({{"text", text}});
    EXPECT_TRUE(bw::testing::poll_until([&] { return texts().contains(text); }, 20s, 10ms))
        << text << " was not recorded";
  }

  bool logged(std::string_view fragment) { return !log_lines(fragment).empty(); }
};

TEST_F(RecordingPause, APauseUntilResumedHoldsAcrossARestartAndLetsCopiesPass) {
  {
    auto daemon = start();
    ASSERT_TRUE(daemon.ready());
    recorded_copy("kept before the pause");
    auto paused = ask(R"({"op":"pause"})");
    EXPECT_EQ(paused, (json{{"ok", "status"},
                            {"recording", false},
                            {"paused_until", nullptr},
                            {"port", "test"},
                            {"display", dir_.path().string()},
                            {"entries", 1}}));
    const fs::path kept = root_ / "Clipboard" / "recording.json";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    clipboard_line({{"text", "copied while paused"}});
    // The program that copied exits: the newest entry is not put back while paused.
    clipboard_line({{"owner_gone", true}});
    stop(daemon);
  }
  auto daemon = start();
  ASSERT_TRUE(daemon.ready());
  auto status = ask(R"({"op":"status"})");
  EXPECT_EQ(status["recording"], false);
  EXPECT_EQ(status["paused_until"], nullptr);
  EXPECT_TRUE(logged("recording stays paused until resumed"));
  clipboard_line({{"text", "copied while paused after the restart"}});

  auto resumed = ask(R"({"op":"resume"})");
  EXPECT_EQ(resumed["recording"], true);
  EXPECT_EQ(resumed["entries"], 1);
  recorded_copy("recorded again");
  EXPECT_EQ(texts(), (std::set<std::string>{"kept before the pause", "recorded again"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "offers.jsonl")) << "an entry was put back while paused";
  EXPECT_TRUE(logged("recording paused until resumed"));
  EXPECT_TRUE(logged("recording resumed"));
  stop(daemon);
}

TEST_F(RecordingPause, ATimedPauseEndsByItselfAfterARestart) {
  constexpr int kSeconds = 3;
  std::int64_t until = 0;
  {
    auto daemon = start();
    ASSERT_TRUE(daemon.ready());
    const auto before = epoch_now();
    auto paused = ask(R"({"op":"pause","seconds":3})");
    ASSERT_EQ(paused["recording"], false);
    until = paused["paused_until"].get<std::int64_t>();
    EXPECT_GE(until, before + kSeconds);
    EXPECT_LE(until, epoch_now() + kSeconds);
    clipboard_line({{"text", "copied during the timed pause"}});
    stop(daemon);
  }
  auto daemon = start();
  ASSERT_TRUE(daemon.ready());
  const auto asked = epoch_now();
  auto status = ask(R"({"op":"status"})");
  if (asked < until) {
    // Still within the pause: the daemon took it up with its end.
    EXPECT_EQ(status["recording"], false);
    EXPECT_EQ(status["paused_until"], until);
  }
  // Nobody asks again: the daemon ends the pause on its own, and says so.
  EXPECT_TRUE(bw::testing::poll_until([&] { return logged("the pause ended"); }, 20s, 50ms));
  EXPECT_GE(epoch_now(), until);
  EXPECT_EQ(ask(R"({"op":"status"})")["recording"], true);
  recorded_copy("recorded after the pause");
  EXPECT_EQ(texts(), (std::set<std::string>{"recorded after the pause"}));
  stop(daemon);
}

// A pause over a pause replaces it; a request the daemon cannot read is answered with an error
// and changes nothing.
TEST_F(RecordingPause, ALaterPauseReplacesTheFirstAndABadOneChangesNothing) {
  auto daemon = start();
  ASSERT_TRUE(daemon.ready());
  EXPECT_EQ(ask(R"({"op":"pause","seconds":3600})")["recording"], false);
  auto bad = ask(R"({"op":"pause","seconds":-1})");
  EXPECT_EQ(bad["ok"], "error");
  EXPECT_NE(ask(R"({"op":"status"})")["paused_until"], nullptr);
  EXPECT_EQ(ask(R"({"op":"pause"})")["paused_until"], nullptr);
  EXPECT_EQ(ask(R"({"op":"resume"})")["recording"], true);
  EXPECT_EQ(ask(R"({"op":"resume"})")["recording"], true);
  stop(daemon);
}

}  // namespace
}  // namespace bw::daemon
