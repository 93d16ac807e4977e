// Benchmarks of rank 0's side of a big pinscope job: turning the received
// messages into the report model, its figures, and each output of it, for a
// job of 10,000 ranks x 64 threads on 2,500 hosts of 256 CPUs (4 ranks per
// host, every thread bound to a CPU of its own). Printers write to
// /dev/null. The counter peak_MB is the process's peak resident memory so
// far (getrusage), so the case that prints the most sets it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "figures.h"
#include "json.h"
#include "options.h"
#include "report.h"
#include "svg.h"
#include "textreport.h"
#include "wire.h"

namespace {

constexpr int nranks = 10000;
constexpr int nthreads = 64;
constexpr int ranks_per_host = 4;
constexpr int host_cpus = 256;

// The host names of block placement: ranks 0-3 on node0001, and so on.
std::vector<std::string> job_names() {
  std::vector<std::string> names;
  names.reserve(nranks);
  char name[32];
  for (int r = 0; r < nranks; ++r) {
    std::snprintf(name, sizeof name, "node%04d", r / ranks_per_host + 1);
    names.emplace_back(name);
  }
  return names;
}

// The message of the rank in place `slot` on its host: thread t on CPU
// slot * 64 + t alone.
wire_rank slot_message(int slot) {
  wire_rank msg;
  msg.nthreads = nthreads;
  msg.proc_threads = nthreads;
  msg.omp_num_threads = "64";
  for (int t = 0; t < nthreads; ++t) {
    wire_thread th;
    th.thread = t;
    th.oncpu = slot * nthreads + t;
    th.ncpus = 1;
    th.mask.assign(host_cpus, '.');
    th.mask[static_cast<std::size_t>(th.oncpu)] = '1';
    msg.threads.push_back(std::move(th));
  }
  return msg;
}

// Rank 0's work once every message is in: each one copied (as a receive
// fills its buffer), converted and stored.
report build_model(const std::vector<std::string> &names, const std::vector<wire_rank> &slots) {
  report rep = make_report("GCC 12.2.0", names);
  for (int r = 0; r < nranks; ++r) {
    wire_rank received = slots[static_cast<std::size_t>(r % ranks_per_host)];
    add_rank(rep, r, from_wire(std::move(received)));
  }
  return rep;
}

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A printer of the model and its figures.
using printer = std::function<void(std::FILE *, const report &, const report_figures &)>;

// The model built, its figures derived as the run's options need them, and
// `print` run on it.
void job_case(benchmark::State &state, const options &opts, const printer &print) {
  const std::vector<std::string> names = job_names();
  std::vector<wire_rank> slots;
  for (int s = 0; s < ranks_per_host; ++s) slots.push_back(slot_message(s));
  std::FILE *null = std::fopen("/dev/null", "w");
  if (null == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    report rep = build_model(names, slots);
    const report_figures fig = derive_figures(rep, needs_of(opts).figures);
    benchmark::DoNotOptimize(fig);
    if (print) print(null, rep, fig);
  }
  std::fclose(null);
  state.counters["peak_MB"] = peak_megabytes();
}

options with(const std::function<void(options &)> &set) {
  options opts;
  set(opts);
  return opts;
}

// The text report under opts.
printer text_report(const options &opts) {
  return [opts](std::FILE *out, const report &rep, const report_figures &fig) {
    print_report(out, rep, fig, opts);
  };
}

// The model of the job's first n hosts alone: their ranks, renumbered in
// order, with their results.
report first_hosts(const report &rep, std::size_t n) {
  std::vector<int> ranks;
  for (std::size_t h = 0; h < n && h < rep.hosts.size(); ++h)
    ranks.insert(ranks.end(), rep.hosts[h].ranks.begin(), rep.hosts[h].ranks.end());
  std::sort(ranks.begin(), ranks.end());
  std::vector<std::string> names;
  names.reserve(ranks.size());
  for (int r : ranks) names.push_back(rep.hosts[rep.ranks[r].host].name);
  report part = make_report(rep.compiler, names);
  for (std::size_t i = 0; i < ranks.size(); ++i) add_rank(part, static_cast<int>(i), rep.ranks[ranks[i]]);
  return part;
}

}  // namespace

// Each output of the model beside the model alone, in one run.
const options verbose = with([](options &o) { o.verbose = 1; });
const options verbose_check = with([](options &o) {
  o.verbose = 1;
  o.check = true;
});
const options verbose_compact = with([](options &o) {
  o.verbose = 1;
  o.compact = true;
});
const options verbose_compact_cpulist = with([](options &o) {
  o.verbose = 1;
  o.compact = true;
  o.cpulist = true;
});
const options json_only = with([](options &o) { o.json = true; });

BENCHMARK_CAPTURE(job_case, 10000x64_model, options{}, nullptr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(job_case, 10000x64_v, verbose, text_report(verbose))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(job_case, 10000x64_v_check, verbose_check, text_report(verbose_check))
    ->Unit(benchmark::kMillisecond);
// 2,500 hosts of one layout: the table folds to the first host's rows.
BENCHMARK_CAPTURE(job_case, 10000x64_v_compact, verbose_compact, text_report(verbose_compact))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(job_case, 10000x64_v_compact_cpulist, verbose_compact_cpulist,
                  text_report(verbose_compact_cpulist))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(job_case, 10000x64_json, json_only,
                  [](std::FILE *out, const report &rep, const report_figures &fig) {
                    print_json(out, rep, fig);
                  })
    ->Unit(benchmark::kMillisecond);

// The -v report and the picture of the first 16 hosts (4,096 cells).
BENCHMARK_CAPTURE(job_case, 10000x64_v_svg16, verbose,
                  [](std::FILE *out, const report &rep, const report_figures &fig) {
                    print_report(out, rep, fig, verbose);
                    print_svg(out, first_hosts(rep, 16), verbose);
                  })
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
