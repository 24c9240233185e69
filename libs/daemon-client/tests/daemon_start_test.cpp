// Starting the daemon: the install-marker ages and a real detached start of an executable placed
// where the daemon's lives.
#include "daemon_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bw/infra/own_environment.hpp"
#include "bw/testing/temp_root.hpp"
#include "bw/testing/unprivileged.hpp"
#include "support.hpp"

namespace bw::client {
namespace {

using namespace test;
using Clock = std::filesystem::file_time_type::clock;

class DaemonStart : public ClientTest {};

// Writes an executable shell script to `path`.
void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  for (std::string line; std::getline(in, line);) text += line + "\n";
  return text;
}

TEST(InstallWindow, WholeSecondsUpToFiftyNineBlock) {
  const auto now = Clock::now();
  struct Case {
    std::chrono::milliseconds age;
    bool blocks;
  } cases[] = {{0ms, true},    {10s, true},   {59'999ms, true}, {60s, false},
               {3600s, false}, {-1ms, false}, {-100s, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(install_in_progress(now - c.age, now), c.blocks) << c.age.count() << " ms";
  }
}

TEST_F(DaemonStart, BootstrapLockAges) {
  // No executable is installed, so every start that is not blocked fails at the spawn.
  const std::string spawn_failed = "spawning daemon failed: No such file or directory (os error 2)";
  const auto lock = bw::infra::bootstrap_lock_path();
  struct Case {
    std::optional<std::chrono::seconds> age;  // none: no lock file
    std::string expected;
  } cases[] = {
      {std::nullopt, spawn_failed},
      {10s, "daemon install in progress"},
      {59s, "daemon install in progress"},
      {60s, spawn_failed},
      {-100s, spawn_failed},  // modified in the future
  };
  for (const auto& c : cases) {
    std::filesystem::remove(lock);
    if (c.age) {
      std::ofstream(lock).put('x');
      std::filesystem::last_write_time(lock, Clock::now() - *c.age);
    }
    auto started = ensure_daemon_started();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.expected) << (c.age ? c.age->count() : -1);
  }
}

TEST_F(DaemonStart, StartsTheExecutableDetachedWithServe) {
  // A descriptor of ours that the daemon must not inherit.
  const int ours = ::open("/dev/zero", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(ours, 0);
  const auto exe = bw::infra::daemon_executable_path();
  const auto report = exe.parent_path() / "started";
  // A switch the window sets for its own libraries stays with the window; the user's variables
  // reach the daemon.
  bw::infra::set_own_variable("BW_TEST_OWN_SWITCH", "1");
  write_script(exe,
               "d=$(dirname \"$0\")\n"
               "{ echo \"args=$*\"\n"
               "  echo \"own=${BW_TEST_OWN_SWITCH-unset} path=$PATH\"\n"
               "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
               "  echo \"ppid=$PPID\"\n"
               "  echo \"in=$(readlink /proc/$$/fd/0)\"\n"
               "  [ -e /proc/$$/fd/" +
                   std::to_string(ours) +
                   " ] && echo inherited\n"
                   "} > \"$d/started.tmp\" 2>/dev/null\n"
                   "echo \"out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)\" >> "
                   "\"$d/started.tmp\"\n"
                   "mv \"$d/started.tmp\" \"$d/started\"\n");
  auto started = spawn_daemon();
  ::close(ours);
  ASSERT_TRUE(started) << started.error();

  // The middle process is reaped and the daemon is not our child: nothing is left to wait for.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }));
  const std::string text = read_file(report);
  EXPECT_NE(text.find("args=serve\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("own=unset path=") + std::getenv("PATH") + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("sid=" + std::to_string(::getsid(0)) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("in=/dev/null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("out=/dev/null err=/dev/null"), std::string::npos) << text;
  EXPECT_EQ(text.find("inherited"), std::string::npos) << text;
}

TEST_F(DaemonStart, FailuresCarryTheSystemsText) {
  const auto exe = bw::infra::daemon_executable_path();
  auto missing = spawn_daemon();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "spawning daemon failed: No such file or directory (os error 2)");

  std::filesystem::create_directories(exe.parent_path());
  std::ofstream(exe) << "not a program";
  std::filesystem::permissions(
      exe, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto not_executable = spawn_daemon();
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "spawning daemon failed: Permission denied (os error 13)");
}

// Whoever can change the program or its folder would run code as this user: a program that is
// not the user's alone is never run, and the reason is the start's failure.
TEST_F(DaemonStart, RunsOnlyAProgramThatIsTheUsersAlone) {
  const auto exe = bw::infra::daemon_executable_path();
  const auto folder = exe.parent_path();
  bw::testing::TempDir outside("bwclient-outside");
  const auto ran = outside.path() / "ran";
  const std::string body = "echo ran >> " + ran.string() + "\n";
  const auto refused = [](const std::filesystem::path& path, const std::string& why) {
    return "spawning daemon failed: " + path.string() + " " + why + "; not running it";
  };
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"another user's program",
       [&] { ASSERT_EQ(::chown(exe.c_str(), bw::testing::kUnprivilegedId, 0), 0); },
       refused(exe, "belongs to another user (uid 65534)")},
      {"a program others may change",
       [&] { std::filesystem::permissions(exe, std::filesystem::perms(0775)); },
       refused(exe, "is writable by other users (mode 0775)")},
      {"a folder others may change",
       [&] { std::filesystem::permissions(folder, std::filesystem::perms(0777)); },
       refused(folder, "is writable by other users (mode 0777)")},
      {"another user's folder",
       [&] { ASSERT_EQ(::chown(folder.c_str(), bw::testing::kUnprivilegedId, 0), 0); },
       refused(folder, "belongs to another user (uid 65534)")},
      {"a link to a program others may change",
       [&] {
         write_script(outside.path() / "brindlewharfd", body);
         std::filesystem::permissions(outside.path() / "brindlewharfd",
                                      std::filesystem::perms(0757));
         std::filesystem::remove(exe);
         std::filesystem::create_symlink(outside.path() / "brindlewharfd", exe);
       },
       refused(outside.path() / "brindlewharfd", "is writable by other users (mode 0757)")},
      {"a linked folder",
       [&] {
         write_script(outside.path() / "daemon" / "brindlewharfd", body);
         std::filesystem::remove_all(folder);
         std::filesystem::create_directory_symlink(outside.path() / "daemon", folder);
       },
       refused(folder, "is a symbolic link")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (::geteuid() != 0 && c.expected.find("another user") != std::string::npos) continue;
    std::filesystem::remove_all(folder);
    write_script(exe, body);
    std::filesystem::permissions(folder, std::filesystem::perms(0700));
    c.plant();
    auto started = spawn_daemon();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.expected);
  }
  std::filesystem::remove(folder);
  // Nothing that was refused ran, now or later.
  EXPECT_FALSE(eventually([&] { return std::filesystem::exists(ran); }, 300ms));

  // A link to an installed program that only its owner may change is run.
  write_script(outside.path() / "brindlewharfd", body);
  std::filesystem::permissions(outside.path() / "brindlewharfd", std::filesystem::perms(0755));
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(outside.path() / "brindlewharfd", exe);
  auto linked = spawn_daemon();
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(ran); }));
}

}  // namespace
}  // namespace bw::client
