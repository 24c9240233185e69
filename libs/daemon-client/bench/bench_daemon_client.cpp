// What a "list" costs on a fresh connection: the full client exchange (connect, write, read the
// answer line, decode it into ClipboardEntry records) beside a bare exchange of the same bytes
// (connect, write, read the whole line, no decoding), for answers of 0, 100 and 1,000 entries.
// Each repetition is one exchange, so the median and p99 rows are per exchange.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "bw/client/runtime.hpp"
#include "bw/infra/storage_root.hpp"
#include "bw/protocol/codec.hpp"
#include "bw/testing/temp_root.hpp"
#include "exchange.hpp"
#include "runtime_impl.hpp"

namespace {

namespace proto = bw::protocol;
using bw::client::Connection;

// Entries as the daemon sends them: mostly texts of varied length, some pictures and file lists.
std::vector<proto::ClipboardEntry> realistic_entries(std::size_t count) {
  std::vector<proto::ClipboardEntry> entries;
  const std::string words =
      "the quarterly report draft needs the revised figures from finance before Friday; "
      "see https://example.com/docs/q3?id=1234 and call back \u00e9t\u00e9 \u65e5\u672c ";
  for (std::size_t i = 0; i < count; ++i) {
    proto::ClipboardEntry e;
    // Ids count down from 100000, seq copies the id, and created_at steps back 37 per entry.
    e.id = static_cast<std::int64_t>(100000 - i);
    e.seq = e.id;
    e.created_at = 1765600000 - static_cast<std::int64_t>(i) * 37;
    // Every 17th entry is pinned: 6 of 100 (indices 0, 17, 34, 51, 68, 85).
    e.pinned = i % 17 == 0;
    e.source_app = i % 3 == 0 ? "firefox" : "gnome-terminal";
    // Index 7 of each ten is an image and index 9 a file list, so 100 entries hold 10 of each and
    // 80 texts.
    if (i % 10 == 7) {
      e.kind = proto::EntryKind::Image;
      e.image_path =
          fmt::format("/home/user/.local/share/Brindlewharf/Clipboard/images/{}.png", e.id);
      e.width = 1920;
      e.height = 1080;
    } else if (i % 10 == 9) {
      e.kind = proto::EntryKind::Files;
      e.file_paths = std::vector<std::string>{fmt::format("/home/user/Documents/report-{}.pdf", i),
                                              "/home/user/Pictures/holiday"};
      e.file_sizes = std::vector<std::int64_t>{48213, 4096};
      e.file_is_dir = std::vector<bool>{false, true};
    } else {
      e.kind = proto::EntryKind::Text;
      std::string text;
      // Lengths run from 40 to 539 bytes; entry 1 gets 40 + 7919 % 500 = 459.
      const std::size_t length = 40 + (i * 7919) % 500;
      while (text.size() < length) text += words;
      text.resize(length);
      // Keep whole UTF-8 characters.
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
      if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
      // Always reached on a text entry, since i % 5 == 0 means i % 10 is 0 or 5.
      if (i % 5 == 0) text += "\n\tindented \"quoted\" line";
      e.text = std::move(text);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// A lean local daemon: answers every connection with the same line, then closes.
class AnswerServer {
 public:
  // Built only after Fixture has set BW_DATA_ROOT; listening starts before the thread does, so
  // early connects wait in the backlog.
  explicit AnswerServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = bw::infra::daemon_socket_path().native();
    std::filesystem::create_directories(bw::infra::storage_root());
    ::unlink(path.c_str());
    std::copy(path.begin(), path.end(), address.sun_path);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      std::abort();
    }
    thread_ = std::thread([this] { serve(); });
  }
  // stopping_ is set before shutdown wakes the blocked accept, so serve exits its loop; the
  // listener is closed only after the join.
  ~AnswerServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

 private:
  // Serves one connection at a time: reads until a line feed, 4096 bytes or the peer stops,
  // ignores the request, sends the whole answer, closes.
  void serve() {
    std::vector<char> request(4096);
    while (!stopping_) {
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // Read the request line, answer it, close.
      std::size_t got = 0;
      while (got < request.size()) {
        const auto n = ::read(peer, request.data() + got, request.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (std::find(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(got), '\n') !=
            request.begin() + static_cast<std::ptrdiff_t>(got)) {
          break;
        }
      }
      std::size_t sent = 0;
      while (sent < answer_.size()) {
        // MSG_NOSIGNAL makes a peer that closed early an error return, not a SIGPIPE that ends the
        // process.
        const auto n = ::send(peer, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(peer);
    }
  }

  std::string answer_;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// One per answer size: a temporary data root, a runtime, and a server holding the encoded answer.
struct Fixture {
  bw::testing::TempDir dir{"bwbench"};
  std::filesystem::path root = dir.path();
  bw::client::Runtime runtime{2};
  std::unique_ptr<AnswerServer> server;
  std::string answer;
  std::size_t entries = 0;

  explicit Fixture(std::size_t count) : entries(count) {
    ::setenv("BW_DATA_ROOT", root.c_str(), 1);
    // Encoded once, so every exchange gets identical bytes; the checks below take its last byte as
    // the line feed.
    answer = proto::encode_response(
        proto::response::ClipboardHistory{proto::history::Entries{realistic_entries(count)}});
    server = std::make_unique<AnswerServer>(answer);
  }
  // Stops the server before the runtime and temporary directory, which are destroyed afterwards in
  // reverse declaration order.
  ~Fixture() { server.reset(); }
};

// Built on first use per count and kept until exit; BW_DATA_ROOT is set again because another
// count's fixture may have overwritten it.
Fixture& fixture(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
  auto& slot = fixtures[count];
  if (!slot) slot = std::make_unique<Fixture>(count);
  ::setenv("BW_DATA_ROOT", slot->root.c_str(), 1);
  return *slot;
}

template <class T>
T run(bw::client::Runtime& runtime, asio::awaitable<T> task) {
  // Runs the task on a fresh strand of the runtime's context and blocks until it ends; get()
  // rethrows the task's exceptions.
  return asio::co_spawn(asio::make_strand(runtime.impl().context), std::move(task),
                        asio::use_future)
      .get();
}

// The bare exchange: the same connection and line reader, no decoding. Gives the line's length.
asio::awaitable<std::size_t> bare_exchange() {
  auto conn = co_await bw::client::connect_daemon();
  // A failed step returns 0, never the answer's size, so the benchmark reports an error.
  if (!conn) co_return 0;
  const std::string request = proto::encode_request(
      proto::request::ClipboardHistory{proto::history::List{proto::ClipboardFilter::All, "", {}}});
  if (!co_await bw::client::write_all(*conn, request)) co_return 0;
  auto line = co_await bw::client::read_line(*conn);
  // Plus one for the line feed, to match answer.size().
  co_return line ? line->size() + 1 : 0;
}

// The client's exchange: clipboard_history with the list request, decoded into entries, which
// are handed to the caller (who will turn them into the page's JSON and free them afterwards).
asio::awaitable<std::vector<proto::ClipboardEntry>> decoded_exchange() {
  proto::ClipboardHistoryRequest request =
      proto::history::List{proto::ClipboardFilter::All, "", {}};
  auto answer = co_await bw::client::clipboard_history(std::move(request));
  if (!answer) co_return std::vector<proto::ClipboardEntry>{};
  // std::get throws on any other alternative, and that reaches the caller through the future.
  co_return std::move(std::get<proto::history::Entries>(*answer).entries);
}

template <bool Decode>
void BM_ListExchange(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Destroyed at the end of the body, after the time is taken, so freeing the entries goes
    // unmeasured.
    std::vector<proto::ClipboardEntry> entries;
    const auto start = std::chrono::steady_clock::now();
    std::size_t got = 0;
    if constexpr (Decode) {
      entries = run(f.runtime, decoded_exchange());
      got = entries.size();
    } else {
      got = run(f.runtime, bare_exchange());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // Expects count entries, or the full answer length for the bare run.
    if ((Decode && got != f.entries) || (!Decode && got != f.answer.size())) {
      state.SkipWithError("exchange failed");
      break;
    }
    // Manual time: only the span between the two clock reads counts.
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  // Throughput in answer bytes; with one iteration per repetition that is one answer each.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.answer.size()));
  state.counters["answer_KB"] = static_cast<double>(f.answer.size()) / 1024.0;
}

// Decoding alone, in place in a padded buffer, as the client does it.
void BM_DecodeOnly(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  std::string padded = f.answer;
  // The decoder sees the line without its feed; the size argument says kDecodePadding zero bytes
  // follow it.
  const std::size_t line_size = padded.size() - 1;  // without the line feed
  padded.resize(padded.size() + proto::kDecodePadding, '\0');
  for (auto _ : state) {
    auto decoded =
        proto::decode_response_padded(std::string_view(padded.data(), line_size), padded.size());
    // Keeps the decoded result from being optimized away.
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.answer.size()));
}

double percentile_99(const std::vector<double>& values) {
  auto sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // Rounded index into the sorted times: for 400 repetitions, 0.99 × 399 + 0.5 = 395.51, so
  // element 395.
  const auto index = static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

// One exchange per repetition, with 400 repetitions feeding the aggregates, p99 among them; only
// aggregates are printed, in microseconds.
void per_exchange(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Iterations(1)
      ->Repetitions(400)
      ->ComputeStatistics("p99", percentile_99)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMicrosecond);
  for (int count : {0, 100, 1000}) b->Arg(count);
}

}  // namespace

BENCHMARK(BM_ListExchange<false>)->Name("bare_exchange")->Apply(per_exchange);
BENCHMARK(BM_ListExchange<true>)->Name("decoded_exchange")->Apply(per_exchange);
// No manual time or fixed iterations here; it runs for 100 and 1,000 entries only and shares the
// exchange benchmarks' fixtures.
BENCHMARK(BM_DecodeOnly)->Name("decode_only")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
