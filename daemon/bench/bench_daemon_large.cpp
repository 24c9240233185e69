// Huge copies in a full history: a 10 MB and a 100 MB text among 1,000 entries. Prints, each
// beside its goal: the median list and search times (at the history service, as a request is
// answered), the time for the 100 MB text to be stored and announced and the peak memory of a
// fresh process doing only that capture, the time to remove it, and the size of the database
// with its write-ahead log and the text files beside it before the big copies, after them and
// after the removal.
//
//   bench_daemon_large [samples=200] [big_mb=100]
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bw/daemon/allocator.hpp"
#include "bw/daemon/change_feed.hpp"
#include "bw/daemon/history_service.hpp"
#include "bw/daemon/store.hpp"
#include "bw/daemon/thumbnailer.hpp"
#include "bw/testing/proc_status.hpp"
#include "test_support.hpp"

namespace {

using namespace bw::daemon;
namespace history = bw::protocol::history;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kLateWord = "quetzalcoatlus";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Words of a made-up language with a few accented letters, as people's notes have them.
std::vector<std::string> make_words(std::mt19937& random) {
  static const char* const letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                        "k", "l", "m", "n", "o", "p", "r", "s", "t",
                                        "u", "w", "ä", "é", "ö", "ß", "ü"};
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(random() % 9);
    for (int j = 0; j < len; ++j) w += letters[random() % std::size(letters)];
    words.push_back(std::move(w));
  }
  return words;
}

std::string make_text(std::mt19937& random, const std::vector<std::string>& words,
                      std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    if (!out.empty()) out += random() % 12 == 0 ? '\n' : ' ';
    out += words[random() % words.size()];
  }
  return out;
}

std::uint64_t bytes_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The database, its write-ahead log and the very large texts kept in files beside it.
std::uint64_t disk_bytes(const StoreConfig& c) {
  std::uint64_t out = bytes_of(c.database) + bytes_of(c.database.string() + "-wal");
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(c.database.parent_path() / "texts", ec)) {
    out += bytes_of(f.path());
  }
  return out;
}

// The process's peak resident memory, in bytes.
std::uint64_t peak_rss() {
  return static_cast<std::uint64_t>(
             std::max(0.0, bw::testing::proc_kib(::getpid(), "status", "VmHWM"))) *
         1024;
}

double mb(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Query {
  std::string name;
  bw::protocol::ClipboardFilter filter;
  std::string text;
};

// Median time of each query through the history service, and the entries it found.
void print_queries(HistoryService& service, const std::vector<Query>& queries, std::size_t samples,
                   const char* when) {
  fmt::print("{}\n", when);
  for (const auto& q : queries) {
    std::vector<double> times;
    std::size_t found = 0;
    for (std::size_t i = 0; i < samples; ++i) {
      const auto t0 = Clock::now();
      auto answer = service.handle(history::List{q.filter, q.text, std::nullopt});
      times.push_back(ms_since(t0));
      if (const auto* e = std::get_if<history::Entries>(&answer)) found = e->entries.size();
    }
    fmt::print("  {:<46} median {:7.3f} ms  max {:8.3f} ms  ({} found)   goal < 2 ms\n", q.name,
               median(times), *std::max_element(times.begin(), times.end()), found);
  }
}

// A fresh process stores the big text through the history service and reports the time until
// the capture is announced and its own peak memory; it stops as soon as it has, so the
// indexing of the text's rest is left for the next start of the store to finish.
int capture_in_child(const StoreConfig& config, std::size_t bytes, double& took_ms,
                     std::uint64_t& peak, std::uint64_t& before) {
  int out[2];
  if (::pipe(out) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::close(out[0]);
    tune_allocator();
    auto store = std::move(*Store::open(config));
    Thumbnailer thumbnailer;
    ChangeFeed feed;
    HistoryService service(*store, feed, thumbnailer, nullptr);
    Clock::time_point announced{};
    feed.subscribe([&](ChangeReason r) {
      if (r == ChangeReason::captured) announced = Clock::now();
    });
    std::mt19937 random(7);
    const auto words = make_words(random);
    std::string text = make_text(random, words, bytes - 200);
    text += fmt::format(" {} ende", kLateWord);
    const std::uint64_t held = peak_rss();
    const auto t0 = Clock::now();
    service.on_capture({ClipText{std::move(text)}, "bench"});
    const double ms = std::chrono::duration<double, std::milli>(announced - t0).count();
    const std::uint64_t figures[] = {static_cast<std::uint64_t>(ms * 1000), peak_rss(), held};
    if (::write(out[1], figures, sizeof figures) != sizeof figures) ::_exit(1);
    ::_exit(0);  // killed mid-indexing, as far as the store can tell
  }
  ::close(out[1]);
  std::uint64_t figures[3] = {};
  const auto got = ::read(out[0], figures, sizeof figures);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != sizeof figures || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  took_ms = static_cast<double>(figures[0]) / 1000.0;
  peak = figures[1];
  before = figures[2];
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t samples = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::size_t big = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100) << 20;
  const std::size_t medium = big / 10;
  tune_allocator();
  testing::TempDir temp;
  ::chmod(temp.path().c_str(), 0700);
  StoreConfig config;
  config.database = temp.path() / "Clipboard" / "history.sqlite3";
  config.images_dir = temp.path() / "Clipboard" / "images";
  config.history_limit = 1000;

  std::mt19937 random(42);
  const auto words = make_words(random);
  {
    auto fill = config;
    fill.durable = false;
    auto store = std::move(*Store::open(fill));
    for (int i = 0; i < 998; ++i) {
      NewEntry e;
      e.text = make_text(random, words, 40 + random() % 400) + fmt::format(" #{}", i);
      if (!store->add(e, kNow + i)) return 1;
      if (!store->compact_search_index(64)) return 1;
    }
  }
  const auto before = disk_bytes(config);
  fmt::print("history of 998 short texts: database + WAL + text files {:.1f} MB\n", mb(before));

  const std::vector<Query> queries = {
      {"list, empty query, all", bw::protocol::ClipboardFilter::All, ""},
      {"list, empty query, text", bw::protocol::ClipboardFilter::Text, ""},
      {"search, short ASCII \"kol\"", bw::protocol::ClipboardFilter::All, "kol"},
      {"search, short non-ASCII \"üßa\"", bw::protocol::ClipboardFilter::All, "üßa"},
      {"search, 2 letters non-ASCII \"äö\"", bw::protocol::ClipboardFilter::All, "äö"},
      {fmt::format("search, word at the very end \"{}\"", kLateWord),
       bw::protocol::ClipboardFilter::All, kLateWord},
  };

  // The 10 MB copy, through the history service like every capture.
  {
    auto store = std::move(*Store::open(config));
    Thumbnailer thumbnailer;
    ChangeFeed feed;
    HistoryService service(*store, feed, thumbnailer, nullptr);
    std::string text = make_text(random, words, medium);
    const auto t0 = Clock::now();
    service.on_capture({ClipText{std::move(text)}, "bench"});
    fmt::print("{} MB text stored and announced in {:.0f} ms\n", medium >> 20, ms_since(t0));
    const auto t1 = Clock::now();
    if (!store->wait_for_search_index()) return 1;
    fmt::print("  its rest indexed in the background in {:.1f} s\n", ms_since(t1) / 1000);
  }

  double took = 0;
  std::uint64_t peak = 0, held = 0;
  if (capture_in_child(config, big, took, peak, held) != 0) {
    fmt::print(stderr, "the capture process failed\n");
    return 1;
  }
  const double goal_mb = 2.0 * static_cast<double>(big >> 20) + 50;
  fmt::print("{} MB text stored and announced in {:.0f} ms   goal < 2000 ms\n", big >> 20, took);
  fmt::print(
      "  peak memory of the capturing process {:.0f} MB ({:.0f} MB before the capture, "
      "the text included)   goal < {:.0f} MB\n",
      mb(peak), mb(held), goal_mb);

  auto store = std::move(*Store::open(config));
  Thumbnailer thumbnailer;
  ChangeFeed feed;
  HistoryService service(*store, feed, thumbnailer, nullptr);
  // The capturing process stopped right after the announcement: this store resumes the
  // indexing on its worker, and lists and searches meanwhile take turns with it.
  const auto resumed = Clock::now();
  print_queries(service, queries, samples,
                "while the rest of the big text is indexed in the background:");
  if (!store->wait_for_search_index()) return 1;
  fmt::print("rest of the {} MB text indexed {:.1f} s after the store opened\n", big >> 20,
             ms_since(resumed) / 1000);
  store->checkpoint();
  const auto with_big = disk_bytes(config);
  fmt::print("database + WAL + text files with both texts: {:.1f} MB\n", mb(with_big));
  print_queries(service, queries, samples, "after indexing:");

  auto newest = store->newest();
  if (!newest || !*newest) return 1;
  // A copy back moves the entry to the top: its row gets a new place in the order.
  const auto moved = Clock::now();
  if (!store->touch((*newest)->id, kNow + 10'000)) return 1;
  fmt::print("the {} MB entry moved to the top (a copy back) in {:.1f} ms\n", big >> 20,
             ms_since(moved));
  const auto t0 = Clock::now();
  auto removed = service.handle(history::Remove{(*newest)->id});
  fmt::print("remove of the {} MB entry {:.1f} ms   goal < 100 ms\n", big >> 20, ms_since(t0));
  if (!std::holds_alternative<history::Ok>(removed)) return 1;
  const auto t1 = Clock::now();
  if (!store->wait_for_search_index()) return 1;
  fmt::print("  its index dropped in the background in {:.1f} s\n", ms_since(t1) / 1000);
  store->checkpoint();
  fmt::print(
      "database + WAL + text files after the removal: {:.1f} MB (before the big copies {:.1f} MB, "
      "with them {:.1f} MB)   goal: space returned\n",
      mb(disk_bytes(config)), mb(before), mb(with_big));
  print_queries(service, queries, samples, "after the removal:");
  return 0;
}
