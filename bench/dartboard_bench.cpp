// Benchmarks of dartboard's sampling kernel: nanoseconds per dart on one
// thread, and a whole run of 2,000,000 darts on teams of 1, 2 and 4 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>

#include "kernel.h"

namespace {

// One thread's darts in blocks of a chunk, as the region throws them.
void per_dart(benchmark::State& state, dart_kernel darts) {
  std::int32_t iseed = 1;
  for (auto _ : state) benchmark::DoNotOptimize(darts(iseed, chunk));
  state.SetItemsProcessed(state.iterations() * chunk);
  state.counters["ns_per_dart"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * chunk,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The 2,000,000 darts of a one-rank run on a team of state.range(0) threads
// (the work of count_hits without the threads' announcement lines).
void whole_run(benchmark::State& state, dart_kernel darts) {
  const int nthreads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int total = 0;
#pragma omp parallel num_threads(nthreads) reduction(+ : total)
    total += thread_hits(omp_get_thread_num(), omp_get_num_threads(), 0, ntotal, darts);
    benchmark::DoNotOptimize(total);
  }
  state.counters["ns_per_dart"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * ntotal,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK_CAPTURE(per_dart, straight, straight_darts);
BENCHMARK_CAPTURE(whole_run, straight, straight_darts)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

BENCHMARK_MAIN();
