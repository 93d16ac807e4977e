/*
 * Tests the binding check from two sides: the problems found in a made-up job with the text
 * printed for them, and the search for threads that a matching of threads to CPUs can leave out.
 * Jobs come from make_job, built from a host name and thread masks per rank and, where needed, a
 * launch record; the report then goes through find_problems and, for the text, check_lines. The
 * matching tests skip the report and hand CPU sets straight to unmatched_threads, comparing the
 * answer with a table, an exhaustive search and one long chain.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testjob.h"

namespace {

// The check block's text: each of its lines and a line end.
std::string check_block(const report &rep) {
  std::string block;
  for (const std::string &line : check_lines(rep, find_problems(rep))) block += line + "\n";
  return block;
}

}  // namespace

TEST(Check, NamesCrowdedRanksAndSharedCpus) {
  // One thread allowed on CPUs 0-14. Four such ranks have the same owners on all 15 CPUs, so the
  // CPUs fold into one line instead of 15.
  const std::string unbound = "111111111111111";
  const struct {
    const char *what;
    // A rank's number is its place in this list, whatever its host. Each string is one thread's
    // mask, where the character at position k stands for CPU k: "..1." allows CPU 2 alone.
    std::vector<rank_spec> ranks;
    // A fix line is expected where only some of a rank's threads are crowded, since places_fix
    // needs no launcher. Where the whole rank is crowded, or ranks share CPUs, the hint would come
    // from cores_fix, which gives none for an unknown launcher.
    std::string want;
  } cases[] = {
      {"each thread on a CPU of its own", {{"vm", {"1...", ".1.."}}, {"vm", {"..1.", "...1"}}},
       "Binding check: no problems found\n"},
      {"three threads on one CPU", {{"vm", {"1...", "1...", "1..."}}, {"vm", {".1..", "..1."}}},
       "Binding check: 1 problem found\n"
       "  vm: rank 0 runs 3 threads on 1 CPU (0)\n"},
      {"three threads on two CPUs", {{"n1", {"11..", "11..", "11.."}}},
       "Binding check: 1 problem found\n"
       "  n1: rank 0 runs 3 threads on 2 CPUs (0-1)\n"},
      {"two ranks on one CPU", {{"vm", {"..1."}}, {"vm", {"..1."}}},
       "Binding check: 1 problem found\n"
       "  vm: ranks 0-1 share CPU 2\n"},
      {"unbound ranks are one line", {{"vm", {unbound}}, {"vm", {unbound}}, {"vm", {unbound}}, {"vm", {unbound}}},
       "Binding check: 1 problem found\n"
       "  vm: ranks 0-3 share CPUs 0-14\n"},
      {"a staircase gives a line per pair", {{"h", {"11.."}}, {"h", {".11."}}, {"h", {"..11"}}},
       "Binding check: 2 problems found\n"
       "  h: ranks 0-1 share CPU 1\n"
       "  h: ranks 1-2 share CPU 2\n"},
      {"ranks on different hosts never share", {{"a", {"1."}}, {"b", {"1."}}, {"a", {".1"}}},
       "Binding check: no problems found\n"},
      {"a rank's threads together make its set", {{"h", {"1..", ".1."}}, {"h", {".1.", "..1"}}},
       "Binding check: 1 problem found\n"
       "  h: ranks 0-1 share CPU 1\n"},
      {"groups by owners, ordered by their smallest CPU, rank lists with gaps",
       {{"h", {"1..1"}}, {"h", {"1..."}}, {"h", {"...1"}}, {"h", {"1..."}}},
       "Binding check: 2 problems found\n"
       "  h: ranks 0-1,3 share CPU 0\n"
       "  h: ranks 0,2 share CPU 3\n"},
      {"crowded lines first, then shared, host by host",
       {{"b", {"1.", "1."}}, {"a", {"11"}}, {"b", {"1."}}, {"a", {".1", ".1", ".1"}}},
       "Binding check: 4 problems found\n"
       "  b: rank 0 runs 2 threads on 1 CPU (0)\n"
       "  b: ranks 0,2 share CPU 0\n"
       "  a: rank 3 runs 3 threads on 1 CPU (1)\n"
       "  a: ranks 1,3 share CPU 1\n"},
      {"an empty set is neither crowded nor shared", {{"h", {"....", "...."}}, {"h", {"...."}}},
       "Binding check: no problems found\n"},
      {"two threads on one CPU of a rank with room to spare", {{"vm", {"1...", "1...", ".111"}}},
       "Binding check: 1 problem found\n"
       "  vm: rank 0 runs threads 0-1 on 1 CPU (0)\n"
       "    fix: one CPU per thread: OMP_PLACES=threads OMP_PROC_BIND=close\n"},
      {"the whole-rank line wins where it holds", {{"vm", {"1..", "1..", ".1.", ".1."}}},
       "Binding check: 1 problem found\n"
       "  vm: rank 0 runs 4 threads on 2 CPUs (0-1)\n"},
      {"threads of empty sets are left out", {{"vm", {"1....", ".....", "1....", ".111."}}},
       "Binding check: 1 problem found\n"
       "  vm: rank 0 runs threads 0,2 on 1 CPU (0)\n"
       "    fix: one CPU per thread: OMP_PLACES=threads OMP_PROC_BIND=close\n"},
      {"three threads on two CPUs beside a free one", {{"vm", {"11..", "1...", ".1..", "..11"}}},
       "Binding check: 1 problem found\n"
       "  vm: rank 0 runs threads 0-2 on 2 CPUs (0-1)\n"
       "    fix: one CPU per thread: OMP_PLACES=threads OMP_PROC_BIND=close\n"},
      {"one line per rank, in rank order before the shared CPUs",
       {{"h", {"1...", "1...", ".11."}}, {"h", {"...1", "...1"}}, {"h", {"..1.", "..1."}}},
       "Binding check: 4 problems found\n"
       "  h: rank 0 runs threads 0-1 on 1 CPU (0)\n"
       "    fix: one CPU per thread: OMP_PLACES=threads OMP_PROC_BIND=close\n"
       "  h: rank 1 runs 2 threads on 1 CPU (3)\n"
       "  h: rank 2 runs 2 threads on 1 CPU (2)\n"
       "  h: ranks 0,2 share CPU 2\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(check_block(make_job(c.ranks)), c.want) << c.what;
}

TEST(Check, AtMostTenLinesPerHost) {
  // Twelve crowded ranks on h (one CPU each), one on g: h shows ten and the
  // count of the rest; the header counts every problem.
  std::vector<rank_spec> ranks;
  for (int r = 0; r < 12; ++r) {
    std::string mask(12, '.');
    // Rank r has both its threads on CPU r and no other rank of h uses that CPU, so each rank adds
    // one crowded problem and no shared one.
    mask[r] = '1';
    ranks.push_back({"h", {mask, mask}});
  }
  ranks.push_back({"g", {"1", "1"}});
  const std::string block = check_block(make_job(ranks));
  EXPECT_EQ(block.substr(0, block.find('\n')), "Binding check: 13 problems found");
  // Ranks 0-9 fill the ten lines of h, and the remaining 12 - 10 = 2 are counted in one line. That
  // line must stand before the first line of g, whose own count starts afresh.
  EXPECT_NE(block.find("  h: rank 9 runs 2 threads on 1 CPU (9)\n  h: 2 more problems\n"
                       "  g: rank 12 runs 2 threads on 1 CPU (0)\n"),
            std::string::npos)
      << block;
  EXPECT_EQ(block.find("rank 10 "), std::string::npos);

  // Ranks are numbered by position, so g's rank moves from 12 to 11. With 11 problems on h, one is
  // left over, which also tests the singular "problem".
  ranks.erase(ranks.begin() + 11);  // eleven on h
  EXPECT_NE(check_block(make_job(ranks)).find("  h: 1 more problem\n"), std::string::npos);
  EXPECT_EQ(find_problems(make_job(ranks)).size(), 12u);  // no limit on the list itself
}

TEST(Check, LauncherNotJoined) {
  const std::string line =
      "  4 tasks were started but MPI sees 1 rank: the MPI library is not connected to the "
      "launcher (srun --mpi=list)\n";
  const struct {
    const char *what;
    std::optional<std::string> tasks;
    bool launcher;
    int nprocs;
    // The one case that expects a report has four tasks and one rank, which is why the expected
    // line can hold the number 4 as fixed text.
    bool reported;
  } cases[] = {
      {"unset", std::nullopt, false, 1, false},
      {"one task", "1", false, 1, false},
      {"four tasks", "4", false, 1, true},
      {"not a number", "x", false, 1, false},
      {"a number and more", "4x", false, 1, false},
      {"negative", "-4", false, 1, false},
      {"four tasks beside a launcher's variable", "4", true, 1, false},
      {"four tasks, four ranks", "4", false, 4, false},
  };
  for (const auto &c : cases) {
    std::vector<rank_spec> ranks(c.nprocs, rank_spec{"vm", {"1."}});
    // Gives rank r CPU r alone, in place of the mask they all began with. With four ranks on CPU 0
    // the block would report a shared CPU and hide what the case is about.
    for (int r = 0; r < c.nprocs; ++r) ranks[r].masks = {std::string(r, '.') + "1"};
    const std::string block = check_block(make_job(ranks, {c.tasks, c.launcher, std::nullopt, std::nullopt}));
    if (c.reported)
      EXPECT_EQ(block, "Binding check: 1 problem found\n" + line) << c.what;
    else
      EXPECT_EQ(block, "Binding check: no problems found\n") << c.what;
  }
}

TEST(Check, JobLevelLineComesBeforeTheHosts) {
  // One rank with two threads on one CPU, started as one of four tasks: this gives a launch
  // problem and a crowded one, so their order can be seen.
  const report rep = make_job({{"vm", {"1", "1"}}}, {std::string("4"), false, std::nullopt, std::nullopt});
  const std::vector<problem> found = find_problems(rep);
  // An assertion that ends the test, because the lines below index both elements.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, problem::launch);
  EXPECT_EQ(found[0].tasks, 4);
  EXPECT_EQ(problem_line(rep, found[1]), "  vm: rank 0 runs 2 threads on 1 CPU (0)");
}

namespace {

std::vector<cpuset> sets_of(const std::vector<std::string> &masks) {
  std::vector<cpuset> sets;
  for (const std::string &m : masks) sets.push_back(cpuset_from_mask(m));
  return sets;
}

// The largest matching of threads to distinct CPUs, by trying every choice;
// thread skip takes no part.
int most_matched(const std::vector<cpuset> &sets, std::size_t t, std::uint64_t taken, int skip) {
  if (t == sets.size()) return 0;
  // The first choice is to leave thread t without a CPU. It must be tried even when a CPU is free,
  // as taking that CPU could block a later thread.
  int best = most_matched(sets, t + 1, taken, skip);
  if (static_cast<int>(t) == skip) return best;
  // Tries each CPU of thread t that no earlier thread holds. Bit c of taken stands for CPU c, so
  // CPU numbers must stay below 64. The new set goes down by value, so one choice does not disturb
  // the next.
  for (int c : cpu_members(sets[t]))
    if (!(taken >> c & 1))
      best = std::max(best, 1 + most_matched(sets, t + 1, taken | std::uint64_t{1} << c, skip));
  return best;
}

}  // namespace

TEST(UnmatchedThreads, ThreadsSomeGreatestMatchingLeavesOut) {
  const struct {
    const char *what;
    std::vector<std::string> masks;
    // The threads expected, in ascending order. For masks "11", "1.", "1." a greatest matching has
    // size 2: thread 0 must take CPU 1, which no other thread can use, and threads 1 and 2 compete
    // for CPU 0. Either may lose, so the answer is 1 and 2.
    std::vector<int> want;
  } cases[] = {
      {"no threads", {}, {}},
      {"a CPU each", {"1...", ".1..", "..1.", "...1"}, {}},
      {"two on CPU 0, the third elsewhere", {"1...", "1...", ".111"}, {0, 1}},
      {"the third may take CPU 0 but has CPU 1 too", {"11", "1.", "1."}, {1, 2}},
      {"a greedy start must be undone", {"11", "1."}, {}},
      {"an augmenting path through three threads", {"11.", ".11", "1.."}, {}},
      {"an alternating path reaches a thread holding another CPU",
       {"11..", "1...", ".1..", "..11"}, {0, 1, 2}},
      {"threads of empty sets take no part", {"....", "1...", "....", ".1.."}, {}},
      {"an empty set beside two threads on one CPU", {"1.", "..", "1."}, {0, 2}},
      {"only empty sets", {"..", ".."}, {}},
      {"two crowded groups", {"1...", "1...", ".11.", ".11.", ".11.", "...1"}, {0, 1, 2, 3, 4}},
      {"unbound threads", {"1111", "1111", "1111"}, {}},
      {"more unbound threads than CPUs", {"11", "11", "11"}, {0, 1, 2}},
  };
  for (const auto &c : cases) EXPECT_EQ(unmatched_threads(sets_of(c.masks)), c.want) << c.what;
}

TEST(UnmatchedThreads, AgreesWithTryingEveryMatching) {
  // Thread t is left out by some greatest matching exactly when the
  // threads without t match as many.
  std::uint64_t seed = 12345;
  // A linear congruential generator with a fixed seed, so a failing round comes back on every run.
  // The unsigned product wraps modulo 2^64 by definition, and the shift drops the low bits, which
  // repeat after short periods.
  const auto next = [&] { return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33; };
  for (int round = 0; round < 400; ++round) {
    // Up to 7 threads on up to 6 CPUs: small enough to try every matching, yet some rounds have
    // more threads than CPUs.
    const int nthreads = 1 + static_cast<int>(next() % 7), ncpus = 1 + static_cast<int>(next() % 6);
    std::vector<std::string> masks;
    for (int t = 0; t < nthreads; ++t) {
      std::string m(ncpus, '.');
      for (char &ch : m) ch = next() % 3 == 0 ? '1' : '.';
      masks.push_back(m);
    }
    const std::vector<cpuset> sets = sets_of(masks);
    // No thread has the number -1, so here all of them take part.
    const int most = most_matched(sets, 0, 0, -1);
    std::vector<int> want;
    // A thread with an empty set passes the second test too, as dropping it changes nothing, so it
    // is ruled out by its count. For "1.", "..", "1." the most is 1 with or without any one
    // thread, and threads 0 and 2 are wanted.
    for (int t = 0; t < nthreads; ++t)
      if (count_cpus(sets[t]) > 0 && most_matched(sets, 0, 0, t) == most) want.push_back(t);
    std::string shown;
    for (const std::string &m : masks) shown += m + " ";
    EXPECT_EQ(unmatched_threads(sets), want) << shown;
  }
}

TEST(UnmatchedThreads, ALongChainOfAugmentingPaths) {
  // Thread t may run on CPUs t and t + 1, and the greedy start gives each
  // the first; the last thread, allowed CPU 0 only, then needs a path
  // through every thread. With one CPU fewer the whole chain is named.
  const int n = 300;
  std::vector<cpuset> sets(n + 1, make_cpuset(n + 1));
  for (int t = 0; t < n; ++t) {
    add_cpu(sets[t], t);
    add_cpu(sets[t], t + 1);
  }
  add_cpu(sets[n], 0);
  // All 301 threads fit on CPUs 0-300: the last takes CPU 0 and each thread t before it moves up
  // to CPU t + 1.
  EXPECT_EQ(unmatched_threads(sets), std::vector<int>{});
  std::vector<cpuset> short_of_one = sets;
  // Thread 299 loses CPU 300, which nobody else may use, so 301 threads compete for 300 CPUs. Any
  // thread k can be the one left out: those below k move up by one, the last takes CPU 0, and
  // those above k keep their own number.
  short_of_one[n - 1] = make_cpuset(n + 1);
  add_cpu(short_of_one[n - 1], n - 1);
  std::vector<int> all(n + 1);
  for (int t = 0; t <= n; ++t) all[t] = t;
  EXPECT_EQ(unmatched_threads(short_of_one), all);
}

TEST(Check, LauncherOfAnotherMpiLibrary) {
  const std::string other =
      " tasks were started but MPI sees 1 rank: the launcher and pinscope's MPI library do not "
      "connect (use the mpiexec of the MPI pinscope was built with, or srun --mpi=list)";
  const std::optional<std::string> unset;
  const struct {
    const char *what;
    // Both counts may be set at once. The first is looked at before the second, and a count that
    // is 1 or not a plain number is passed over: "1" and "5" report 5 from PMI_SIZE.
    std::optional<std::string> ompi, pmi;
    int nprocs;
    const char *variable;  // null: no problem
    long long tasks;
  } cases[] = {
      {"Open MPI's count", "3", unset, 1, "OMPI_COMM_WORLD_SIZE", 3},
      {"MPICH's count", unset, "4", 1, "PMI_SIZE", 4},
      {"Open MPI's count comes first", "3", "4", 1, "OMPI_COMM_WORLD_SIZE", 3},
      {"a count of 1 passes to the next", "1", "5", 1, "PMI_SIZE", 5},
      {"so does a text that is no number", "three", "5", 1, "PMI_SIZE", 5},
      {"a number and more", "3x", unset, 1, nullptr, 0},
      {"a negative number", "-3", "-1", 1, nullptr, 0},
      {"a sign", "+3", unset, 1, nullptr, 0},
      {"blanks", " 3", "3 ", 1, nullptr, 0},
      {"empty", "", "", 1, nullptr, 0},
      {"one task", "1", "1", 1, nullptr, 0},
      {"beyond a long long", "99999999999999999999", unset, 1, nullptr, 0},
      {"the launcher and MPI agree", "2", unset, 2, nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<rank_spec> ranks;
    // A CPU of its own for each rank, so that the case with two ranks has no shared CPU to report.
    for (int r = 0; r < c.nprocs; ++r) ranks.push_back({"vm", {std::string(r, '.') + "1"}});
    launch_record launch;
    launch.mpi_launcher = true;
    launch.ompi_comm_world_size = c.ompi;
    launch.pmi_size = c.pmi;
    const report rep = make_job(ranks, launch);
    const std::vector<problem> found = find_problems(rep);
    if (!c.variable) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    // Ends the whole test on a mismatch, remaining cases included, before found[0] is read.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, problem::launch);
    EXPECT_EQ(found[0].variable, c.variable);
    EXPECT_EQ(found[0].tasks, c.tasks);
    EXPECT_EQ(check_block(rep), "Binding check: 1 problem found\n  " + std::to_string(c.tasks) +
                                    other + "\n");
  }
}

// A process of pinscope-run's that never called MPI_Init sees the
// launcher's count but never came to MPI: no launch problem. Its rank of
// an MPI job does have one.
TEST(Check, NoLaunchProblemForAProcessWithoutMpi) {
  const struct {
    const char *what;
    mpi_kind mpi;
    launch_record launch;
    bool problem;
  } cases[] = {
      {"Open MPI's launcher", mpi_kind::none, {std::nullopt, true, std::string("2"), std::nullopt}, false},
      {"Hydra", mpi_kind::none, {std::nullopt, true, std::nullopt, std::string("4")}, false},
      {"srun", mpi_kind::none, {std::string("4"), false, std::nullopt, std::nullopt}, false},
      {"a rank of Open MPI's", mpi_kind::openmpi, {std::nullopt, true, std::string("2"), std::nullopt}, true},
      {"a rank of MPICH's", mpi_kind::mpich, {std::nullopt, true, std::nullopt, std::string("4")}, true},
  };
  for (const auto &c : cases) {
    report rep = make_job({{"vm", {"1"}}}, c.launch);
    rep.program = program_record{"/bin/true", {}};
    // The MPI kind is what separates the cases: with the same launcher count of 2 or 4 and one
    // rank, none expects no problem, and openmpi or mpich expects one.
    rep.mpi = c.mpi;
    const std::vector<problem> found = find_problems(rep);
    ASSERT_EQ(found.size(), c.problem ? 1u : 0u) << c.what;
    if (c.problem) {
      EXPECT_EQ(found[0].kind, problem::launch) << c.what;
    }
  }
}

TEST(Check, SlurmLineKeepsItsVariable) {
  const report rep = make_job({{"vm", {"1"}}}, {std::string("4"), false, std::nullopt, std::nullopt});
  const std::vector<problem> found = find_problems(rep);
  ASSERT_EQ(found.size(), 1u);
  // The name matters beyond the message: launch_fix answers this variable with an srun option, and
  // other variables with the MPI library's own launcher.
  EXPECT_EQ(found[0].variable, "SLURM_STEP_NUM_TASKS");
}
