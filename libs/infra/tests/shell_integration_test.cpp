// Desktop, menu and autostart entries: which are written, where, what they keep of the user's,
// and how their paths are quoted.
#include "bw/infra/shell_integration.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>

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

// One key of an entry's [Desktop Entry] group as the file holds it, or "<absent>".
std::string key_of(const std::filesystem::path& file, const char* key) {
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr))
    return "<unreadable>";
  g_autofree gchar* value = g_key_file_get_value(keys, "Desktop Entry", key, nullptr);
  return value != nullptr ? value : "<absent>";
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
  // Nothing that describes the program or restates a default; only menus file by category.
  for (const auto& folder : {folders_.desktop, folders_.applications}) {
    EXPECT_EQ(key_of(entry(folder), "Comment"), "<absent>");
    EXPECT_EQ(key_of(entry(folder), "Terminal"), "<absent>");
    EXPECT_EQ(key_of(entry(folder), "StartupNotify"), "true");
    EXPECT_EQ(key_of(entry(folder), "Icon"), icon_.string());
  }
  EXPECT_EQ(key_of(entry(folders_.applications), "Categories"), "Utility;");
  EXPECT_EQ(key_of(entry(folders_.desktop), "Categories"), "<absent>");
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

// Desktops turn log-in start off and hide menu entries by writing into the entry itself; an
// older install's entry is pointed at the running copy with all of that kept.
TEST_F(ShellEntries, AnExistingEntryKeepsEverythingButTheProgramsOwnKeys) {
  const std::string kept_text =
      "# Turned off in the session's start-up settings\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Clipboard\n"
      "Name[de]=Zwischenablage\n"
      "Exec=/old/install/Clipboard\n"
      "Path=/old/install\n"
      "Icon=/old/install/Clipboard.png\n"
      "Hidden=true\n"
      "X-GNOME-Autostart-enabled=false\n"
      "NoDisplay=true\n"
      "Categories=Office;\n"
      "\n"
      "[Desktop Action other]\n"
      "Name=Other\n"
      "Exec=/old/other\n";
  struct Case {
    std::string comment;   // the Comment line the entry holds
    std::string expected;  // Comment after the refresh
  } cases[] = {
      {"Comment=Clipboard history\n", "<absent>"},  // what earlier versions wrote
      {"Comment=Mine\n", "Mine"},
  };
  std::filesystem::create_directories(*folders_.desktop);
  std::filesystem::create_directories(*folders_.applications);
  std::filesystem::create_directories(*folders_.autostart);
  for (const auto& c : cases) {
    const auto text = kept_text.substr(0, kept_text.find("Exec=")) + c.comment +
                      kept_text.substr(kept_text.find("Exec="));
    for (const auto& folder : {folders_.desktop, folders_.applications, folders_.autostart})
      std::ofstream(entry(folder)) << text;
    bw::infra::refresh_shortcuts("Clipboard", exe_, icon_, folders_);
    bw::infra::refresh_autostart("Clipboard", exe_, icon_, folders_);

    for (const auto& folder : {folders_.desktop, folders_.applications, folders_.autostart}) {
      const auto file = entry(folder);
      SCOPED_TRACE(file.string() + " with " + c.comment);
      auto [args, path] = read_back(file);
      EXPECT_EQ(args, std::vector<std::string>{exe_.string()});
      EXPECT_EQ(path, exe_.parent_path().string());
      EXPECT_EQ(key_of(file, "Icon"), icon_.string());
      EXPECT_EQ(key_of(file, "Comment"), c.expected);
      EXPECT_EQ(key_of(file, "Hidden"), "true");
      EXPECT_EQ(key_of(file, "X-GNOME-Autostart-enabled"), "false");
      EXPECT_EQ(key_of(file, "NoDisplay"), "true");
      EXPECT_EQ(key_of(file, "Categories"), "Office;");
      EXPECT_EQ(key_of(file, "Name[de]"), "Zwischenablage");
      EXPECT_EQ(key_of(file, "StartupNotify"), "<absent>");
      const auto written = bw::infra::testing::read_file(file);
      EXPECT_TRUE(written.starts_with("# Turned off in the session's start-up settings\n"))
          << written;
      EXPECT_NE(written.find("[Desktop Action other]\nName=Other\nExec=/old/other\n"),
                std::string::npos)
          << written;
    }
    EXPECT_TRUE(std::filesystem::status(entry(folders_.autostart)).permissions() ==
                (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
  }
  // Written through a file of its own that replaces the entry: nothing else is left beside it.
  for (const auto& folder : {folders_.desktop, folders_.applications, folders_.autostart}) {
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*folder),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// What is no entry at all, or cannot be read, is handled as a desktop would see it.
TEST_F(ShellEntries, ABrokenEntryIsReplacedAndAnUnreadableOneLeftAlone) {
  std::filesystem::create_directories(*folders_.autostart);
  for (const std::string broken : {"not a key file\n", "[Other Group]\nExec=/old\n", ""}) {
    std::ofstream(entry(folders_.autostart)) << broken;
    bw::infra::refresh_autostart("Clipboard", exe_, icon_, folders_);
    EXPECT_EQ(read_back(entry(folders_.autostart)).first, std::vector<std::string>{exe_.string()})
        << broken;
    EXPECT_EQ(key_of(entry(folders_.autostart), "Type"), "Application") << broken;
  }
  if (::geteuid() == 0) return;  // root reads every file
  const std::string text = "[Desktop Entry]\nType=Application\nName=Clipboard\nHidden=true\n";
  std::ofstream(entry(folders_.autostart)) << text;
  std::filesystem::permissions(entry(folders_.autostart), std::filesystem::perms::owner_write);
  bw::infra::refresh_autostart("Clipboard", exe_, icon_, folders_);
  std::filesystem::permissions(entry(folders_.autostart), std::filesystem::perms::owner_all);
  EXPECT_EQ(bw::infra::testing::read_file(entry(folders_.autostart)), text);
}

// A desktop folder set to the home folder is the usual way to have none; GLib reads it from
// user-dirs.dirs once per process, so each case runs in a process of its own.
TEST_F(ShellEntries, ADesktopFolderSetToTheHomeFolderMeansNoDesktopEntry) {
  const auto home = root_ / "home";
  const auto config = root_ / "config";
  std::filesystem::create_directories(home / "Desktop");
  std::filesystem::create_directories(config);
  const std::pair<std::string, std::string> cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "none"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", "none"},
      {"XDG_DESKTOP_DIR=\"" + home.string() + "\"\n", "none"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", (home / "Desktop").string()},
      {"", (home / "Desktop").string()},
  };
  for (const auto& [dirs, desktop] : cases) {
    std::ofstream(config / "user-dirs.dirs") << dirs;
    const auto child =
        bw::infra::testing::run_child({"desktop-folder", home.string(), config.string()});
    EXPECT_EQ(child.err, "desktop " + desktop + "\n") << dirs;
  }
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
