// Prints what one log line costs: the open, the single write and the close included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bw/infra/log.hpp"

namespace {

void BM_log_line(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "bw-bench-log-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("BW_DATA_ROOT", root.c_str(), 1);
  bw::infra::init_logging("Bench");
  std::string message(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) bw::infra::log_info("rs", message);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_log_line)->Arg(40)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
