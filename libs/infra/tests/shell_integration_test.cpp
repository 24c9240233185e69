// Desktop, menu and autostart entries: which are written, where, and how their paths are quoted.
#include "bw/infra/shell_integration.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "bw/testing/unprivileged.hpp"
#include "desktop_entry.hpp"
#include "test_support.hpp"

namespace {

class ShellEntries : public bw::infra::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // An installed copy whose path holds every character that needs quoting.
    exe_ = root_ / "Clipboard" / "it's a 100% \"Ünïcode\" $HOME `x` \\ folder" / "Clipboard";
    std::filesystem::create_directories(exe_.parent_path());
    std::ofstream(exe_) << "";
    folders_.desktop = root_ / "Desktop";
    folders_.applications = root_ / "data" / "applications";
    folders_.autostart = root_ / "config" / "autostart";
  }
  std::filesystem::path entry(const std::optional<std::filesystem::path>& folder) const {
    return *folder / "Clipboard.desktop";
  }
  std::filesystem::path exe_;
  std::filesystem::path icon_ = "/icons/Clipboard.png";
  bw::infra::ShellFolders folders_;
};

// The program and folder a desktop would run, read back as the Desktop Entry rules say.
std::pair<std::vector<std::string>, std::string> read_back(const std::filesystem::path& file) {
  g_autoptr(GKeyFile) keys = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr));
  g_autofree gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  g_autofree gchar* path = g_key_file_get_string(keys, "Desktop Entry", "Path", nullptr);
  std::string command = exec != nullptr ? exec : "";
  std::string unpercent;
  for (std::size_t i = 0; i < command.size(); ++i) {
    unpercent += command[i];
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '%') ++i;
  }
  gchar** argv = nullptr;
  std::vector<std::string> args;
  if (g_shell_parse_argv(unpercent.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a != nullptr; ++a) args.emplace_back(*a);
    g_strfreev(argv);
  }
  return {args, path != nullptr ? path : ""};
}

TEST_F(ShellEntries, DesktopAndMenuEntriesRunThisCopyAndAutostartIsOnlyRewritten) {
  std::filesystem::create_directories(*folders_.desktop);
  std::filesystem::create_directories(*folders_.applications);
  bw::infra::refresh_shortcuts("Clipboard", exe_, icon_, folders_);
  bw::infra::refresh_autostart("Clipboard", exe_, icon_, folders_);

  for (const auto& folder : {folders_.desktop, folders_.applications}) {
    auto [args, path] = read_back(entry(folder));
    EXPECT_EQ(args, std::vector<std::string>{exe_.string()});
    EXPECT_EQ(path, exe_.parent_path().string());
  }
  EXPECT_TRUE(std::filesystem::status(entry(folders_.desktop)).permissions() ==
              std::filesystem::perms::owner_all)
      << "desktops run only executable entries";
  EXPECT_FALSE(std::filesystem::exists(*folders_.autostart)) << "autostart is the user's choice";
  if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
    const auto check = "desktop-file-validate '" + entry(folders_.applications).string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
  }

  // An entry left by an older install is pointed at the running copy.
  std::filesystem::create_directories(*folders_.autostart);
  std::ofstream(entry(folders_.autostart)) << "[Desktop Entry]\nType=Application\nName=Clipboard\n"
                                              "Exec=/old/install/Clipboard\n";
  bw::infra::refresh_autostart("Clipboard", exe_, icon_, folders_);
  EXPECT_EQ(read_back(entry(folders_.autostart)).first, std::vector<std::string>{exe_.string()});
}

TEST_F(ShellEntries, AMissingDesktopFolderIsNotCreatedAndTheMenuEntryIsWritten) {
  std::filesystem::create_directories(*folders_.applications);
  bw::infra::refresh_shortcuts("Clipboard", exe_, icon_, folders_);
  EXPECT_FALSE(std::filesystem::exists(*folders_.desktop));
  EXPECT_TRUE(std::filesystem::exists(entry(folders_.applications)));

  // Without an applications folder no menu entry is made either.
  std::filesystem::remove_all(*folders_.applications);
  bw::infra::refresh_shortcuts("Clipboard", exe_, icon_, folders_);
  EXPECT_FALSE(std::filesystem::exists(*folders_.applications));
}

TEST_F(ShellEntries, ADesktopFolderThatCannotBeWrittenStopsBeforeTheMenuEntry) {
  std::filesystem::create_directories(*folders_.desktop);
  std::filesystem::create_directories(*folders_.applications);
  std::filesystem::permissions(
      *folders_.desktop, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root writes into read-only folders: the entries are refreshed by an ordinary user, for whom
  // only the desktop folder is closed.
  const auto folders_open = bw::testing::run_unprivileged(
      [&] {
        const auto writable = [](const std::filesystem::path& folder) {
          return ::access(folder.c_str(), W_OK) == 0 ? "writable" : "closed";
        };
        bw::infra::refresh_shortcuts("Clipboard", exe_, icon_, folders_);
        return std::string("desktop ") + writable(*folders_.desktop) + ", menu " +
               writable(*folders_.applications);
      },
      root_);
  EXPECT_EQ(folders_open, "desktop closed, menu writable");
  EXPECT_FALSE(std::filesystem::exists(entry(folders_.applications)));
  std::filesystem::permissions(*folders_.desktop, std::filesystem::perms::owner_all);
}

TEST(DesktopExec, QuotesEveryReservedCharacter) {
  EXPECT_EQ(bw::infra::desktop_exec_value("/a b/it's/100%/$x/`y`/\"q\"/back\\slash"),
            R"("/a b/it's/100%%/\\$x/\\`y\\`/\\"q\\"/back\\\\slash")");
}

}  // namespace
