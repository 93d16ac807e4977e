/*
 * Tests the report model's functions on small reports built in memory, with no MPI job or real
 * host involved. Most reports start with make_report and get their records through add_rank, with
 * results supplying thread counts and masks; a few tests set fields of the model directly.
 * Functions that turn one value into another are checked through tables of cases, whose failure
 * messages name the input or the text wanted.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A rank's results: counts and masks as they arrive.
rank_record results(int nthreads, int proc_threads, const std::vector<std::string> &masks = {}) {
  // The host stays at its default of -1, so a test that finds another index there knows it came
  // from make_report.
  rank_record r;
  r.nthreads = nthreads;
  r.proc_threads = proc_threads;
  for (const std::string &m : masks)
    r.threads.push_back({static_cast<int>(r.threads.size()), 0, 0, cpuset_from_mask(m)});
  return r;
}

}  // namespace

// Repeated names are not all adjacent ("a" is at 1, 4 and 5), so a rank must find its host among
// all earlier ones, not just the last one added.
TEST(MakeReport, HostsByFirstAppearanceRanksInOrder) {
  const report rep = make_report("GCC", {"b", "a", "b", "c", "a", "a", "B", "a.example.org"});
  EXPECT_EQ(rep.nprocs, 8);
  ASSERT_EQ(rep.hosts.size(), 5u);  // case and domain parts make other hosts
  EXPECT_EQ(rep.hosts[0].name, "b");
  EXPECT_EQ(rep.hosts[1].name, "a");
  EXPECT_EQ(rep.hosts[2].name, "c");
  EXPECT_EQ(rep.hosts[3].name, "B");
  EXPECT_EQ(rep.hosts[4].name, "a.example.org");
  EXPECT_EQ(rep.hosts[0].ranks, (std::vector<int>{0, 2}));
  EXPECT_EQ(rep.hosts[1].ranks, (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(rep.hosts[2].ranks, (std::vector<int>{3}));
  // This is the same grouping seen from the other side: each rank's index must lead back to the
  // host that lists it.
  const std::vector<int> host_of = {0, 1, 0, 2, 1, 1, 3, 4};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(rep.ranks[r].host, host_of[r]) << r;
}

// Rank 1 is used because its host index, 1, differs both from the -1 in the incoming record and
// from the first host's 0.
TEST(AddRank, KeepsTheRanksHost) {
  report rep = make_report("", {"x", "y"});
  add_rank(rep, 1, results(3, 4));
  EXPECT_EQ(rep.ranks[1].host, 1);
  EXPECT_EQ(rep.ranks[1].nthreads, 3);
}

// Three ranks cover three outcomes: variables that narrow the host's GPUs, variables not told, and
// devices not read.
TEST(RankGpus, TheHostsDevicesThroughTheRanksVariables) {
  report rep = make_report("", {"a", "a", "b"});
  host_devices two;
  for (const char *bus : {"0000:07:00.0", "0000:0f:00.0"}) {
    pci_device d;
    d.bus = bus;
    d.vendor = "nvidia";
    d.kind = "gpu";
    two.gpus.push_back(d);
  }
  // Only host "a" gets devices; host "b" keeps none, which is what rank 2 is there for.
  rep.hosts[0].devices = two;
  rep.ranks[0].gpu_variables = gpu_env{};
  // The value is an index into the host's GPUs counted from 0, so it leaves just the second one,
  // 0000:0f:00.0.
  rep.ranks[0].gpu_variables->cuda_visible_devices = "1";
  // Rank 1's variables were not told: it sees every GPU of its host; rank
  // 2's host had its devices not read: it sees none, and no variable.
  const auto buses = [](const gpu_view &v) {
    std::vector<std::string> b;
    for (const rank_gpu &g : v.gpus) b.push_back(g.bus);
    return b;
  };
  EXPECT_EQ(buses(rank_gpus(rep, 0)), (std::vector<std::string>{"0000:0f:00.0"}));
  EXPECT_EQ(rank_gpus(rep, 0).gpu_variable, "CUDA_VISIBLE_DEVICES");
  EXPECT_EQ(buses(rank_gpus(rep, 1)), (std::vector<std::string>{"0000:07:00.0", "0000:0f:00.0"}));
  EXPECT_EQ(rank_gpus(rep, 1).gpu_variable, std::nullopt);
  EXPECT_TRUE(rank_gpus(rep, 2).gpus.empty());
  EXPECT_EQ(rank_gpus(rep, 2).gpu_variable, std::nullopt);
}

// In the varying case "a" holds ranks 0-2 and "bb" only rank 3, giving 1 and 3, while the longer
// name sets the width of 2.
TEST(HostFigures, WidthsAndRanksPerHost) {
  const struct {
    const char *what;
    std::vector<std::string> names;
    int hostwidth, minranks, maxranks;
  } cases[] = {
      {"one rank", {"solo"}, 4, 1, 1},
      {"alternating", {"node001", "n2", "node001", "n2"}, 7, 2, 2},
      {"varying", {"a", "a", "a", "bb"}, 2, 1, 3},
      {"an empty name is at least 1 wide", {""}, 1, 1, 1},
  };
  for (const auto &c : cases) {
    const host_figures fig = get_host_figures(make_report("", c.names));
    EXPECT_EQ(fig.hostwidth, c.hostwidth) << c.what;
    EXPECT_EQ(fig.minranks, c.minranks) << c.what;
    EXPECT_EQ(fig.maxranks, c.maxranks) << c.what;
  }
}

TEST(MaskLength, TheWidestMaskOfAnyRank) {
  report rep = make_report("", {"a", "b", "b"});
  // Ranks without records have no threads, so the width is 0 rather than some minimum.
  EXPECT_EQ(get_maxmasklen(rep), 0);
  add_rank(rep, 0, results(1, 1, {"1......."}));
  // The widest mask belongs to the last thread of the last rank, so stopping at a rank's first
  // thread would give 8 instead of 10. Rank 1 never gets a record and must do no harm.
  add_rank(rep, 2, results(2, 2, {"..", ".........1"}));  // a CPU beyond the host's count
  EXPECT_EQ(get_maxmasklen(rep), 10);
}

// An empty text is a variable that is set but empty, and it must not turn into an unset one.
TEST(Wire, OmpTextUnsetTravelsAsUndefined) {
  EXPECT_EQ(omp_text_from_wire("undefined"), std::nullopt);
  EXPECT_EQ(omp_text_from_wire(""), std::optional<std::string>(""));
  EXPECT_EQ(omp_text_from_wire("4,2"), std::optional<std::string>("4,2"));
}

// The near misses matter most here: libopenblas shares "libopen" with two MPI prefixes, and
// "launcher" and "system call" are texts that cpu_change::by may hold instead of a file name.
TEST(RoleOfLibrary, RuntimesMpiAndTheRest) {
  const struct {
    const char *file;
    library_role role;
  } cases[] = {
      {"libgomp.so.1", library_role::openmp},
      {"libomp.so.5", library_role::openmp},
      {"/opt/intel/oneapi/lib/libiomp5.so", library_role::openmp},
      {"libmpi.so.40", library_role::mpi},
      {"libmpi_mpifh.so.40", library_role::mpi},
      {"libopen-pal.so.40", library_role::mpi},
      {"libopen-rte.so.40", library_role::mpi},
      {"/usr/lib/x86_64-linux-gnu/libpmix.so.2", library_role::mpi},
      {"libmpich.so.12", library_role::mpi},
      {"libucp.so.0", library_role::mpi},
      {"libuct.so.0", library_role::mpi},
      {"libucs.so.0", library_role::mpi},
      {"libfabric.so.1", library_role::mpi},
      {"libpsm2.so.2", library_role::mpi},
      {"libopenblas.so.0", library_role::other},
      {"libxsmm.so.1", library_role::other},
      {"app", library_role::other},
      {"launcher", library_role::other},
      {"system call", library_role::other},
      {"", library_role::other},
      // The directory is not the file: only the last part is read.
      {"/opt/libmpi/lib/libapp.so", library_role::other},
      {"/opt/app/libgomp-tools/", library_role::other},
      // Case counts, as in the loader's file names.
      {"LIBGOMP.so", library_role::other},
  };
  for (const auto &c : cases) EXPECT_EQ(role_of_library(c.file), c.role) << c.file;
}

TEST(ThreadFigures, CountTheOtherThreadsOfEachRank) {
  report rep = make_report("", {"a", "a", "b"});
  // The minimum sits in the middle and the maximum at the end, so neither can come from rank 0's
  // 2, which seeds both figures.
  const int others[] = {2, 0, 5};
  for (int r = 0; r < 3; ++r) {
    rank_record rank = results(1, 1 + others[r], {"1..."});
    // These masks are 8 wide against 4 for the OpenMP threads, so the width checked at the end can
    // only come from other_threads.
    for (int i = 0; i < others[r]; ++i) rank.other_threads.push_back({i, 0, 1, cpuset_from_mask("1.......")});
    add_rank(rep, r, std::move(rank));
  }
  const thread_figures fig = get_thread_figures(rep);
  EXPECT_EQ(fig.min_other, 0);
  EXPECT_EQ(fig.max_other, 5);
  EXPECT_EQ(fig.minthreads, 1);
  EXPECT_EQ(fig.maxthreads, 1);
  // An other thread's mask widens the widest.
  EXPECT_EQ(get_maxmasklen(rep), 8);
}

// Ranks that did not run under pinscope-run have no threads and no
// OMP_NUM_THREADS: they count in neither figure, so the summary of the
// observed ranks reads as if they were the job.
TEST(ThreadFigures, RanksNotUnderPinscopeRunCountInNone) {
  report rep = make_report("", {"a", "unknown", "unknown"});
  rank_record observed = results(2, 5, {"1...", ".1.."});
  observed.omp_num_threads = "2";
  for (int i = 0; i < 3; ++i) observed.other_threads.push_back({i, 0, 1, cpuset_from_mask("1...")});
  add_rank(rep, 0, std::move(observed));
  add_rank(rep, 1, rank_record{});
  add_rank(rep, 2, rank_record{});
  // Rank 0 has "2" while the empty records have no value, so the comparison fails until those
  // ranks are listed as unobserved.
  EXPECT_FALSE(same_ompenv(rep)) << "premise: the empty ranks differ while they count";
  // The list is looked up on each call, so setting it after add_rank is enough.
  rep.unobserved = {1, 2};
  const thread_figures fig = get_thread_figures(rep);
  // Had the empty records counted, both minima would be 0. The one rank in excess is rank 0, with
  // 5 threads in its process against 2 of OpenMP.
  EXPECT_EQ(fig.minthreads, 2);
  EXPECT_EQ(fig.maxthreads, 2);
  EXPECT_EQ(fig.min_other, 3);
  EXPECT_EQ(fig.max_other, 3);
  EXPECT_EQ(fig.excess_ranks, 1);
  EXPECT_TRUE(same_ompenv(rep));
  EXPECT_TRUE(reported(rep, 0));
  EXPECT_FALSE(reported(rep, 2));
}

// Intel's libiomp counts as libomp, and an empty name is unknown rather than an error.
TEST(OpenmpRuntime, OfTheFile) {
  const struct {
    const char *file, *want;
  } files[] = {
      {"/usr/lib/x86_64-linux-gnu/libgomp.so.1", "libgomp"},
      {"/usr/lib/llvm-14/lib/libomp.so.5", "libomp"},
      {"libiomp5.so", "libomp"},
      {"/opt/app/libgompish/libfoo.so", "unknown"},  // the file's name counts, not its folder
      {"", "unknown"},
  };
  for (const auto &f : files) EXPECT_EQ(openmp_runtime_of_file(f.file), f.want) << f.file;
}

// Threads are named by team only where their process ran several: the
// ones without a team as one list, then one text per team in team order,
// each list in number order whatever order the threads came in.
TEST(OmpThreadsNamed, ByTeamWhereThereAreTeams) {
  // The pairs come in mixed order on purpose: {1,1}, {0,0}, {1,0}, {0,1} must still give team 0
  // before team 1, each as the range 0-1.
  const struct {
    std::vector<std::pair<int, int>> ids;
    std::vector<std::string> named;
  } cases[] = {
      {{}, {}},
      {{{-1, 2}}, {"thread 2"}},
      {{{-1, 3}, {-1, 0}, {-1, 1}, {-1, 2}}, {"threads 0-3"}},
      {{{1, 1}, {0, 0}, {1, 0}, {0, 1}}, {"team 0 threads 0-1", "team 1 threads 0-1"}},
      {{{1, 0}, {0, 1}, {0, 0}}, {"team 0 threads 0-1", "team 1 thread 0"}},
      {{{2, 3}, {-1, 5}}, {"thread 5", "team 2 thread 3"}},
  };
  for (const auto &c : cases) EXPECT_EQ(omp_threads_named(c.ids), c.named) << ::testing::PrintToString(c.ids);
}

// 1023 is the last size written in bytes. The 1.2 GiB case is an integer division that lands just
// below 1.2 and is rounded up to it by the one decimal.
TEST(SizeText, AsTheReportWritesThem) {
  const struct {
    long long bytes;
    const char *text;
  } cases[] = {{0, "0 B"}, {1023, "1023 B"}, {4096, "4 KiB"}, {40LL << 20, "40 MiB"},
               {(1LL << 30) * 12 / 10, "1.2 GiB"}, {5LL << 30, "5.0 GiB"}};
  for (const auto &c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(OtherLabel, KindOrLibrary) {
  // Builds a thread whose history holds just a kind and a library, the two fields other_label
  // reads.
  const auto other = [](const char *kind, const char *library) {
    thread_record t(0, 0, 1, cpuset_from_mask("1"));
    t.history = thread_history{};
    t.history->kind = kind;
    t.history->library = library;
    return t;
  };
  EXPECT_EQ(other_label(other("main", "")), "main");
  EXPECT_EQ(other_label(other("mpi", "")), "mpi");
  EXPECT_EQ(other_label(other("other", "libopenblas.so.0")), "libopenblas.so.0");
  EXPECT_EQ(other_label(other("other", "")), "?");
  EXPECT_EQ(other_label(other("", "")), "?");
  // A thread without any history gets the same "?" as one whose history says nothing.
  EXPECT_EQ(other_label(thread_record(0, 0, 1, cpuset_from_mask("1"))), "?");
}

// In the last case libpool.so comes before main because it was met first, although three of its
// four threads follow main. A label met once is written without a count.
TEST(ThreadsNamed, OpenMpThreadsThenLabelsCounted) {
  const struct {
    std::vector<std::pair<int, int>> omp;
    std::vector<std::string> labels;
    const char *text;
  } cases[] = {
      {{}, {}, ""},
      {{{-1, 2}}, {}, "thread 2"},
      {{{-1, 3}, {-1, 0}, {-1, 1}, {-1, 2}}, {}, "threads 0-3"},
      {{{1, 0}, {0, 1}, {0, 0}}, {}, "team 0 threads 0-1 and team 1 thread 0"},
      {{}, {"main"}, "main thread"},
      {{{-1, 0}, {-1, 1}},
       {"libpool.so", "main", "libpool.so", "libpool.so", "libpool.so"},
       "threads 0-1, 4 libpool.so threads and main thread"},
  };
  for (const auto &c : cases) EXPECT_EQ(threads_named(c.omp, c.labels), c.text) << c.text;
}

TEST(Busy, HalfACpuOrMore) {
  EXPECT_TRUE(is_busy(50, 100));
  EXPECT_FALSE(is_busy(49, 100));
  // 4999999999 is exactly half of 9999999998 and so busy; against 10000000000 it is one short of
  // half. Doubles hold these numbers exactly, so the limit is not blurred by rounding.
  EXPECT_TRUE(is_busy(4999999999, 9999999998));
  EXPECT_FALSE(is_busy(4999999999, 10000000000));
  EXPECT_FALSE(is_busy(0, 1));
  thread_record t(0, 0, 1, cpuset_from_mask("1"));
  // A thread that was never sampled has no usage and is not busy; the demands set below then test
  // both sides of one half.
  EXPECT_FALSE(busy_over_life(t));
  t.usage = thread_usage{};
  t.usage->demand = 0.5;
  EXPECT_TRUE(busy_over_life(t));
  t.usage->demand = 0.4999;
  EXPECT_FALSE(busy_over_life(t));
}
