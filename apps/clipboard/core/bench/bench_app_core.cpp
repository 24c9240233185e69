// Figures for the core's hot paths: the list answer handed to the page (1,000 entries, written
// straight to text and, for comparison, through a JSON DOM), a picture turned into a data URL,
// and one synchronous call through the command table.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bw/app/app.hpp"
#include "bw/app/image_data_url.hpp"
#include "bw/client/runtime.hpp"
#include "bw/infra/storage_root.hpp"
#include "bw/protocol/codec.hpp"
#include "bw/testing/temp_root.hpp"

namespace {

using bw::protocol::ClipboardEntry;
using bw::protocol::EntryKind;

// A history as the window sees it: mostly text of a few hundred characters, some pictures and
// some file lists.
std::vector<ClipboardEntry> sample_entries(std::size_t count) {
  std::vector<ClipboardEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ClipboardEntry entry;
    entry.id = static_cast<std::int64_t>(count - i);
    entry.seq = entry.id;
    entry.created_at = 1765600000 + entry.id;
    entry.pinned = i % 17 == 0;
    entry.source_app = "org.example.Editor";
    if (i % 10 == 7) {
      entry.kind = EntryKind::Image;
      entry.image_path = "/home/user/.local/share/Brindlewharf/Clipboard/images/" +
                         std::to_string(entry.id) + ".png";
      entry.width = 1920;
      entry.height = 1080;
    } else if (i % 10 == 9) {
      entry.kind = EntryKind::Files;
      entry.file_paths =
          std::vector<std::string>{"/home/user/Documents/report final.pdf", "/home/user/Pictures"};
      entry.file_sizes = std::vector<std::int64_t>{482113, 4096};
      entry.file_is_dir = std::vector<bool>{false, true};
    } else {
      entry.kind = EntryKind::Text;
      entry.text =
          "Quarterly report — \"draft\" " + std::to_string(i) + "\n" + std::string(240, 'x');
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void BM_ListAnswerFastWriter(benchmark::State& state) {
  const auto entries = sample_entries(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json;
    bw::protocol::append_entries_json(json, entries);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ListAnswerFastWriter)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same answer built as a DOM first, the way a general JSON library is usually used.
void BM_ListAnswerThroughDom(benchmark::State& state) {
  const auto entries = sample_entries(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
      nlohmann::ordered_json object;
      object["id"] = entry.id;
      object["kind"] = std::string(bw::protocol::kind_name(entry.kind));
      if (entry.text) object["text"] = *entry.text;
      if (entry.image_path) object["image_path"] = *entry.image_path;
      if (entry.width) object["width"] = *entry.width;
      if (entry.height) object["height"] = *entry.height;
      if (entry.file_paths) object["file_paths"] = *entry.file_paths;
      if (entry.file_sizes) object["file_sizes"] = *entry.file_sizes;
      if (entry.file_is_dir) object["file_is_dir"] = *entry.file_is_dir;
      if (entry.source_app) object["source_app"] = *entry.source_app;
      object["created_at"] = entry.created_at;
      object["pinned"] = entry.pinned;
      object["seq"] = entry.seq;
      list.push_back(std::move(object));
    }
    std::string json = list.dump();
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_ListAnswerThroughDom)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A temporary storage root holding one picture of the given size.
class PictureRoot {
 public:
  explicit PictureRoot(std::size_t bytes) {
    path_ = bw::infra::images_dir() / "1.png";
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << std::string(bytes, '\x5a');
  }
  PictureRoot(const PictureRoot&) = delete;
  PictureRoot& operator=(const PictureRoot&) = delete;
  const std::filesystem::path& picture() const { return path_; }

 private:
  bw::testing::DataRoot root_{"bw-bench"};
  std::filesystem::path path_;
};

void BM_ImageDataUrl(benchmark::State& state) {
  const PictureRoot root(static_cast<std::size_t>(state.range(0)));
  const std::string path = root.picture().string();
  for (auto _ : state) {
    auto url = bw::app::image_data_url_json(path);
    if (!url) state.SkipWithError(url.error().c_str());
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImageDataUrl)->Arg(64 * 1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMicrosecond);

class NullHost final : public bw::app::Host {
 public:
  void post_to_main(std::function<void()> work) override { work(); }
  bool has_main_window() override { return false; }
  bw::Status unminimize_main() override { return {}; }
  bw::Status show_main() override { return {}; }
  bw::Status center_main() override { return {}; }
  bw::Status focus_main() override { return {}; }
  bw::Status set_main_icon(std::span<const std::uint8_t>) override { return {}; }
  bw::Status check_shortcut(std::string_view) override { return {}; }
  bw::Status register_shortcut(std::string_view,
                               std::function<void(bw::app::ShortcutState)>) override {
    return {};
  }
  bw::Status unregister_all_shortcuts() override { return {}; }
  void emit(std::string_view, std::string_view) noexcept override {}
};

void BM_SyncCommandDispatch(benchmark::State& state) {
  bw::client::Runtime runtime{1};
  auto table = bw::app::make_command_table(std::make_shared<NullHost>(), runtime);
  for (auto _ : state) {
    table->handle("set_instant_capture", R"({"enabled":true})",
                  [](bw::Result<std::string> answer) { benchmark::DoNotOptimize(answer); });
  }
}
BENCHMARK(BM_SyncCommandDispatch);

}  // namespace

BENCHMARK_MAIN();
