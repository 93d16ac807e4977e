// Benchmarks of dartboard's sampling kernel: nanoseconds per dart on one
// thread, and a whole run of 2,000,000 darts on teams of 1, 2 and 4 threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <string>

#include "kernel.h"
#include "lanes.h"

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

// Registers the straightforward kernel and every variant this CPU runs, side
// by side in one run.
void register_kernels() {
  struct variant {
    dart_kernel darts;
    bool runs_here;
  };
  const variant variants[] = {{straight_darts, true},
                              {portable_darts, true},
                              {avx2_darts, cpu_has_avx2()},
                              {avx512_darts, cpu_has_avx512()}};
  for (const variant& v : variants) {
    if (!v.runs_here) continue;
    const std::string name = kernel_name(v.darts);
    benchmark::RegisterBenchmark(("per_dart/" + name).c_str(), per_dart, v.darts);
  }
  for (const variant& v : variants) {
    if (!v.runs_here) continue;
    const std::string name = kernel_name(v.darts);
    benchmark::RegisterBenchmark(("whole_run/" + name).c_str(), whole_run, v.darts)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_kernels();
  benchmark::AddCustomContext("best_kernel", kernel_name(best_darts()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
