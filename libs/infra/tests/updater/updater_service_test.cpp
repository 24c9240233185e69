// The updater against a real HTTPS service: signed archives of every compression method, unsafe
// entries, network failures, hand-over, the fresh-install rule, pruning and the companion app.
#include <fcntl.h>
#include <sys/stat.h>

#include "bw/infra/own_environment.hpp"
#include "bw/infra/updater.hpp"
#include "service_fixture.hpp"
#include "updater/process.hpp"

namespace {

using bw::infra::UpdateOutcome;
using bw::infra::testing::count_of;
using bw::infra::testing::mode_of;
using bw::infra::testing::read_file;
using bw::infra::testing::run_captured;
using bw::infra::testing::split_lines;
using UpdaterService = bw::infra::testing::UpdateService;

// Each method is published and installed in turn within one fixture, so every pass after the first
// is an update over the install the previous pass left. The size-one check on install_ids is what
// shows the older folder was pruned each time. starts counts the passes, so launched is asked for
// exactly that many recorded starts, and the last of them must carry this pass's method as its
// note.
TEST_F(UpdaterService, InstallsArchivesOfEveryCompressionMethod) {
  std::size_t starts = 0;
  for (const std::string method : {"store", "deflate", "bzip2", "lzma", "xz", "zstd"}) {
    const auto data = work_ / ("data-" + method);
    // 5000 repeated bytes make a body each compressor can shrink, and the method name at the end
    // gives every pass different content, so a file left from the earlier pass would fail the
    // comparison below.
    std::ofstream(data) << std::string(5000, 'x') << method;
    // The archive holds the program under kStem and a file two folders deep, so unpacking must
    // also create the missing parent folders data and data/deep.
    publish(method, {std::string(kStem) + "=" + program_source(method).string(),
                     "data/deep/file.txt=" + data.string()});
    auto run = run_captured(config());
    ASSERT_TRUE(run.outcome.has_value()) << method << ": " << run.outcome.error();
    EXPECT_EQ(*run.outcome, UpdateOutcome::Updated) << method;
    const auto ids = install_ids();
    ASSERT_EQ(ids.size(), 1u) << method << ": the older install is pruned";
    EXPECT_EQ(ids[0], pointer());
    const auto folder = app_folder() / ids[0];
    EXPECT_EQ(read_file(folder / "data/deep/file.txt"), read_file(data)) << method;
    // Only the program gets the execute bit, and neither mode grants anything to group or others:
    // 0700 for the program, 0600 for the data file.
    EXPECT_EQ(mode_of(folder / kStem), 0700u) << "the program alone is made runnable";
    EXPECT_EQ(mode_of(folder / "data/deep/file.txt"), 0600u);
    EXPECT_EQ(launched(++starts).back(), method) << "the new copy is started";
  }
  // Checked once after all six passes, so no pass may leave its downloaded archive in temp_.
  EXPECT_TRUE(std::filesystem::is_empty(temp_)) << "the downloaded archive is deleted";
}

TEST_F(UpdaterService, SkipsUnsafeNamesAndLinksAndKeepsSafeOnes) {
  const auto text = program_source("text");
  // Four names reach outside the install folder: a leading parent step, an absolute path, two
  // parent steps after one folder, and a drive letter. Two only look odd but resolve inside:
  // a/../b.txt to b.txt and ./c.txt to c.txt. A folder entry and a link entry follow, and the
  // program comes last so the install can be started.
  publish("deflate", {"../evil.txt=" + text.string(), "/evil.txt=" + text.string(),
                      "a/../../evil.txt=" + text.string(), "C:\\evil.txt=" + text.string(),
                      "a/../b.txt=" + text.string(), "./c.txt=" + text.string(), "empty/=-",
                      "link@=/etc/passwd", std::string(kStem) + "=" + text.string()});
  auto run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  const auto folder = app_folder() / pointer();
  EXPECT_TRUE(std::filesystem::exists(folder / "b.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder / "c.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "empty"));
  // symlink_status looks at the link itself; plain exists would follow it to /etc/passwd and
  // report that file instead.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "link")));
  // The escaping names are checked both in app_folder() and in root_, the places above the install
  // folder where they could land.
  EXPECT_FALSE(std::filesystem::exists(app_folder() / "evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "evil.txt"));
  // The ZIP reader shows a backslash of a name as a slash.
  for (const char* name : {"../evil.txt", "/evil.txt", "a/../../evil.txt", "C:/evil.txt"}) {
    // Exactly one line per unsafe name, so a warning printed twice fails as surely as a missing
    // one.
    EXPECT_EQ(count_of(run.err, std::string("Updater: skipping unsafe zip entry ") + name + "\n"),
              1u)
        << run.err;
  }
  // The link entry is reported on its own kind of line under the name link, not among the unsafe
  // names.
  EXPECT_EQ(count_of(run.err, "Updater: skipping link zip entry link\n"), 1u) << run.err;
}

TEST_F(UpdaterService, InstallsOnlyWhatItsKeySigned) {
  // prepare publishes the update, or publishes and then spoils it; error is text the refusal must
  // contain.
  struct Case {
    const char* name;
    void (*prepare)(UpdaterService&);
    const char* error;  // empty: the update is installed
  } cases[] = {
      {"prehashed", [](UpdaterService& t) { t.publish_program("ok"); }, ""},
      {"legacy",
       [](UpdaterService& t) {
         t.publish({"deflate"}, {std::string(kStem) + "=" + t.program_source("ok").string()}, "key",
                   true);
       },
       ""},
      {"tampered",
       [](UpdaterService& t) {
         t.publish_program("bad");
         // Appending one byte after publishing changes the archive after it was signed, so its
         // signature no longer matches.
         std::ofstream(t.archive_path(), std::ios::app) << "x";
       },
       "the signature does not match the file"},
      {"other key",
       [](UpdaterService& t) {
         t.publish({"deflate"}, {std::string(kStem) + "=" + t.program_source("bad").string()},
                   "other");
       },
       "signed with a different key"},
      {"no signature",
       [](UpdaterService& t) {
         t.publish_program("bad");
         // With the .minisig file gone the server answers 404, and that failure must still come
         // back under the signature-check prefix, so a missing signature never lets an archive
         // through.
         std::filesystem::remove(t.archive_path().string() + ".minisig");
       },
       "HTTP 404 Not Found downloading"},
  };
  std::size_t starts = 0;
  for (const auto& c : cases) {
    // Each case starts without an app folder, so a refused case cannot find the install an earlier
    // accepted case made, and the empty checks below speak for this case alone.
    std::filesystem::remove_all(app_folder());
    c.prepare(*this);
    auto run = run_captured(config());
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(run.outcome.has_value()) << c.name << ": " << run.outcome.error();
      EXPECT_EQ(install_ids().size(), 1u) << c.name;
      // The number of recorded starts must equal the number of accepted cases so far: 1 after
      // prehashed, 2 after legacy.
      EXPECT_EQ(launched(++starts).size(), starts) << c.name;
      continue;
    }
    ASSERT_FALSE(run.outcome.has_value()) << c.name;
    // The prefix holds base_ and the fixed archive path, so each refusal must name the full
    // archive address it was checking.
    EXPECT_TRUE(
        run.outcome.error().starts_with("signature check failed for " + base_ +
                                        "/brindlewharf-updates/Clipboard/bwupd-progLinux.zip: "))
        << run.outcome.error();
    EXPECT_NE(run.outcome.error().find(c.error), std::string::npos) << run.outcome.error();
    EXPECT_TRUE(install_ids().empty()) << c.name << ": nothing is unpacked";
    EXPECT_FALSE(std::filesystem::exists(app_folder() / "current")) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(temp_)) << c.name << ": the download is deleted";
  }
  // Two lines, from prehashed and legacy; the three refused cases must add none.
  EXPECT_EQ(split_lines(read_file(root_ / "launched")).size(), 2u) << "only signed copies ran";
}

TEST_F(UpdaterService, AsksTheServiceThenUpdatesOrHandsOverByTheTrimmedAnswer) {
  // The blanks, quotes and newline around the version must be trimmed before comparing, since the
  // log below has to show 2.0.8 bare.
  set_version("  \"2.0.8\"\n");
  publish_program("first");
  auto run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(*run.outcome, UpdateOutcome::Updated);
  EXPECT_EQ(run.err, "Updater: updating from 2.0.7 to 2.0.8\n");
  // The first logged request is the version query. Its path, JSON body naming the app, and content
  // type are checked.
  const auto request = nlohmann::json::parse(split_lines(read_file(served_ / "requests.log"))[0]);
  EXPECT_EQ(request["path"], "/api/GetHostAppVersion?code=abc-DEF_123");
  EXPECT_EQ(request["body"], R"({"appName":"Clipboard"})");
  EXPECT_EQ(request["type"], "application/json");

  // The same version as the build's, from outside the active copy: hand over, download nothing,
  // and open the HTTP library alone. A process of its own, since this one has unpacked and
  // checked a signature already.
  set_version("2.0.7\n");
  // With the archive gone, any download attempt would fail, so the launched-installed outcome
  // shows nothing was fetched.
  std::filesystem::remove(archive_path());
  const auto child = bw::infra::testing::run_child({"updater-start", "Clipboard", kStem, "2.0.7"});
  ASSERT_EQ(child.exit_status, 0) << child.err;
  // The child prints its outcome, then the libraries it has mapped. libcurl must be among them,
  // while the archive and signature libraries must not be, since neither unpacking nor a signature
  // check was needed.
  EXPECT_TRUE(child.err.starts_with("outcome launched-installed\nmapped: ")) << child.err;
  EXPECT_NE(child.err.find(" libcurl.so.4"), std::string::npos) << child.err;
  EXPECT_EQ(child.err.find(" libarchive."), std::string::npos) << child.err;
  EXPECT_EQ(child.err.find(" libsodium."), std::string::npos) << child.err;
  // Two starts, both of the first copy: one from the update, one from the hand-over.
  EXPECT_EQ(launched(2), (std::vector<std::string>{"first", "first"}));
}

TEST_F(UpdaterService, KeepsAFreshCopyThoughTheVersionsDiffer) {
  publish_program("first");
  // The first run installs 2.0.8 over the build's 2.0.7, so the installed copy is seconds old when
  // the second run begins.
  ASSERT_TRUE(run_captured(config()).outcome.has_value());
  const auto id = pointer();
  // With fresh_install_s at 60, a copy created under 60 s ago is kept and started despite the
  // version mismatch. The pointer must stay on the same install id.
  write_settings({{"test_only_limits", {{"fresh_install_s", 60}}}});
  auto run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(*run.outcome, UpdateOutcome::LaunchedInstalled);
  EXPECT_EQ(run.err,
            "Updater: version mismatch (2.0.7 vs 2.0.8) but exe created < 60s ago, skipping\n");
  EXPECT_EQ(pointer(), id);
}

TEST_F(UpdaterService, ReplacesOnlyInstallFoldersAndStartsTheCompanion) {
  // images, settings.json and two install-id folders are laid out, with current naming the first
  // id, so the test can tell install folders apart from the rest of the app folder.
  std::filesystem::create_directories(app_folder() / "images");
  std::ofstream(app_folder() / "settings.json") << "{}";
  for (const char* id :
       {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"}) {
    std::filesystem::create_directories(app_folder() / id);
  }
  std::ofstream(app_folder() / "current") << "11111111-1111-4111-8111-111111111111";
  // The companion is placed in an install-id folder under Client, and its pointer ends in a
  // newline. It must still be found and started.
  const auto companion = root_ / "Client" / "33333333-3333-4333-8333-333333333333" / "Brindlewharf";
  std::filesystem::create_directories(companion.parent_path());
  std::filesystem::copy_file(program_source("client"), companion);
  std::filesystem::permissions(companion, std::filesystem::perms::owner_all);
  std::ofstream(root_ / "Client" / "current") << "33333333-3333-4333-8333-333333333333\n";
  publish_program("new");

  auto run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  // Both earlier id folders are gone, not only the one current named, while images and
  // settings.json stay because they are not install ids.
  EXPECT_EQ(install_ids(), std::vector<std::string>{pointer()});
  EXPECT_TRUE(std::filesystem::is_directory(app_folder() / "images"));
  EXPECT_TRUE(std::filesystem::exists(app_folder() / "settings.json"));
  auto starts = launched(2);
  // The companion and the new copy may start in either order, so the records are sorted before
  // comparing.
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::string>{"client", "new"}));
}

TEST_F(UpdaterService, NetworkFailuresAreSaidOnceAndNeverStopTheProgram) {
  // An archive is published at the usual place, yet no case may install it. The cases fail either
  // at the version check or at a download moved elsewhere by settings.
  publish_program("never");
  const std::string archive = base_ + "/brindlewharf-updates/Clipboard/bwupd-progLinux.zip";
  struct Case {
    const char* name;
    nlohmann::json settings;
    const char* status;   // version.status, or empty
    std::string message;  // the one "Updater: " line, or empty
    std::string error;    // how the returned error starts
  } cases[] = {
      {"unreachable",
       {{"version_api_base", "https://127.0.0.1:1/api"}},
       "",
       "Updater: failed to check remote version: failed to request GetHostAppVersion for "
       "Clipboard: ",
       "No local version available"},
      {"service error",
       {},
       "503",
       "Updater: failed to check remote version: GetHostAppVersion failed (503 Service "
       "Unavailable)\n",
       "No local version available"},
      {"service silent",
       {{"version_api_base", base_ + "/hang/api"},
        {"test_only_limits", {{"version_total_ms", 1500}}}},
       "",
       "Updater: failed to check remote version: failed to request GetHostAppVersion for "
       "Clipboard: ",
       "No local version available"},
      {"archive missing",
       {{"downloads_base_url", base_ + "/elsewhere"}},
       "",
       "",
       "HTTP 404 Not Found downloading " + base_ + "/elsewhere/Clipboard/bwupd-progLinux.zip"},
      {"archive cut short",
       {{"downloads_base_url", base_ + "/truncated/brindlewharf-updates"}},
       "",
       "",
       "failed to read download body from " + base_ + "/truncated/brindlewharf-updates/"},
      {"archive silent",
       {{"downloads_base_url", base_ + "/hang/brindlewharf-updates"},
        {"test_only_limits", {{"download_total_ms", 1500}}}},
       "",
       "",
       "failed to download " + base_ + "/hang/brindlewharf-updates/"},
  };
  for (const auto& c : cases) {
    write_settings(c.settings);
    // version.status is removed before every case, so the 503 answer affects only the case that
    // writes it.
    std::filesystem::remove(served_ / "version.status");
    if (c.status[0] != '\0') std::ofstream(served_ / "version.status") << c.status;
    auto run = run_captured(config());
    ASSERT_FALSE(run.outcome.has_value()) << c.name;
    EXPECT_TRUE(run.outcome.error().starts_with(c.error)) << c.name << ": " << run.outcome.error();
    // Whatever fails, the access code from the settings must not appear on stderr.
    EXPECT_EQ(run.err.find("abc-DEF_123"), std::string::npos) << "the access code stays secret";
    if (c.message.empty()) {
      // A failed download comes after a successful version check, so the only output is the line
      // announcing the update.
      EXPECT_EQ(run.err, "Updater: updating from 2.0.7 to 2.0.8\n") << c.name;
    } else {
      // A failed version check is reported in exactly one Updater line, however the request
      // failed.
      EXPECT_EQ(count_of(run.err, "Updater: "), 1u) << c.name << ": " << run.err;
      EXPECT_TRUE(run.err.starts_with(c.message)) << c.name << ": " << run.err;
    }
    // No case may leave an install behind.
    EXPECT_TRUE(install_ids().empty()) << c.name;
  }
}

TEST_F(UpdaterService, AnUnreachableServiceHandsOverToTheInstalledCopy) {
  publish_program("installed");
  // A first run installs a copy; the second then finds the version service unreachable.
  ASSERT_TRUE(run_captured(config()).outcome.has_value());
  write_settings({{"version_api_base", "https://127.0.0.1:1/api"}});
  auto run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(*run.outcome, UpdateOutcome::LaunchedInstalled);
  // The second run hands over to the installed copy, as if the versions agreed.
  EXPECT_EQ(launched(2), (std::vector<std::string>{"installed", "installed"}));
}

// The copy the updater starts runs with the user's environment, not with the switches the
// running copy set for its own libraries.
TEST(LaunchDetached, PassesTheUsersEnvironmentWithoutTheProgramsOwnVariables) {
  // mkdtemp replaces the X's in place, giving a new private folder for the script and its output.
  char pattern[] = "/tmp/bw-launch-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const auto program = dir / "program";
  // The script writes env to a temporary name and then renames it, so the poll below sees env only
  // once it is complete.
  std::ofstream(program) << "#!/bin/sh\nenv > '" << (dir / "env.tmp").string() << "'\nmv '"
                         << (dir / "env.tmp").string() << "' '" << (dir / "env").string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // The variable is set through set_own_variable, then must be absent from the started program's
  // environment, while PATH passes through unchanged.
  bw::infra::set_own_variable("BW_TEST_UPDATER_SWITCH", "1");
  ASSERT_TRUE(bw::infra::updater::launch_detached(program));
  ASSERT_TRUE(bw::testing::poll_until([&] { return std::filesystem::exists(dir / "env"); }));
  const auto environment = bw::infra::testing::read_file(dir / "env");
  EXPECT_EQ(environment.find("BW_TEST_UPDATER_SWITCH="), std::string::npos) << environment;
  // PATH is matched together with its trailing newline, so only a whole line with exactly this
  // value counts.
  EXPECT_NE(environment.find("PATH=" + std::string(std::getenv("PATH")) + "\n"), std::string::npos)
      << environment;
  std::filesystem::remove_all(dir);
}

TEST(OtherInstances, AreThisUsersProcessesOfThatNameAloneAndEndWithSigkill) {
  const bw::testing::TempDir folder("bw-kill");
  const std::filesystem::path dir = folder.path();
  // The test's own pid in the name keeps concurrent test processes from finding each other's
  // copies.
  const std::string stem = "bwkill-" + std::to_string(::getpid());
  std::filesystem::copy_file("/bin/sleep", dir / stem);
  std::filesystem::copy_file("/bin/sleep", dir / "bwkill-other");
  // fork and exec a copy of sleep; if exec fails the child leaves with 127 and never returns into
  // the test.
  auto start = [](const std::filesystem::path& exe) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(exe.c_str(), exe.c_str(), "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  const pid_t same = start(dir / stem);
  const pid_t other = start(dir / "bwkill-other");
  // Both children are started, but only the one named stem may be listed. Listing is polled for up
  // to 10 s because the children exec asynchronously.
  ASSERT_TRUE(bw::testing::poll_until(
      [&] { return bw::infra::updater::other_instances(stem) == std::vector<pid_t>{same}; },
      std::chrono::seconds(10)));
  // A copy whose file was deleted by pruning is still that program.
  std::filesystem::remove(dir / stem);
  bw::infra::updater::kill_other_instances(stem);
  int status = 0;
  // waitpid must reap exactly the same-named child, and it must have died of SIGKILL.
  ASSERT_EQ(waitpid(same, &status, 0), same);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // With WNOHANG, a result of 0 means the differently named child is still running.
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0) << "another program keeps running";
  // The surviving child is killed and reaped so it does not outlive the test.
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

// The listing and the signal are apart: a number that meanwhile names another program (here the
// listed process itself, having become another program) is left alone.
TEST(OtherInstances, AProcessThatIsNoLongerThatProgramIsLeftRunning) {
  // A copy of sh runs under stem and spins until the go file exists, then execs sleep. The pid
  // stays the same, but the program behind it changes.
  const bw::testing::TempDir folder("bw-kill");
  const std::filesystem::path dir = folder.path();
  const std::string stem = "bwkill-" + std::to_string(::getpid());
  std::filesystem::copy_file("/bin/sh", dir / stem);
  const auto go = dir / "go";
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string script =
        "while [ ! -e '" + go.string() + "' ]; do :; done; exec /bin/sleep 60";
    execl((dir / stem).c_str(), stem.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Before go exists, the spinning shell is listed as an instance of stem.
  ASSERT_TRUE(bw::testing::poll_until(
      [&] { return bw::infra::updater::other_instances(stem) == std::vector<pid_t>{pid}; },
      std::chrono::seconds(10)));
  // Creating go releases the loop, so the shell replaces itself with sleep.
  std::ofstream{go};
  // The error_code form returns an empty path instead of throwing while /proc changes under the
  // poll.
  const auto exe = [&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  };
  ASSERT_TRUE(bw::testing::poll_until([&] { return exe().filename() == "sleep"; },
                                      std::chrono::seconds(10)));
  // The pid was listed as stem but now runs sleep, so end_instance must refuse and leave the
  // process running.
  EXPECT_FALSE(bw::infra::updater::end_instance(pid, stem));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the other program keeps running";
  // Named as the program it now is, the same pid is ended, and by SIGKILL.
  EXPECT_TRUE(bw::infra::updater::end_instance(pid, "sleep"));
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
