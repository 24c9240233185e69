// The storage root's environment rules and the fixed paths below it.
#include "bw/infra/storage_root.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

using std::filesystem::path;

// Puts the variables the root depends on back as they were.
class EnvGuard {
 public:
  // Records each of the three variables, storing an absent one as nullopt rather than as an empty
  // string, because several cases below treat an empty value differently from an unset one.
  EnvGuard() {
    for (const char* name : {"BW_DATA_ROOT", "XDG_DATA_HOME", "HOME"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Runs at the end of every test that holds a guard, even one stopped by a failed ASSERT. It sets
  // saved values back and unsets variables that were absent at the start.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A null value unsets the variable. This is not the same as "", which sets it to an empty string.
void set_or_unset(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// One row of the rules table: a readable case name, the three variables (nullptr for an unset
// one), and the root storage_root() must return.
struct RootCase {
  const char* name;
  const char* bw_data_root;  // nullptr: absent
  const char* xdg_data_home;
  const char* home;
  const char* expected;
};

// Makes gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RootCase& c, std::ostream* out) {
  *out << c.name;
}

class StorageRootTest : public ::testing::TestWithParam<RootCase> {};

// All three variables are set or unset on every run, so nothing left over from the runner's
// environment or from an earlier case can change the result.
TEST_P(StorageRootTest, ResolvesFromTheEnvironment) {
  EnvGuard guard;
  const RootCase& c = GetParam();
  set_or_unset("BW_DATA_ROOT", c.bw_data_root);
  set_or_unset("XDG_DATA_HOME", c.xdg_data_home);
  set_or_unset("HOME", c.home);
  EXPECT_EQ(bw::infra::storage_root(), path(c.expected));
}

// The generator turns each case's name into the test name, so names must be unique and consist
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, StorageRootTest,
    ::testing::Values(
        RootCase{"OverrideUsedUnchanged", "/data/bw", "/x", "/home/u", "/data/bw"},
        RootCase{"OverrideKeepsTrailingBlank", "/data/bw ", "/x", "/home/u", "/data/bw "},
        RootCase{"SingleBlankIsAFolderName", " ", "/x", "/home/u", " "},
        RootCase{"RelativeOverrideUnchanged", "rel/dir", "/x", "/home/u", "rel/dir"},
        RootCase{"EmptyOverrideIgnored", "", "/xdg", "/home/u", "/xdg/Brindlewharf"},
        RootCase{"NonUtf8OverrideIgnored", "/data/\xff\xfe", "/xdg", "/home/u",
                 "/xdg/Brindlewharf"},
        RootCase{"EncodedSurrogateIgnored", "/data/\xed\xa0\x80", "/xdg", "/home/u",
                 "/xdg/Brindlewharf"},
        RootCase{"XdgDataHome", nullptr, "/xdg", "/home/u", "/xdg/Brindlewharf"},
        RootCase{"RelativeXdgFallsBackToHome", nullptr, "xdg", "/home/u",
                 "/home/u/.local/share/Brindlewharf"},
        RootCase{"EmptyXdgFallsBackToHome", nullptr, "", "/home/u",
                 "/home/u/.local/share/Brindlewharf"},
        RootCase{"HomeDefault", nullptr, nullptr, "/home/u", "/home/u/.local/share/Brindlewharf"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With all three variables unset, the root is built from the home directory in the passwd entry of
// the current user id.
TEST(StorageRoot, WithoutHomeUsesThePasswordDatabase) {
  EnvGuard guard;
  unsetenv("BW_DATA_ROOT");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(bw::infra::storage_root(), path(entry->pw_dir) / ".local/share/Brindlewharf");
}

// Two calls with different values give different roots, so the result is read again on each call
// and not kept from the first one.
TEST(StorageRoot, FollowsChangesOfTheEnvironment) {
  EnvGuard guard;
  setenv("BW_DATA_ROOT", "/first", 1);
  EXPECT_EQ(bw::infra::storage_root(), path("/first"));
  setenv("BW_DATA_ROOT", "/second", 1);
  EXPECT_EQ(bw::infra::storage_root(), path("/second"));
}

// Only root can switch to an unlisted user id. The threadsafe style runs the death-test body in a
// freshly started copy of the test binary.
TEST(StorageRoot, EndsTheProcessWhenNoDataFolderCanBeNamed) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become a user without a passwd entry";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // setgid comes before setuid because the group can no longer be changed once root is dropped.
  // Exit code 7 marks a failed switch, so it cannot be mistaken for the code and message the test
  // expects.
  EXPECT_EXIT(
      {
        unsetenv("BW_DATA_ROOT");
        unsetenv("XDG_DATA_HOME");
        unsetenv("HOME");
        // A user id that no passwd entry names.
        if (setgid(54321) != 0 || setuid(54321) != 0) _exit(7);
        bw::infra::storage_root();
        _exit(0);
      },
      ::testing::ExitedWithCode(101),
      "^could not resolve the OS local-data directory for Brindlewharf storage\n$");
}

// BW_DATA_ROOT is a path that does not exist, so the final check shows that building these paths
// creates no directories.
TEST(Paths, AreNamedBelowTheRoot) {
  EnvGuard guard;
  setenv("BW_DATA_ROOT", "/r", 1);
  EXPECT_EQ(bw::infra::app_dir("Clipboard"), path("/r/Clipboard"));
  EXPECT_EQ(bw::infra::daemon_socket_path(), path("/r/brindlewharfd.sock"));
  EXPECT_EQ(bw::infra::log_dir(), path("/r/logs"));
  EXPECT_EQ(bw::infra::bootstrap_lock_path(), path("/r/bootstrap.lock"));
  EXPECT_EQ(bw::infra::daemon_executable_path(), path("/r/daemon/brindlewharfd"));
  EXPECT_EQ(bw::infra::images_dir(), path("/r/Clipboard/images"));
  EXPECT_FALSE(std::filesystem::exists("/r")) << "naming a path must create nothing";
}

}  // namespace
