// Benchmarks of pinscope-run's sampler: one pass over a process of 64 and
// of 1024 threads (this process's own, parked on a condition variable),
// every file kept open as the parent keeps them. The counter cpu_ms is the
// pass's CPU time (what the period stretching weighs against 0.5% of a CPU).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sampler.h"

namespace {

// n threads that wait until the benchmark is over.
struct parked {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::thread> threads;
  explicit parked(int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return done; });
      });
  }
  ~parked() {
    {
      std::lock_guard<std::mutex> lock(m);
      done = true;
    }
    cv.notify_all();
    for (std::thread &t : threads) t.join();
  }
};

void one_pass(benchmark::State &state) {
  raise_descriptor_limit();
  parked threads(static_cast<int>(state.range(0)) - 1);
  sampler s = make_sampler(getpid(), 100);
  sample_pass(s, monotonic_ns(), true);  // opens every file
  long long cpu = 0;
  for (auto _ : state) {
    const long long before = thread_cpu_ns();
    sample_pass(s, monotonic_ns(), true);
    cpu += thread_cpu_ns() - before;
  }
  state.counters["threads"] = static_cast<double>(s.live.size());
  state.counters["cpu_ms"] =
      benchmark::Counter(static_cast<double>(cpu) / 1e6, benchmark::Counter::kAvgIterations);
  close_sampler(s);
}
BENCHMARK(one_pass)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
