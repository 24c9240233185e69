// What the updater refuses from a service or network without the signing key: releases signed
// for another program, version or archive, older versions, endless bodies, redirect loops and
// pointers that are paths; and that no download is left behind.
#include <sys/stat.h>

#include "service_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace bw::infra::testing;
using bw::infra::UpdateOutcome;
using UpdaterTrust = UpdateService;

// Each signed comment differs from the release comment for 2.0.8, the one this release must carry.
// The refusal quotes both comments, installs nothing, deletes the download, and records 2.0.8 in
// refused-version with mode 0600.
TEST_F(UpdaterTrust, RefusesAReleaseSignedForAnotherProgramVersionOrArchiveAndRemembersIt) {
  const std::string archive = base_ + "/brindlewharf-updates/Clipboard/bwupd-progLinux.zip";
  const std::string expected = release_comment("2.0.8");
  const std::string cases[] = {
      release_comment("2.0.8", "Client", "BrindlewharfLinux.zip"),  // another program's build
      release_comment("2.0.6"),                                     // an older build
      release_comment("2.0.8", "Clipboard", "otherLinux.zip"),
      "Clipboard test build",
  };
  for (const auto& comment : cases) {
    // Without this, the refused-version left by the previous case would stop this case before it
    // downloads.
    std::filesystem::remove_all(app_folder());
    // signed_comment is set before publish_program, so the published archive is signed with this
    // comment.
    signed_comment = comment;
    publish_program("refused");
    const auto before = archive_requests();
    auto run = run_captured(config());
    ASSERT_FALSE(run.outcome.has_value()) << comment;
    EXPECT_EQ(run.outcome.error(), "signature check failed for " + archive + ": signed as \"" +
                                       comment + "\", not as \"" + expected + "\"");
    EXPECT_TRUE(install_ids().empty()) << comment;
    EXPECT_TRUE(std::filesystem::is_empty(temp_)) << comment << ": the download is deleted";
    const auto refused = app_folder() / "refused-version";
    EXPECT_EQ(read_file(refused), "2.0.8") << comment;
    EXPECT_EQ(mode_of(refused), 0600u);

    // The next start neither downloads nor installs that version again.
    run = run_captured(config());
    ASSERT_FALSE(run.outcome.has_value()) << comment;
    EXPECT_EQ(run.outcome.error(), "No local version available");
    EXPECT_EQ(run.err, "Updater: version 2.0.8 was refused at an earlier start, skipping\n");
    // before was taken ahead of both runs, so one more archive request in all means the first run
    // downloaded once and the second not at all.
    EXPECT_EQ(archive_requests(), before + 1) << comment;
  }
  // The launched file must never be created, since no case is installed.
  EXPECT_FALSE(std::filesystem::exists(root_ / "launched")) << "no refused copy ran";
}

TEST_F(UpdaterTrust, TriesARefusedVersionAgainADayLaterOrWhenAnotherIsAnnounced) {
  // The archive is signed as 2.0.6 while 2.0.8 is announced, so the first run refuses it and
  // writes refused-version.
  signed_comment = release_comment("2.0.6");
  publish_program("refused");
  ASSERT_FALSE(run_captured(config()).outcome.has_value());
  const auto refused = app_folder() / "refused-version";
  ASSERT_TRUE(std::filesystem::exists(refused));

  signed_comment = release_comment("2.0.8");
  publish_program("a day later");
  // Moving the record 25 h back puts it clearly over a day old, so 2.0.8 is tried again. The
  // correctly signed archive is installed, and the record is removed.
  std::filesystem::last_write_time(refused, std::filesystem::file_time_type::clock::now() - 25h);
  auto run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(launched(1).back(), "a day later");
  EXPECT_FALSE(std::filesystem::exists(refused)) << "an installed update forgets the refusal";

  // Announcing 2.0.9 with an archive signed as 2.0.8 gives a new refusal, and the record now holds
  // 2.0.9.
  set_version("2.0.9");
  signed_comment = release_comment("2.0.8");
  publish_program("refused");
  ASSERT_FALSE(run_captured(config()).outcome.has_value());
  EXPECT_EQ(read_file(refused), "2.0.9");
  // 2.0.10 differs from the refused 2.0.9, so it is tried at once without waiting a day, and it
  // installs.
  set_version("2.0.10");
  signed_comment = release_comment("2.0.10");
  publish_program("another version");
  run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(launched(2).back(), "another version");
}

TEST_F(UpdaterTrust, NeverDownloadsAnOlderOrUnorderedVersion) {
  struct Case {
    std::string announced;
    std::string message;
  } cases[] = {
      {"2.0.6", "Updater: version mismatch (2.0.7 vs 2.0.6) but 2.0.6 is older, skipping\n"},
      {"1.99.99", "Updater: version mismatch (2.0.7 vs 1.99.99) but 1.99.99 is older, skipping\n"},
      {"2.0.8-rc1",
       "Updater: version mismatch (2.0.7 vs 2.0.8-rc1) but 2.0.8-rc1 is not a version number, "
       "skipping\n"},
  };
  for (const auto& c : cases) {
    set_version(c.announced);
    signed_comment = release_comment(c.announced);
    publish_program("older");
    // Without an installed copy: nothing to start but this one.
    auto run = run_captured(config());
    ASSERT_FALSE(run.outcome.has_value()) << c.announced;
    EXPECT_EQ(run.outcome.error(), "No local version available");
    EXPECT_EQ(run.err, c.message);
    // Checked after every pass, so no announced version in the table causes any archive request.
    EXPECT_EQ(archive_requests(), 0u) << c.announced;
  }

  // With one: it is started, as when the versions agree.
  set_version("2.0.8");
  // Announced and signed alike as 2.0.8, so this copy installs and becomes the current one.
  signed_comment = release_comment("2.0.8");
  publish_program("installed");
  ASSERT_TRUE(run_captured(config()).outcome.has_value());
  const auto id = pointer();
  set_version("2.0.6");
  auto run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(*run.outcome, UpdateOutcome::LaunchedInstalled);
  // The message compares the build's 2.0.7 with the announced 2.0.6, not the installed copy's
  // version, so it is the same text as in the first case.
  EXPECT_EQ(run.err, cases[0].message);
  EXPECT_EQ(pointer(), id);
  EXPECT_EQ(launched(2), (std::vector<std::string>{"installed", "installed"}));
}

TEST_F(UpdaterTrust, EndlessBodiesRedirectLoopsAndBadArchivesFailAndLeaveNothingBehind) {
  // Version answers are cut at 1024 bytes and signatures at 4096 bytes; a redirect chain stops
  // after 5 hops.
  const std::string downloads = base_ + "/brindlewharf-updates";
  struct Case {
    const char* name;
    nlohmann::json settings;
    std::string error;    // how the returned error starts
    std::string message;  // how the second "Updater: " line starts, when the version check fails
  } cases[] = {
      {"endless version answer",
       {{"version_api_base", base_ + "/endless/api"}},
       "No local version available",
       "Updater: failed to check remote version: failed to read GetHostAppVersion response "
       "body: the body is longer than 1024 bytes\n"},
      {"version redirect loop",
       {{"version_api_base", base_ + "/loop/api"}},
       "No local version available",
       "Updater: failed to check remote version: failed to request GetHostAppVersion for "
       "Clipboard: Maximum (5) redirects followed\n"},
      {"endless archive",
       {{"downloads_base_url", base_ + "/endless/brindlewharf-updates"}},
       "failed to read download body from " + base_ +
           "/endless/brindlewharf-updates/Clipboard/bwupd-progLinux.zip: the body is longer "
           "than 1048576 bytes",
       ""},
      {"endless signature",
       {{"downloads_base_url", base_ + "/endless-signature/brindlewharf-updates"}},
       "signature check failed for " + base_ +
           "/endless-signature/brindlewharf-updates/Clipboard/bwupd-progLinux.zip: failed to read "
           "download body from " +
           base_ +
           "/endless-signature/brindlewharf-updates/Clipboard/bwupd-progLinux.zip.minisig: the "
           "body is longer than 4096 bytes",
       ""},
      {"archive redirect loop",
       {{"downloads_base_url", base_ + "/loop/brindlewharf-updates"}},
       "failed to download " + base_ +
           "/loop/brindlewharf-updates/Clipboard/bwupd-progLinux.zip: Maximum (5) redirects "
           "followed",
       ""},
      {"signed, but no ZIP archive", {}, "failed to read zip archive ", ""},
  };
  publish_program("never");
  // A signed file that is no archive.
  std::ofstream(archive_path(), std::ios::trunc) << "signed, but no ZIP archive";
  sign("key", signed_comment);
  for (const auto& c : cases) {
    auto settings = c.settings;
    // Before any limit held these ran until the time limit; a short one keeps such a run short.
    settings["test_only_limits"] = {{"fresh_install_s", 0},
                                    {"version_total_ms", 20'000},
                                    {"download_total_ms", 20'000},
                                    {"archive_max_bytes", 1 << 20}};
    // archive_max_bytes of 1 << 20 is 1048576, the limit quoted in the endless-archive error.
    write_settings(settings);
    auto run = run_captured(config());
    ASSERT_FALSE(run.outcome.has_value()) << c.name;
    EXPECT_TRUE(run.outcome.error().starts_with(c.error)) << c.name << ": " << run.outcome.error();
    if (!c.message.empty()) {
      EXPECT_EQ(run.err, c.message) << c.name;
    }
    // None of these failures may set a pointer, leave a download, or be recorded as a refused
    // version, since none is a signature refusal.
    EXPECT_FALSE(std::filesystem::exists(app_folder() / "current")) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(temp_)) << c.name << ": the download is deleted";
    EXPECT_FALSE(std::filesystem::exists(app_folder() / "refused-version")) << c.name;
  }
}

TEST_F(UpdaterTrust, APointerIsAnInstallIdNeverAPath) {
  // With the version service unreachable, the only way to start is through the pointer in current.
  // Each bad pointer must therefore end in "No local version available".
  write_settings({{"version_api_base", "https://127.0.0.1:1/api"}});
  // Programs outside the app folder that a pointer written as a path would name.
  const auto plant = [&](const std::filesystem::path& exe, const std::string& note) {
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(program_source(note), exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  };
  plant(root_ / "Planted" / kStem, "planted");
  // This folder exists and holds a runnable program, yet its upper-case spelling must not be
  // accepted as an install id.
  const std::string upper = "AAAAAAAA-1111-4111-8111-111111111111";
  plant(app_folder() / upper / kStem, "upper");
  const std::string id = "aaaaaaaa-1111-4111-8111-111111111111";
  plant(app_folder() / id / kStem, "installed");
  for (const std::string& written : {std::string("../Planted"), (root_ / "Planted").string(), upper,
                                     id + "/../../Planted", "./" + id, id + "x"}) {
    std::ofstream(app_folder() / "current", std::ios::trunc) << written;
    auto run = run_captured(config());
    ASSERT_FALSE(run.outcome.has_value()) << written;
    EXPECT_EQ(run.outcome.error(), "No local version available") << written;
  }
  // None of the planted or misspelled programs may have started.
  EXPECT_FALSE(std::filesystem::exists(root_ / "launched")) << read_file(root_ / "launched");

  // Blanks and a newline around the lower-case id are trimmed, and that copy is started.
  std::ofstream(app_folder() / "current", std::ios::trunc) << " " << id << "\n";
  auto run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(*run.outcome, UpdateOutcome::LaunchedInstalled);
  EXPECT_EQ(launched(1), std::vector<std::string>{"installed"});

  // The companion app's pointer is read the same way.
  std::filesystem::remove(root_ / "launched");
  plant(root_ / "Planted" / "Brindlewharf", "planted companion");
  std::filesystem::create_directories(root_ / "Client");
  // The companion pointer is written as a path to a planted program, and it must be ignored like
  // the main pointer.
  std::ofstream(root_ / "Client" / "current") << "../Planted";
  // Empty settings drop the unreachable address, so this run checks the version and installs the
  // new copy.
  write_settings(nlohmann::json::object());
  publish_program("new");
  run = run_captured(config());
  ASSERT_TRUE(run.outcome.has_value()) << run.outcome.error();
  EXPECT_EQ(launched(1), std::vector<std::string>{"new"});
  // A companion started at all has run by now; give a late one a moment all the same.
  EXPECT_FALSE(bw::testing::poll_until(
      [&] { return split_lines(read_file(root_ / "launched")).size() > 1; }, 2s))
      << read_file(root_ / "launched");
}

}  // namespace
