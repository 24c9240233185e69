// The daemon's socket server through a real Unix socket, with a real store on disk and a fake
// clipboard: every exchange, error answers, limits, time-outs, bad input and slow readers.
#include "bw/daemon/server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "bw/infra/log.hpp"
#include "bw/testing/temp_root.hpp"
#include "bw/testing/unprivileged.hpp"
#include "fake_clipboard_port.hpp"
#include "line_client.hpp"
#include "test_support.hpp"

namespace bw::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeClipboardPort;
using testing::LineClient;

json parse(const std::optional<std::string>& line) {
  if (!line) return json();
  return json::parse(*line, nullptr, false);
}

std::string list_line(std::string_view filter = "all", std::string_view query = "") {
  return json{{"op", "clipboard_history"},
              {"cliphist", "list"},
              {"filter", filter},
              {"query", query},
              {"limit", nullptr}}
      .dump();
}

std::string history_line(std::string_view op, json extra = json::object()) {
  json j{{"op", "clipboard_history"}, {"cliphist", op}};
  j.update(extra);
  return j.dump();
}

const json kOk = json::parse(R"({"ok":"clipboard_history","cliphist":"ok"})");

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "root";
    fs::create_directories(root_);
    ::setenv("BW_DATA_ROOT", root_.c_str(), 1);
    infra::init_logging("brindlewharfd");
  }

  void start(ServerConfig config = {}, bool with_port = true) {
    StoreConfig sc;
    sc.database = root_ / "Clipboard" / "history.sqlite3";
    sc.images_dir = root_ / "Clipboard" / "images";
    store_ = std::move(*Store::open(sc));
    history_ = std::make_unique<HistoryService>(*store_, feed_, thumbnailer_,
                                                with_port ? &port_ : nullptr);
    ClipboardEvents events;
    events.on_capture = [this](Capture c) { history_->on_capture(std::move(c)); };
    events.on_owner_gone = [this] { history_->on_owner_gone(); };
    ASSERT_TRUE(port_.start(std::move(events)));
    config.socket_path = socket_path();
    config.stop_on_signals = false;
    auto server = Server::start(config, *history_, feed_);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    runner_ = std::thread([this] { server_->run(); });
  }

  void TearDown() override {
    if (server_) {
      server_->stop();
      runner_.join();
      server_.reset();
      EXPECT_FALSE(fs::exists(socket_path())) << "the socket file stays after the server";
    }
    EXPECT_EQ(error_lines(), "") << "unexpected ERROR lines in the daemon's log";
  }

  std::string error_lines() {
    std::string out;
    for (const auto& line : bw::testing::LogGate().unexpected(root_)) out += line + "\n";
    return out;
  }

  fs::path socket_path() const { return root_ / "brindlewharfd.sock"; }

  // Subscribes and makes sure the daemon has taken the subscription before returning.
  std::unique_ptr<LineClient> subscriber() {
    auto c = std::make_unique<LineClient>(socket_path());
    EXPECT_TRUE(c->send("{\"op\":\"subscribe\",\"stream\":\"clipboard\"}\n"));
    EXPECT_EQ(parse(c->round_trip(R"({"op":"ping"})"))["ok"], "pong");
    return c;
  }

  json ask(std::string_view line) {
    LineClient c(socket_path());
    return parse(c.round_trip(line));
  }

  testing::TempDir dir_;
  fs::path root_;
  FakeClipboardPort port_;
  Thumbnailer thumbnailer_;
  ChangeFeed feed_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<HistoryService> history_;
  std::unique_ptr<Server> server_;
  std::thread runner_;
};

std::string event(std::string_view reason) {
  return R"({"ok":"event","event":"clipboard_changed","reason":")" + std::string(reason) + "\"}";
}

TEST_F(ServerTest, EveryExchange) {
  start();
  EXPECT_EQ(ask(R"({"op":"ping"})"), json::parse(R"({"ok":"pong","version":5})"));
  {
    LineClient lease(socket_path());
    EXPECT_EQ(parse(lease.round_trip(R"({"op":"ping"})"))["version"], 5);
    EXPECT_EQ(parse(lease.round_trip(R"({"op":"lease","app":"Clipboard"})")),
              json::parse(R"({"ok":"ack"})"));
  }
  auto events = subscriber();

  port_.copy(ClipText{"hello"}, "editor");
  EXPECT_EQ(events->read_line(), event("captured"));
  port_.copy(ClipText{"second"});
  EXPECT_EQ(events->read_line(), event("captured"));

  auto listed = ask(list_line());
  ASSERT_EQ(listed["entries"].size(), 2u);
  EXPECT_EQ(listed["cliphist"], "entries");
  EXPECT_EQ(listed["entries"][0]["text"], "second");
  const json first = listed["entries"][1];
  EXPECT_EQ(first["text"], "hello");
  EXPECT_EQ(first["source_app"], "editor");
  EXPECT_EQ(first["kind"], "text");
  EXPECT_EQ(first["pinned"], false);
  const std::int64_t hello = first["id"], second = listed["entries"][0]["id"];

  EXPECT_EQ(ask(history_line("copy", {{"id", hello}})), kOk);
  EXPECT_EQ(events->read_line(), event("copied"));
  ASSERT_EQ(port_.offers().size(), 1u);
  EXPECT_EQ(std::get<OfferText>(port_.offers()[0]).text, "hello");
  EXPECT_EQ(ask(list_line())["entries"][0]["id"], hello);

  EXPECT_EQ(ask(history_line("copy_many", {{"ids", {second, hello}}})), kOk);
  EXPECT_EQ(events->read_line(), event("copied"));
  EXPECT_EQ(std::get<OfferText>(port_.offers().back()).text, "second\nhello");

  EXPECT_EQ(ask(history_line("pin", {{"id", second}, {"pinned", true}})), kOk);
  EXPECT_EQ(events->read_line(), event("pinned"));
  auto pinned = ask(list_line("pinned"));
  ASSERT_EQ(pinned["entries"].size(), 1u);
  EXPECT_EQ(pinned["entries"][0]["id"], second);

  auto got = ask(history_line("get", {{"id", hello}}));
  EXPECT_EQ(got["cliphist"], "entry");
  EXPECT_EQ(got["entry"]["text"], "hello");

  EXPECT_EQ(ask(history_line("remove", {{"id", hello}})), kOk);
  EXPECT_EQ(events->read_line(), event("removed"));
  for (const char* op : {"get", "copy", "remove"}) {
    EXPECT_EQ(ask(history_line(op, {{"id", hello}})),
              json({{"ok", "clipboard_history"},
                    {"cliphist", "error"},
                    {"message", "no entry with id " + std::to_string(hello)}}))
        << op;
  }
  EXPECT_EQ(ask(history_line("pin", {{"id", 42}, {"pinned", true}}))["message"],
            "no entry with id 42");
  EXPECT_EQ(ask(history_line("copy_many", {{"ids", {second, 42}}}))["message"],
            "no entry with id 42");
  EXPECT_EQ(ask(history_line("copy_many", {{"ids", json::array()}}))["message"], "nothing to copy");

  port_.copy(ClipText{"loose"});
  EXPECT_EQ(events->read_line(), event("captured"));
  EXPECT_EQ(ask(history_line("clear")), kOk);
  EXPECT_EQ(events->read_line(), event("cleared"));
  auto after = ask(list_line());
  ASSERT_EQ(after["entries"].size(), 1u) << "a clear keeps the pinned entry";
  EXPECT_EQ(after["entries"][0]["id"], second);

  // When the owner goes away the newest entry goes back onto the clipboard.
  const auto offers = port_.offers().size();
  port_.owner_gone();
  ASSERT_EQ(port_.offers().size(), offers + 1);
  EXPECT_EQ(std::get<OfferText>(port_.offers().back()).text, "second");
}

// What people type without accents, or in another case, finds what was copied with them.
TEST_F(ServerTest, SearchIgnoresCaseAndDiacritics) {
  start();
  auto events = subscriber();
  for (const char* text : {"Café crème brûlée", "Ørsted", "plain cafe"}) {
    port_.copy(ClipText{text});
    EXPECT_EQ(events->read_line(), event("captured"));
  }
  using Texts = std::vector<std::string>;
  const std::pair<const char*, Texts> cases[] = {
      {"creme brulee", {"Café crème brûlée"}},
      {"CAFE", {"plain cafe", "Café crème brûlée"}},
      {"café", {"plain cafe", "Café crème brûlée"}},
      {"orsted", {"Ørsted"}},
      {"ør", {"Ørsted"}},
  };
  for (const auto& [query, expected] : cases) {
    const json answer = ask(list_line("all", query));
    Texts found;
    for (const auto& e : answer["entries"]) found.push_back(e["text"]);
    EXPECT_EQ(found, expected) << query;
  }
}

TEST_F(ServerTest, UndecodableRequestsGetATopLevelErrorAndTheConnectionGoesOn) {
  start();
  LineClient c(socket_path());
  for (const char* bad :
       {"not json", R"({"op":"fly"})", R"({"op":"clipboard_history"})",
        R"({"op":"clipboard_history","cliphist":"list","filter":"odd","query":"","limit":null})",
        "[1,2]"}) {
    auto answer = parse(c.round_trip(bad));
    EXPECT_EQ(answer["ok"], "error") << bad;
    EXPECT_TRUE(answer["message"].is_string() && !answer["message"].get<std::string>().empty());
  }
  EXPECT_EQ(parse(c.round_trip(R"({"op":"ping"})"))["ok"], "pong");
}

TEST_F(ServerTest, CopyReportsAClipboardThatCannotTakeTheEntry) {
  start();
  port_.copy(ClipText{"a"});
  port_.copy(ClipText{"b"});
  const std::int64_t a = ask(list_line())["entries"][1]["id"];
  port_.refuse(true);
  EXPECT_EQ(ask(history_line("copy", {{"id", a}}))["message"], "the clipboard is busy");
  EXPECT_NE(ask(list_line())["entries"][0]["id"], a) << "a failed copy does not reorder";
}

TEST_F(ServerTest, WithoutAClipboardTheHistoryIsStillServed) {
  start({}, false);
  port_.copy(ClipText{"kept"});  // reaches the store through the service
  auto listed = ask(list_line());
  ASSERT_EQ(listed["entries"].size(), 1u);
  const std::int64_t id = listed["entries"][0]["id"];
  EXPECT_EQ(ask(history_line("copy", {{"id", id}}))["message"],
            "the clipboard is not available: the daemon has no display");
}

TEST_F(ServerTest, ConcurrentClients) {
  start();
  for (int i = 0; i < 20; ++i) port_.copy(ClipText{"entry " + std::to_string(i)});
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (ask(list_line("all", "entry"))["entries"].size() == 20) ++good;
        if (ask(R"({"op":"ping"})")["version"] == 5) ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 8 * 25 * 2);
}

TEST_F(ServerTest, LinesOverOneMebibyteAreRefusedAndClosed) {
  start();
  const std::size_t limit = std::size_t{1} << 20;
  {
    // Just under the limit: an ignored member pads a ping.
    std::string padded = R"({"op":"ping","pad":")";
    padded += std::string(limit - padded.size() - 2, 'x');
    padded += "\"}";
    ASSERT_EQ(padded.size(), limit);
    LineClient c(socket_path());
    EXPECT_EQ(parse(c.round_trip(padded))["ok"], "pong");
  }
  LineClient big(socket_path());
  std::string huge(limit + 10, 'y');
  big.send(huge);  // the daemon may close before all of it is written
  auto answer = parse(big.read_line());
  EXPECT_EQ(answer["ok"], "error");
  EXPECT_NE(answer.value("message", "").find("longer"), std::string::npos);
  EXPECT_TRUE(big.closed_by_peer(5s));
  EXPECT_EQ(ask(R"({"op":"ping"})")["ok"], "pong");
}

TEST_F(ServerTest, SilentClientsAreDroppedButLeasesAndSubscriptionsStay) {
  ServerConfig config;
  config.idle_timeout = 200ms;
  start(config);
  LineClient silent(socket_path());
  LineClient lease(socket_path());
  ASSERT_EQ(parse(lease.round_trip(R"({"op":"lease","app":"Clipboard"})"))["ok"], "ack");
  auto events = subscriber();
  EXPECT_TRUE(silent.closed_by_peer(5s));
  EXPECT_FALSE(lease.closed_by_peer(800ms));
  EXPECT_FALSE(events->closed_by_peer(1ms));
  port_.copy(ClipText{"still subscribed"});
  EXPECT_EQ(events->read_line(), event("captured"));
  // A client that sends its request and closes its writing side still gets the answer.
  LineClient half(socket_path());
  half.send("{\"op\":\"ping\"}\n");
  ::shutdown(half.fd(), SHUT_WR);
  EXPECT_EQ(parse(half.read_line())["ok"], "pong");
}

// The idle time-out counts only while the daemon waits for a request: a slow reader gets the
// whole of a long answer, and an idle connection is still closed after it.
TEST_F(ServerTest, AnAnswerStillBeingWrittenOutlivesTheIdleTimeOut) {
  ServerConfig config;
  config.idle_timeout = 200ms;
  start(config);
  const std::string big(1 << 20, 'a');
  const auto id = store_->add({EntryKind::Text, big, {}, {}, std::nullopt}, 1).value().id;
  LineClient slow(socket_path());
  ASSERT_TRUE(slow.send(history_line("get", {{"id", id}}) + "\n"));
  std::this_thread::sleep_for(700ms);  // the answer waits in the socket, unread
  auto got = parse(slow.read_line());
  EXPECT_EQ(got["entry"]["text"].get<std::string>().size(), big.size());
  EXPECT_TRUE(slow.closed_by_peer(5s));
}

// A client that asks and never reads is dropped once a bounded number of bytes wait for it,
// whatever the number of lines.
TEST_F(ServerTest, AClientThatStopsReadingIsDroppedByTheBytesWaiting) {
  ServerConfig config;
  config.max_queued_bytes = 8 << 20;
  start(config);
  const auto id =
      store_->add({EntryKind::Text, std::string(1 << 20, 'b'), {}, {}, std::nullopt}, 1).value().id;
  LineClient greedy(socket_path());
  std::string requests;
  for (int i = 0; i < 40; ++i) requests += history_line("get", {{"id", id}}) + "\n";
  greedy.send(requests);
  EXPECT_TRUE(greedy.closed_by_peer(10s));
  EXPECT_EQ(ask(R"({"op":"ping"})")["ok"], "pong");
}

TEST_F(ServerTest, GarbageHalfLinesAndHugeLinesDoNotDisturbOtherClients) {
  start();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread steady([&] {
    while (!done) {
      if (ask(R"({"op":"ping"})")["ok"] != "pong") ++failures;
    }
  });
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    {
      LineClient garbage(socket_path());
      std::string bytes(4096, '\0');
      for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
      std::replace(bytes.begin(), bytes.end(), '\n', ' ');
      garbage.send(bytes + "\n");
      EXPECT_EQ(parse(garbage.read_line())["ok"], "error");
    }
    {
      LineClient invalid_utf8(socket_path());
      EXPECT_EQ(parse(invalid_utf8.round_trip("{\"op\":\"lease\",\"app\":\"\xff\xfe\"}"))["ok"],
                "error");
    }
    {
      LineClient half(socket_path());
      half.send(R"({"op":"clipboard_history","cliphist":"li)");
    }
  }
  {
    LineClient huge(socket_path());
    huge.send(std::string(3 << 20, '{'));
    EXPECT_TRUE(huge.closed_by_peer(5s));
  }
  done = true;
  steady.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ServerTest, ASlowSubscriberIsDroppedWithoutDelayingTheOthers) {
  ServerConfig config;
  config.max_queued_lines = 64;
  start(config);
  auto slow = subscriber();  // never reads from here on
  auto fast = subscriber();
  // Bursts smaller than the queue: the fast reader keeps up, the slow one falls behind for good.
  constexpr int kBursts = 1000, kPerBurst = 32;
  int received = 0;
  for (int b = 0; b < kBursts; ++b) {
    for (int i = 0; i < kPerBurst; ++i) feed_.publish(ChangeReason::captured);
    while (received < (b + 1) * kPerBurst) {
      auto line = fast->read_line(10s);
      ASSERT_TRUE(line) << "the fast subscriber stalled after " << received << " events";
      ++received;
    }
  }
  EXPECT_EQ(received, kBursts * kPerBurst);
  EXPECT_TRUE(slow->closed_by_peer(10s));
}

TEST_F(ServerTest, PeersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  start();
  // Let the other user reach the socket, so that only the daemon's own check stands in its way.
  fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(root_, fs::perms::all, fs::perm_options::replace);
  fs::permissions(socket_path(), fs::perms::all, fs::perm_options::replace);
  const auto seen = bw::testing::run_unprivileged([&] {
    LineClient other(socket_path());
    if (!other.connected()) return std::string("not connected");
    other.send("{\"op\":\"ping\"}\n");
    const auto answer = other.read_line(5s);
    return answer ? "answered " + *answer : std::string("closed without an answer");
  });
  // Refused: the daemon closes without answering.
  EXPECT_EQ(seen, "closed without an answer");
  EXPECT_EQ(ask(R"({"op":"ping"})")["ok"], "pong");
}

}  // namespace
}  // namespace bw::daemon
