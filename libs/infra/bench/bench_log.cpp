// Prints what one log line costs: the open, the single write and the close included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bw/infra/log.hpp"
#include "bw/testing/temp_root.hpp"

namespace {

void BM_log_line(benchmark::State& state) {
  bw::testing::DataRoot root("bw-bench-log");
  bw::infra::init_logging("Bench");
  std::string message(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) bw::infra::log_info("rs", message);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_log_line)->Arg(40)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
