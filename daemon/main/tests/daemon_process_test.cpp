// The brindlewharfd process itself: one per storage root, clean and unclean endings, a stale
// socket, no display, and a SIGKILL in the middle of a burst of copies.
#include "daemon_process.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "bw/testing/poll.hpp"
#include "bw/testing/proc_status.hpp"
#include "bw/testing/temp_root.hpp"
#include "line_client.hpp"
#include "test_support.hpp"

namespace bw::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DaemonProcess;
using testing::LineClient;

const fs::path kExe = BW_DAEMON_EXE;

class DaemonProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    root_ = dir_.path() / "root";
  }
  void TearDown() override {
    const auto errors = bw::testing::LogGate().unexpected(root_);
    EXPECT_TRUE(errors.empty()) << "unexpected error logged: " << errors.front();
  }

  std::string log_lines(std::string_view marker) {
    std::string out;
    for (const auto& line : bw::testing::log_lines(root_)) {
      if (line.find(marker) != std::string::npos) out += line + "\n";
    }
    return out;
  }

  json list() {
    LineClient c(root_ / "brindlewharfd.sock");
    return json::parse(
        c.round_trip(
             R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":"","limit":100000})")
            .value_or("null"));
  }

  testing::TempDir dir_;
  fs::path root_;
};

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

// An idle daemon holds few libraries: the picture library (with GIO and what it brings) is opened
// at the first picture, and socket activation needs no library at all. Each of them cost hundreds
// of kilobytes resident in every daemon.
TEST_F(DaemonProcessTest, ThePictureLibraryIsOpenedAtTheFirstPictureOnly) {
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
  EXPECT_TRUE(mapped(daemon.pid(), "libgdk_pixbuf-2.0.so"));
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

}  // namespace
}  // namespace bw::daemon
