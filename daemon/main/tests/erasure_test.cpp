// What the user takes out of the history leaves every file under the storage root: removed,
// cleared, pruned and expired entries are looked for, byte for byte, in the database, its
// write-ahead log, the side files and the search index, a few seconds after they went.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "bw/testing/poll.hpp"
#include "daemon_fixture.hpp"

namespace bw::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A text of characters no other copy of the test holds, six CJK ideographs from a block of its
// own. The search index keeps a text as its trigrams, one term each, prefix-compressed against
// the term before it: every pair of adjacent characters still stands whole in some term, so
// the pairs are what the scan looks for, and a leftover index entry is found as surely as a
// leftover row.
struct Secret {
  std::string text;
  std::vector<std::string> pairs;
};

std::string utf8(char32_t c) {
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

Secret make_secret() {
  static char32_t next = 0x4E00;
  Secret out;
  std::vector<std::string> chars;
  for (int i = 0; i < 6; ++i) chars.push_back(utf8(next++));
  for (const auto& c : chars) out.text += c;
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) out.pairs.push_back(chars[i] + chars[i + 1]);
  return out;
}

// Every file under the root that still holds any of the secrets' pairs, with what it holds.
std::vector<std::string> traces(const fs::path& root, const std::vector<Secret>& secrets) {
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (const auto& secret : secrets) {
      for (const auto& pair : secret.pairs) {
        if (bytes.find(pair) != std::string::npos) {
          found.push_back(item.path().filename().string() + " holds part of " + secret.text);
        }
      }
    }
  }
  return found;
}

class ErasureTest : public DaemonFixture {
 protected:
  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--test-clipboard", dir_.path().string()});
    daemon_.emplace(kExe, root_, std::move(args));
    ASSERT_TRUE(daemon_->ready());
  }
  void stop() {
    daemon_->signal(SIGTERM);
    EXPECT_EQ(daemon_->wait(20s), 0);
    daemon_.reset();
  }

  json ask(const json& request) {
    testing::LineClient c(root_ / "brindlewharfd.sock");
    return json::parse(c.round_trip(request.dump()).value_or("null"));
  }
  json entries() { return list()["entries"]; }
  // The id of the entry whose text starts with `text`, once the daemon has stored it.
  std::int64_t copied(const std::string& text) {
    std::ofstream(dir_.path() / "captures") << json{{"text", text}}.dump() << "\n";
    std::int64_t id = 0;
    bw::testing::poll_until(
        [&] {
          for (const auto& e : entries()) {
            if (e.value("text", "").starts_with(text.substr(0, 64))) id = e["id"];
          }
          return id != 0;
        },
        10s, 10ms);
    EXPECT_NE(id, 0) << "never stored: " << text.substr(0, 64);
    return id;
  }

  // The secrets are gone from every file within a few seconds.
  void expect_erased(const std::vector<Secret>& secrets) {
    std::vector<std::string> left;
    bw::testing::poll_until(
        [&] {
          left = traces(root_, secrets);
          return left.empty();
        },
        10s, 50ms);
    for (const auto& trace : left) ADD_FAILURE() << trace;
  }

  std::optional<testing::DaemonProcess> daemon_;
};

TEST_F(ErasureTest, ARemovedEntryLeavesNoFile) {
  start();
  copied("an ordinary copy that stays");
  for (int round = 0; round < 4; ++round) {
    // A short text, and a 2 MB one whose preview (kept in its row and indexed) holds the
    // secret while the rest lies in a file of its own.
    const Secret small = make_secret(), big = make_secret();
    const auto small_id = copied("pw " + small.text);
    const auto big_id =
        copied(big.text + " " + std::string(2 << 20, static_cast<char>('a' + round)));
    ASSERT_TRUE(traces(root_, {small, big}).size() > 0) << "the scan finds what is stored";
    for (auto id : {small_id, big_id}) {
      EXPECT_EQ(ask({{"op", "clipboard_history"}, {"cliphist", "remove"}, {"id", id}})["cliphist"],
                "ok");
    }
    expect_erased({small, big});
  }
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(ErasureTest, ClearedAndPrunedEntriesLeaveNoFile) {
  start({"--history-limit", "3"});
  for (int round = 0; round < 3; ++round) {
    std::vector<Secret> cleared;
    for (int i = 0; i < 3; ++i) {
      cleared.push_back(make_secret());
      copied("cleared " + cleared.back().text);
    }
    EXPECT_EQ(ask({{"op", "clipboard_history"}, {"cliphist", "clear"}})["cliphist"], "ok");
    expect_erased(cleared);

    const Secret pruned = make_secret();
    copied("pruned " + pruned.text);
    for (int i = 0; i < 3; ++i) copied(fmt::format("newer copy {} of round {}", i, round));
    expect_erased({pruned});
  }
}

TEST_F(ErasureTest, ADaemonKilledBeforeItsErasingPassErasesAtItsNextStart) {
  for (int round = 0; round < 3; ++round) {
    start();
    const Secret secret = make_secret();
    const auto id = copied("killed " + secret.text);
    EXPECT_EQ(ask({{"op", "clipboard_history"}, {"cliphist", "remove"}, {"id", id}})["cliphist"],
              "ok");
    // At once, well inside the quiet time the pass waits for.
    daemon_->signal(SIGKILL);
    daemon_->wait(20s);
    daemon_.reset();
    ASSERT_FALSE(traces(root_, {secret}).empty()) << "the kill came after the erasing pass";
    start();
    expect_erased({secret});
    stop();
  }
}

// Stored times are written into the database while the daemon is stopped; the daemon reads
// them as its own.
void set_created_at(const fs::path& database, std::int64_t id, std::int64_t when) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  const auto sql = fmt::format("UPDATE entries SET created_at = {} WHERE id = {}", when, id);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
}

TEST_F(ErasureTest, EntriesOlderThanTheMaximumAgeExpireAtStart) {
  start();
  const Secret old_text = make_secret();
  const std::int64_t old_id = copied("old " + old_text.text);
  const std::int64_t pinned = copied("old but pinned");
  const std::int64_t recent = copied("two days old");
  const std::int64_t future = copied("dated next month");
  EXPECT_EQ(ask({{"op", "clipboard_history"},
                 {"cliphist", "pin"},
                 {"id", pinned},
                 {"pinned", true}})["cliphist"],
            "ok");
  stop();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const fs::path database = root_ / "Clipboard" / "history.sqlite3";
  constexpr std::int64_t kDay = 86400;
  set_created_at(database, old_id, now - 4 * kDay);
  set_created_at(database, pinned, now - 40 * kDay);
  set_created_at(database, recent, now - 2 * kDay);
  // Stored while the clock ran ahead: the clock has since moved back. Never taken for old.
  set_created_at(database, future, now + 30 * kDay);
  std::ofstream(root_ / "Clipboard" / "daemon.json") << R"({"max_age_days": 3})";

  start();
  std::set<std::int64_t> kept;
  for (const auto& e : entries()) kept.insert(e["id"].get<std::int64_t>());
  EXPECT_EQ(kept, (std::set<std::int64_t>{pinned, recent, future}));
  expect_erased({old_text});
  EXPECT_NE(log_lines("1 entry older than 3 days expired"), "")
      << "the log counts what the run removed";
}

}  // namespace
}  // namespace bw::daemon
