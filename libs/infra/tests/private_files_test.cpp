// Owner-only folders and files under the storage root, whatever the umask, and log lines that
// no outside text can split.
#include "bw/infra/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bw/infra/json_file.hpp"
#include "bw/infra/log.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using bw::infra::testing::DataRootTest;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
}

// Every check runs with the most permissive umask, so no mode comes from the umask's help.
class PrivateFiles : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    old_mask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_mask_);
    DataRootTest::TearDown();
  }
  mode_t old_mask_ = 022;
};

TEST_F(PrivateFiles, FoldersAreMadeOrTightenedToOwnerOnly) {
  const fs::path fresh = root_ / "fresh";
  setenv("BW_DATA_ROOT", fresh.c_str(), 1);
  ASSERT_TRUE(bw::infra::ensure_storage_root());
  EXPECT_EQ(mode_of(fresh), 0700u);
  // Folders made below it are private from the start, each one of them.
  ASSERT_TRUE(bw::infra::ensure_private_dir(fresh / "Clipboard" / "images"));
  EXPECT_EQ(mode_of(fresh / "Clipboard"), 0700u);
  EXPECT_EQ(mode_of(fresh / "Clipboard" / "images"), 0700u);
  // A root and a folder left open by an older version are tightened.
  ASSERT_EQ(::chmod(fresh.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((fresh / "Clipboard").c_str(), 0775), 0);
  ASSERT_TRUE(bw::infra::ensure_storage_root());
  ASSERT_TRUE(bw::infra::ensure_private_dir(fresh / "Clipboard"));
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(fresh / "Clipboard"), 0700u);
}

TEST_F(PrivateFiles, ARootOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const fs::path theirs = root_ / "theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  setenv("BW_DATA_ROOT", theirs.c_str(), 1);
  auto s = bw::infra::ensure_storage_root();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "the storage root " + theirs.string() +
                           " belongs to another user (uid 65534); not using it");
  EXPECT_EQ(mode_of(theirs), 0755u);  // left as it is
  EXPECT_FALSE(bw::infra::ensure_private_dir(theirs).has_value());
}

TEST_F(PrivateFiles, SettingsAndLogsAreOwnerOnly) {
  ASSERT_TRUE(bw::infra::write_json_atomic(root_ / "Clipboard" / "settings.json",
                                           nlohmann::json{{"shortcut", "ctrl+shift+v"}}));
  EXPECT_EQ(mode_of(root_ / "Clipboard" / "settings.json"), 0600u);
  // A log file of an older version is tightened at the next start; new ones are private.
  ASSERT_TRUE(bw::infra::ensure_private_dir(root_ / "logs"));
  const fs::path old_log = root_ / "logs" / "2001-01-01.log.keep";
  std::ofstream(old_log) << "old\n";
  ASSERT_EQ(::chmod(old_log.c_str(), 0644), 0);
  ASSERT_EQ(::chmod((root_ / "logs").c_str(), 0755), 0);
  bw::infra::init_logging("Clipboard");
  EXPECT_EQ(mode_of(root_), 0700u);
  EXPECT_EQ(mode_of(root_ / "logs"), 0700u);
  EXPECT_EQ(mode_of(old_log), 0600u);
  EXPECT_EQ(mode_of(bw::infra::testing::today_log(root_)), 0600u);
}

TEST_F(PrivateFiles, OutsideTextCannotForgeALogLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"editor\n12:00:00.000 [ERROR][x][rs] forged", "editor\\n12:00:00.000 [ERROR][x][rs] forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0bell\x07"
                   "del\x7f",
                   13),
       "nul\\x00bell\\x07del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"Zwischenablage ✓", "Zwischenablage ✓"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(bw::infra::log_escape(text), escaped);
}

}  // namespace
