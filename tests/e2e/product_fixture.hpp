// Runs the whole product the way a user meets it: the daemon installed under a private storage
// root as the suite's installer would, the real Clipboard program on the test's own X display,
// and the user's tools (xclip, xdotool, a screenshot) around them.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bw/testing/command.hpp"
#include "bw/testing/poll.hpp"
#include "bw/testing/process.hpp"
#include "bw/testing/temp_root.hpp"

namespace bw::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using bw::testing::poll_until;
using bw::testing::Process;
using bw::testing::run_output;
using bw::testing::run_status;
using bw::testing::shell_quote;
using bw::testing::visible_window;

// The X window that holds the keyboard focus.
std::string focused_window();

// One request line to the daemon on a fresh connection and the one line it answers, decoded;
// nullopt when the socket cannot be reached or nothing decodable arrives within 5 seconds.
std::optional<nlohmann::json> daemon_exchange(const fs::path& socket,
                                              const std::string& request_line);

class ProductTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts Clipboard; the returned process lives until the end of the test.
  Process& start_clipboard();

  fs::path data_root() const { return root_ / "data"; }
  fs::path socket_path() const { return data_root() / "brindlewharfd.sock"; }
  fs::path installed_daemon() const { return data_root() / "daemon" / "brindlewharfd"; }

  // The history as the daemon lists it, newest first (empty when it cannot be asked).
  std::vector<nlohmann::json> history(const std::string& filter = "all",
                                      const std::string& query = "");
  // The entry whose text is `text`, once the daemon holds it (waits up to `limit`).
  std::optional<nlohmann::json> wait_for_text_entry(const std::string& text,
                                                    std::chrono::milliseconds limit = 10s);
  // A daemon answered "ping" with "pong" on the socket.
  bool daemon_answers_ping();
  // Connections the daemon holds open on its socket now (a lease, a subscription, a request).
  std::size_t daemon_connections() const;
  // The pids of processes running the installed daemon of this test's storage root.
  std::vector<pid_t> daemon_pids() const;

  // Puts `text` on CLIPBOARD the way a user's program does (xclip stays to serve it).
  static void copy_with_xclip(const std::string& text);
  // What a paste of CLIPBOARD gives now.
  static std::string paste_with_xclip();

  // A screenshot of the whole screen written to `file`.
  static bool screenshot(const fs::path& file);
  // A digest of the Clipboard window's list area (below the search box) as drawn now: it
  // changes when the page draws other rows, and not with the caret blinking in the search field.
  // Empty while the window is missing or the page has not drawn anything there yet.
  std::string list_area_digest();
  // Waits until the list area has looked the same for a while and returns its digest.
  std::string settled_list_digest();

  std::vector<std::string> log_lines() const;
  std::size_t log_count(const std::string& text) const;

  std::optional<bw::testing::TempDir> dir_;
  fs::path root_;
  std::vector<std::unique_ptr<Process>> programs_;
  // Fragments of ERROR lines that a test expects in the log.
  std::vector<std::string> expected_errors_;
};

}  // namespace bw::e2e
