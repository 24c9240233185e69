// "list" with 100,000 stored text entries: a 3-letter query, a 10-letter query and no query.
// Prints the median and 99th percentile of the daemon's own work (request decoded to answer
// line written) and of a whole round trip over the real socket. Each query is asked again and
// again, its statement cached and its pages warm after the first time: the daemon's first (cold)
// sample of each is printed as well, which is what the first search of its kind meets.
//
//   bench_daemon_list [entries=100000] [samples=2000]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "bw/daemon/allocator.hpp"
#include "bw/daemon/server.hpp"
#include "bw/protocol/codec.hpp"
#include "line_client.hpp"
#include "test_support.hpp"

namespace {

using namespace bw::daemon;
using Clock = std::chrono::steady_clock;

// Text that looks like what people copy: words of a made-up language, numbers, a path now
// and then.
std::string make_text(std::mt19937& random, const std::vector<std::string>& words) {
  std::uniform_int_distribution<int> count(4, 40), pick(0, static_cast<int>(words.size()) - 1),
      kind(0, 9);
  std::string out;
  const int n = count(random);
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += ' ';
    out += words[static_cast<std::size_t>(pick(random))];
  }
  if (kind(random) == 0) out += fmt::format(" /home/user/projects/file{}.txt", random() % 1000);
  return out;
}

struct Figures {
  double median_us, p99_us;
};

Figures percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2],
          samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
  const std::size_t samples = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  tune_allocator();  // as the daemon does at start
  testing::TempDir temp;
  // BENCH_KEEP_DIR names a folder that keeps the filled history between runs (the fill takes
  // half a minute); without it everything lives in a temporary folder.
  const char* keep = std::getenv("BENCH_KEEP_DIR");
  const std::filesystem::path root = keep ? std::filesystem::path(keep) : temp.path();
  ::setenv("BW_DATA_ROOT", root.c_str(), 1);

  StoreConfig config;
  config.database = root / "Clipboard" / "history.sqlite3";
  config.images_dir = root / "Clipboard" / "images";
  config.history_limit = entries * 2;
  if (keep && std::filesystem::exists(config.database)) {
    fmt::print("using the history kept in {}\n", keep);
  } else {
    config.durable = false;  // the fill only; the lists below read
    auto store = std::move(*Store::open(config));
    std::mt19937 random(42);
    std::vector<std::string> words;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      const int len = 2 + static_cast<int>(random() % 10);
      for (int j = 0; j < len; ++j) w += letters[random() % letters.size()];
      words.push_back(w);
    }
    const auto start = Clock::now();
    for (std::size_t i = 0; i < entries; ++i) {
      NewEntry e;
      e.text = make_text(random, words) + fmt::format(" #{}", i);
      if (!store->add(e, 1'700'000'000 + static_cast<std::int64_t>(i))) return 1;
      // The daemon merges a little of the search index after every capture.
      if (!store->compact_search_index(64)) return 1;
    }
    fmt::print("filled {} text entries in {:.1f} s\n", entries,
               std::chrono::duration<double>(Clock::now() - start).count());
  }
  config.durable = true;
  auto store = std::move(*Store::open(config));
  Thumbnailer thumbnailer;
  ChangeFeed feed;
  HistoryService history(*store, feed, thumbnailer, nullptr);

  ServerConfig server_config;
  server_config.socket_path = root / "brindlewharfd.sock";
  server_config.stop_on_signals = false;
  auto server = std::move(*Server::start(server_config, history, feed));
  std::thread runner([&] { server->run(); });

  struct Query {
    const char* name;
    std::string text;
  } queries[] = {{"3-letter query \"abc\"", "abc"},
                 {"10-letter query \"qwertyuiop\"", "qwertyuiop"},
                 {"10-letter query \"file12.txt\"", "file12.txt"},
                 {"2-letter query \"zq\" (no index)", "zq"},
                 {"empty query", ""}};
  for (const auto& q : queries) {
    const std::string line = bw::protocol::encode_request(bw::protocol::request::ClipboardHistory{
        bw::protocol::history::List{bw::protocol::ClipboardFilter::All, q.text, std::nullopt}});
    std::vector<double> at_daemon, round_trip, store_only, encoding;
    std::size_t found = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      // The daemon's work: decode, query, encode.
      const auto t0 = Clock::now();
      auto request = bw::protocol::decode_request(line);
      auto& hist = std::get<bw::protocol::request::ClipboardHistory>(*request);
      auto answer = history.handle(hist.request);
      const auto t_handled = Clock::now();
      if (i == 0) found = std::get<bw::protocol::history::Entries>(answer).entries.size();
      // Moved into the answer line as the server does.
      std::string out = bw::protocol::encode_response(
          bw::protocol::response::ClipboardHistory{std::move(answer)});
      const auto t1 = Clock::now();
      at_daemon.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      encoding.push_back(std::chrono::duration<double, std::micro>(t1 - t_handled).count());
      // The store's query alone, rows read into entries.
      const auto t_store = Clock::now();
      auto rows = store->list({ListFilter::all, q.text, std::nullopt});
      store_only.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - t_store).count());
      if (!rows) return 1;
      // The same through the socket, on a fresh connection as the window does it.
      const auto t2 = Clock::now();
      testing::LineClient client(server_config.socket_path);
      auto reply = client.round_trip(std::string_view(line).substr(0, line.size() - 1));
      const auto t3 = Clock::now();
      if (!reply) return 1;
      round_trip.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    const auto d = percentiles(at_daemon), r = percentiles(round_trip),
               st = percentiles(store_only), en = percentiles(encoding);
    fmt::print(
        "{:<34} {:>3} entries  at the daemon: median {:7.3f} ms  p99 {:7.3f} ms   "
        "socket round trip: median {:7.3f} ms  p99 {:7.3f} ms   "
        "(store query {:.3f} ms, answer line {:.3f} ms)\n",
        q.name, found, d.median_us / 1000, d.p99_us / 1000, r.median_us / 1000, r.p99_us / 1000,
        st.median_us / 1000, en.median_us / 1000);
    // The daemon's work runs first in each sample, so only its first one is cold.
    fmt::print("{:<34} {:>11}  at the daemon: first  {:7.3f} ms (cold)\n", "", "",
               at_daemon.front() / 1000);
  }
  server->stop();
  runner.join();
  return 0;
}
