// Owner-only folders and files under the storage root, whatever the umask, and links inside it
// that are never followed.
#include "bw/infra/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bw/infra/json_file.hpp"
#include "bw/infra/log.hpp"
#include "bw/testing/temp_root.hpp"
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

// A link the user or a tool placed inside the root (texts -> ~/Documents) is never followed:
// its target is neither tightened nor swept, and the folder is refused by name.
TEST_F(PrivateFiles, LinksInsideTheRootAreRefusedAndTheirTargetsLeftAlone) {
  bw::testing::TempDir outside("bw-outside");
  ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
  const fs::path notes = outside.path() / "notes.txt";
  const fs::path old_log = outside.path() / "2001-01-01.log";
  for (const auto& file : {notes, old_log}) {
    std::ofstream(file) << "mine";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
  ASSERT_TRUE(bw::infra::ensure_storage_root());
  fs::create_directory_symlink(outside.path(), root_ / "Clipboard");
  fs::create_directory_symlink(outside.path(), root_ / "logs");
  fs::create_symlink(notes, root_ / "linked.txt");

  const std::string refused = " is a symbolic link; not using it";
  for (const fs::path& dir : {root_ / "Clipboard", root_ / "Clipboard" / "images"}) {
    auto s = bw::infra::ensure_private_dir(dir);
    ASSERT_FALSE(s.has_value()) << dir;
    EXPECT_EQ(s.error(), "the folder " + (root_ / "Clipboard").string() + refused);
  }
  EXPECT_FALSE(fs::exists(outside.path() / "images"));
  bw::infra::init_logging("Clipboard");
  bw::infra::log_error("rs", "written through the link");
  bw::infra::make_owner_only(root_ / "linked.txt");

  EXPECT_EQ(mode_of(outside.path()), 0755u);
  EXPECT_EQ(mode_of(notes), 0644u);
  EXPECT_EQ(mode_of(old_log), 0644u) << "pruned or tightened through the link";
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(outside.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "a log file was written through the link";
}

// The root itself and the folders above it may be links (a home on another disk).
TEST_F(PrivateFiles, TheRootMayBeALink) {
  bw::testing::TempDir disk("bw-disk");
  const fs::path real = disk.path() / "Brindlewharf";
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  const fs::path linked = root_ / "linked-root";
  fs::create_directory_symlink(real, linked);
  setenv("BW_DATA_ROOT", linked.c_str(), 1);
  ASSERT_TRUE(bw::infra::ensure_storage_root());
  EXPECT_EQ(mode_of(real), 0700u);
  ASSERT_TRUE(bw::infra::ensure_private_dir(linked / "Clipboard" / "images"));
  EXPECT_EQ(mode_of(real / "Clipboard" / "images"), 0700u);
  bw::infra::init_logging("Clipboard");
  EXPECT_TRUE(fs::exists(bw::infra::testing::today_log(real)));
}

}  // namespace
