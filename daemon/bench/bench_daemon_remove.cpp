// What removing costs in a history of 10,000 text entries: a removal as the daemon answers it,
// a capture that prunes the oldest entry, and the pass that erases what they took out (the
// search index written anew, the write-ahead log folded and truncated). Medians and the
// slowest of each.
//
//   bench_daemon_remove [entries=10000] [rounds=40]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "bw/daemon/store.hpp"
#include "test_support.hpp"

namespace {

using namespace bw::daemon;
using Clock = std::chrono::steady_clock;

std::string words(std::mt19937& random, int count) {
  static const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (!out.empty()) out += ' ';
    const int len = 2 + static_cast<int>(random() % 10);
    for (int j = 0; j < len; ++j) out += letters[random() % letters.size()];
  }
  return out;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void print(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  fmt::print("{:<52} median {:8.2f} ms  slowest {:8.2f} ms\n", name, samples[samples.size() / 2],
             samples.back());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const std::size_t rounds = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 40;
  testing::TempDir temp;
  StoreConfig config;
  config.database = temp.path() / "Clipboard" / "history.sqlite3";
  config.images_dir = temp.path() / "Clipboard" / "images";
  config.history_limit = entries;
  std::mt19937 random(7);
  std::int64_t now = 1'700'000'000;
  {
    config.durable = false;
    auto store = std::move(*Store::open(config));
    for (std::size_t i = 0; i < entries; ++i) {
      NewEntry e;
      e.text = words(random, 4 + static_cast<int>(random() % 36)) + fmt::format(" #{}", i);
      if (!store->add(e, ++now)) return 1;
      if (!store->compact_search_index(64)) return 1;
    }
  }
  config.durable = true;
  auto store = std::move(*Store::open(config));
  if (!store->wait_for_search_index()) return 1;

  std::vector<double> capture, remove, remove_long, index_pass, log_pass;
  const auto erase_pass = [&] {
    auto t = Clock::now();
    if (!store->compact_search_index(0)) std::exit(1);
    index_pass.push_back(ms_since(t));
    t = Clock::now();
    store->checkpoint();
    log_pass.push_back(ms_since(t));
  };
  for (std::size_t i = 0; i < rounds; ++i) {
    // A capture at the history's size prunes the oldest entry.
    NewEntry e;
    e.text = words(random, 20) + fmt::format(" round {}", i);
    auto t = Clock::now();
    auto added = store->add(e, ++now);
    capture.push_back(ms_since(t));
    if (!added || !store->compact_search_index(64)) return 1;
    // Before the store's own pass, which waits for the burst to end: here the whole cost.
    erase_pass();
    if (!store->wait_for_search_index()) return 1;

    // A removal of an entry in the middle of the history.
    auto listed = store->list({ListFilter::all, "", 1});
    if (!listed || listed->empty()) return 1;
    const std::int64_t victim = listed->front().id - static_cast<std::int64_t>(entries / 2);
    t = Clock::now();
    if (!store->remove(victim)) return 1;
    remove.push_back(ms_since(t));
    erase_pass();
    if (!store->wait_for_search_index()) return 1;

    // A text of 900 KB, kept in its row: its pages are zeroed as they are freed.
    if (i % 4 == 0) {
      NewEntry big;
      big.text = words(random, 100'000).substr(0, 900'000);
      auto big_added = store->add(big, ++now);
      if (!big_added || !store->wait_for_search_index()) return 1;
      t = Clock::now();
      if (!store->remove(big_added->id)) return 1;
      remove_long.push_back(ms_since(t));
      if (!store->wait_for_search_index()) return 1;
    }
  }
  fmt::print("{} text entries, {} rounds\n", entries, rounds);
  print("capture that prunes the oldest entry", capture);
  print("removal of one entry (answered)", remove);
  print("removal of a 900 KB text (answered)", remove_long);
  print("search index written anew ('optimize')", index_pass);
  print("write-ahead log folded and truncated", log_pass);
  return 0;
}
