// A private update service for each test: a CA and server certificate made with openssl, the
// HTTPS server of https_server.py, two minisign keys, and an updater.json that trusts the CA.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../test_support.hpp"
#include "bw/infra/updater.hpp"
#include "bw/testing/poll.hpp"

namespace bw::infra::testing {

using ::bw::testing::poll_until;
using namespace std::chrono_literals;

// Wraps the path in single quotes so a path with spaces reaches the shell as one word.
inline std::string shell_quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// The command's output is discarded. A nonzero status records a fatal failure that names the
// command, and it returns only from this helper.
inline void run_or_fail(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

class UpdateService : public DataRootTest {
 public:
  static constexpr const char* kStem = "bwupd-prog";  // never the name of a real program

  // Order matters here. The server needs the certificates, and write_settings needs both base_
  // from the running server and key.pub.
  void SetUp() override {
    DataRootTest::SetUp();
    served_ = work_ / "served";
    std::filesystem::create_directories(served_ / "brindlewharf-updates" / "Clipboard");
    // The downloaded archive lands in the temporary folder: keep it where the test can look.
    temp_ = work_ / "tmp";
    std::filesystem::create_directories(temp_);
    setenv("TMPDIR", temp_.c_str(), 1);
    make_certificates();
    // Makes the two key pairs "key" and "other" without a password, overwriting any existing
    // files.
    for (const char* name : {"key", "other"}) {
      run_or_fail("minisign -G -W -f -p " + shell_quoted(work_ / (std::string(name) + ".pub")) +
                  " -s " + shell_quoted(work_ / (std::string(name) + ".sec")));
    }
    start_server();
    set_version("2.0.8");
    write_settings(nlohmann::json::object());
  }

  // server_ stays -1 when no fork happened. SIGTERM followed by waitpid reaps the server before
  // the data root is removed.
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    unsetenv("TMPDIR");
    DataRootTest::TearDown();
  }

  void make_certificates() {
    const auto ca_key = shell_quoted(work_ / "ca.key"), ca = shell_quoted(work_ / "ca.pem");
    const auto key = shell_quoted(work_ / "server.key"), csr = shell_quoted(work_ / "server.csr");
    const auto cert = shell_quoted(work_ / "server.pem");
    const auto ext = work_ / "san.ext";
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n";
    run_or_fail(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=bw-test-ca -keyout " +
        ca_key + " -out " + ca);
    run_or_fail(
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj /CN=127.0.0.1 -keyout " +
        key + " -out " + csr);
    run_or_fail("openssl x509 -req -in " + csr + " -CA " + ca + " -CAkey " + ca_key +
                " -CAcreateserial -days 2 -extfile " + shell_quoted(ext) + " -out " + cert);
  }

  void start_server() {
    const auto port_file = work_ / "port";
    server_ = fork();
    if (server_ == 0) {
      const std::string script = std::string(BW_UPDATER_TEST_DIR) + "/https_server.py";
      execl(BW_PYTHON3, BW_PYTHON3, script.c_str(), "--root", served_.c_str(), "--cert",
            (work_ / "server.pem").c_str(), "--key", (work_ / "server.key").c_str(), "--port-file",
            port_file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(port_file); }, 10s));
    base_ = "https://127.0.0.1:" + read_file(port_file);
  }

  // updater.json for the test server; `extra` members replace the defaults.
  void write_settings(const nlohmann::json& extra) {
    nlohmann::json settings = {
        {"version_api_base", base_ + "/api"},
        {"version_api_code", "abc-DEF_123"},
        {"downloads_base_url", base_ + "/brindlewharf-updates"},
        {"public_key", read_file(work_ / "key.pub")},
        {"ca_file", (work_ / "ca.pem").string()},
        {"test_only_limits", {{"fresh_install_s", 0}}},
    };
    // update() replaces only top-level members. Passing {"test_only_limits": {}} therefore drops
    // fresh_install_s entirely, and a non-object extra is ignored.
    if (extra.is_object()) settings.update(extra);
    const auto path = root_ / "updater.json";
    std::ofstream(path) << settings.dump();
    ::chmod(path.c_str(), 0600);
  }

  // The version the served API answers with. SetUp starts it at 2.0.8, one above config()'s 2.0.7.
  void set_version(const std::string& answer) { std::ofstream(served_ / "version.txt") << answer; }

  std::filesystem::path archive_path() const {
    return served_ / "brindlewharf-updates" / "Clipboard" / (std::string(kStem) + "Linux.zip");
  }

  // A program that notes each start in R/launched.
  std::filesystem::path program_source(const std::string& note) {
    const auto path = work_ / ("program-" + note);
    std::ofstream(path) << "#!/bin/sh\necho " << note << " >> \"$BW_DATA_ROOT/launched\"\n";
    return path;
  }

  // The trusted comment of a release of `program`'s `file` at `version`.
  static std::string release_comment(const std::string& version,
                                     const std::string& program = "Clipboard",
                                     const std::string& file = std::string(kStem) + "Linux.zip") {
    // With the defaults this gives "program=Clipboard version=2.0.8 file=bwupd-progLinux.zip".
    return "program=" + program + " version=" + version + " file=" + file;
  }

  // Signs the published archive with `key` and `comment`.
  void sign(const std::string& key, const std::string& comment, bool legacy = false) {
    // -l asks minisign for a legacy signature, and -t sets the trusted comment.
    run_or_fail(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
                shell_quoted(work_ / (key + ".sec")) + " -m " + shell_quoted(archive_path()) +
                " -t " + shell_quoted(comment));
  }

  // Publishes an archive of `entries` (make_zip.py's NAME=FILE) signed with `key` and
  // signed_comment.
  void publish(const std::string& method, const std::vector<std::string>& entries,
               const std::string& key = "key", bool legacy = false) {
    // Writes the archive at archive_path() and then signs it with the signed_comment member. To
    // sign any other comment, change that member before calling publish.
    std::string command = std::string(BW_PYTHON3) + " " +
                          shell_quoted(std::string(BW_UPDATER_TEST_DIR) + "/make_zip.py") + " " +
                          shell_quoted(archive_path()) + " " + method;
    for (const auto& entry : entries) command += " " + shell_quoted(entry);
    run_or_fail(command);
    sign(key, signed_comment, legacy);
  }
  // The archive holds a single entry, named kStem, whose content is the note-writing script.
  void publish_program(const std::string& note, const std::string& method = "deflate") {
    publish(method, {std::string(kStem) + "=" + program_source(note).string()});
  }

  bw::infra::UpdaterConfig config() const { return {"Clipboard", kStem, "2.0.7"}; }
  std::filesystem::path app_folder() const { return root_ / "Clipboard"; }

  // Returns an empty list when the app folder is absent. Only directories whose names are exactly
  // 36 characters long are counted.
  std::vector<std::string> install_ids() const {
    std::vector<std::string> ids;
    if (!std::filesystem::exists(app_folder())) return ids;
    for (const auto& e : std::filesystem::directory_iterator(app_folder())) {
      if (e.is_directory() && e.path().filename().string().size() == 36) {
        ids.push_back(e.path().filename().string());
      }
    }
    return ids;
  }
  std::string pointer() const { return read_file(app_folder() / "current"); }

  // How many times the archive itself was asked for.
  std::size_t archive_requests() const {
    // Each line of requests.log is parsed as one JSON object. A missing log reads as empty and
    // gives zero.
    std::size_t count = 0;
    for (const auto& line : split_lines(read_file(served_ / "requests.log"))) {
      const auto request = nlohmann::json::parse(line);
      if (request["method"] == "GET" && request["path"].get<std::string>().ends_with(".zip")) {
        ++count;
      }
    }
    return count;
  }

  // Lines of R/launched once `count` starts were noted.
  std::vector<std::string> launched(std::size_t count) const {
    // The poll's result is ignored: after at most 10 seconds, whatever lines exist are returned,
    // so callers must check the count themselves.
    poll_until([&] { return split_lines(read_file(root_ / "launched")).size() >= count; }, 10s);
    return split_lines(read_file(root_ / "launched"));
  }

  ::bw::testing::TempDir work_dir_{"bw-service"};
  // Declared after work_dir_, so work_ is initialized from it.
  const std::filesystem::path work_ = work_dir_.path();
  std::filesystem::path served_, temp_;
  std::string base_;
  pid_t server_ = -1;
  std::string signed_comment = release_comment("2.0.8");  // what publish() signs
};

// One run of the updater with what it wrote to standard error.
struct Run {
  bw::Result<bw::infra::UpdateOutcome> outcome;
  std::string err;
};

// Captures stderr only for the duration of run_updater.
inline Run run_captured(const bw::infra::UpdaterConfig& config) {
  ::testing::internal::CaptureStderr();
  auto outcome = bw::infra::run_updater(config);
  return {std::move(outcome), ::testing::internal::GetCapturedStderr()};
}

// Keeps the permission bits together with the setuid, setgid and sticky bits. A failed stat
// records a nonfatal failure and returns 0.
inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The search resumes one character after each match, so overlapping matches count: "aa" in "aaa"
// gives 2. An empty part gives text.size() + 1.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace bw::infra::testing
