// Prints what the updater adds to every start of a build without R/updater.json.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bw/infra/updater.hpp"

namespace {

void BM_run_updater_without_settings(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "bw-bench-upd-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("BW_DATA_ROOT", root.c_str(), 1);
  for (auto _ : state) {
    auto outcome = bw::infra::run_updater({"Clipboard", "Clipboard", "2.0.7"});
    benchmark::DoNotOptimize(outcome);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_run_updater_without_settings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
