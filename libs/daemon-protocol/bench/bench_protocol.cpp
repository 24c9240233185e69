// Decode and encode speed of list answers of 0, 100 and 1,000 realistic entries.
#include <benchmark/benchmark.h>

#include <random>

#include "bw/protocol/codec.hpp"

namespace {

using namespace bw::protocol;

// A history as a desktop user builds it: mostly texts of various lengths (some non-ASCII),
// some pictures, a few file lists; about 290 bytes per entry on the wire.
std::vector<ClipboardEntry> realistic_entries(std::size_t count) {
  std::mt19937 random(7);
  const std::vector<std::string> words = {"report",
                                          "meeting",
                                          "https://example.org/path?q=1",
                                          "größe",
                                          "naïve",
                                          "const auto&",
                                          "TODO:",
                                          "€42,00",
                                          "\"quoted\"",
                                          "line\nbreak",
                                          "kubectl get pods -n production",
                                          "über",
                                          "日本語",
                                          "tab\there"};
  std::vector<ClipboardEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ClipboardEntry e;
    e.id = static_cast<std::int64_t>(100000 - i);
    e.seq = static_cast<std::int64_t>(200000 - i);
    e.created_at = 1765600000 - static_cast<std::int64_t>(i) * 97;
    e.pinned = i % 17 == 0;
    e.source_app = i % 3 == 0 ? "firefox" : "org.gnome.TextEditor";
    auto roll = random() % 10;
    if (roll < 7) {
      e.kind = EntryKind::Text;
      std::string text;
      std::size_t target = 80 + random() % 260;
      while (text.size() < target) {
        text += words[random() % words.size()];
        text += ' ';
      }
      e.text = std::move(text);
    } else if (roll < 9) {
      e.kind = EntryKind::Image;
      e.image_path =
          "/home/user/.local/share/Brindlewharf/Clipboard/images/" + std::to_string(e.id) + ".png";
      e.width = 1920;
      e.height = 1080;
    } else {
      e.kind = EntryKind::Files;
      e.file_paths = std::vector<std::string>{"/home/user/Documents/Quarterly report 2026.pdf",
                                              "/home/user/Pictures/holiday"};
      e.file_sizes = std::vector<std::int64_t>{1843221, 4096};
      e.file_is_dir = std::vector<bool>{false, true};
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Response list_answer(std::size_t count) {
  return response::ClipboardHistory{history::Entries{realistic_entries(count)}};
}

void BM_DecodeResponse(benchmark::State& state) {
  auto line = encode_response(list_answer(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto decoded = decode_response(line);
    if (!decoded) state.SkipWithError(decoded.error().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

// The client's path: the line already sits in a padded read buffer, no copy.
void BM_DecodeResponsePadded(benchmark::State& state) {
  auto line = encode_response(list_answer(static_cast<std::size_t>(state.range(0))));
  std::string buffer = line;
  buffer.resize(line.size() + kDecodePadding);
  for (auto _ : state) {
    auto decoded =
        decode_response_padded(std::string_view(buffer.data(), line.size()), buffer.size());
    if (!decoded) state.SkipWithError(decoded.error().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

void BM_EncodeResponse(benchmark::State& state) {
  auto answer = list_answer(static_cast<std::size_t>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto line = encode_response(answer);
    size = line.size();
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// The window's path: entries handed to the page as one JSON array.
void BM_EntriesForPage(benchmark::State& state) {
  auto entries = realistic_entries(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    append_entries_json(out, entries);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

void BM_DecodeRequest(benchmark::State& state) {
  auto line = encode_request(
      request::ClipboardHistory{history::List{ClipboardFilter::All, "report", std::nullopt}});
  for (auto _ : state) {
    auto decoded = decode_request(line);
    benchmark::DoNotOptimize(decoded);
  }
}

BENCHMARK(BM_DecodeResponse)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeResponsePadded)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeResponse)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntriesForPage)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
