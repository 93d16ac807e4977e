/*
 * Checks the rebound notes from made-up runs, comparing mostly the finished text lines and, where
 * the text hides them, the note's fields and JSON. omp and other build threads from a start mask
 * and a list of changes, make_run turns them into a report, and note_lines passes that through
 * find_rebound and rebound_line. The later tests also run check_lines, to see how notes stand
 * beside problems and how many are printed for a host.
 */
#include "check_rebound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check.h"
#include "testrun.h"

namespace {

// An OpenMP thread that started on start and was changed as given; its
// last set is the last change's.
run_thread_spec omp(const std::string &start, std::vector<change_spec> changes) {
  run_thread_spec t;
  t.kind = "openmp";
  t.start = start;
  // Read before changes is moved from on the next line; the other order would look at an emptied
  // vector. A thread without changes still has its start mask.
  t.mask = changes.empty() ? start : changes.back().mask;
  t.changes = std::move(changes);
  return t;
}

// Starts from omp for the masks and changes, then overwrites the kind, so both helpers keep the
// rule that the last change gives the thread's present set.
run_thread_spec other(const std::string &kind, const std::string &library, const std::string &start,
                      std::vector<change_spec> changes) {
  run_thread_spec t = omp(start, std::move(changes));
  t.kind = kind;
  t.library = library;
  return t;
}

// Keeps the order of find_rebound, so comparing the lines also checks the order of hosts, ranks
// and libraries.
std::vector<std::string> note_lines(const report &rep) {
  std::vector<std::string> lines;
  for (const rebound_note &n : find_rebound(rep)) lines.push_back(rebound_line(rep, n));
  return lines;
}

// what is printed when a case fails, as the one loop runs them all; an empty lines means that no
// change in the case may count.
struct rebound_case {
  const char *what;
  std::vector<run_thread_spec> threads;  // one rank on host h
  std::vector<std::string> lines;
};

}  // namespace

// Each case isolates one rule: which callers are left out, that a change to the same set is none,
// which set counts as the one before, and how the sets after are worded. Full paths stand beside
// bare file names to show that both are recognised. In the case of mixed threads the sets after
// are 0-1, 2 and 3, so neither one_set nor one_cpu_each holds and the line says "sets within 0-3".
TEST(Rebound, WhoChangedWhatAndWhichChangesCount) {
  const std::vector<rebound_case> cases = {
      {"a library stacks the team on one CPU",
       {omp("1111", {{"1...", "libxsmm.so.1"}}), omp("1111", {{"1...", "libxsmm.so.1"}}),
        omp("1111", {{"1...", "libxsmm.so.1"}}), omp("1111", {{"1...", "libxsmm.so.1"}})},
       {"  h: rank 0 threads 0-3 rebound by libxsmm.so.1: CPUs 0-3 to 0"}},
      {"the OpenMP runtimes bind their own threads",
       {omp("1111", {{"1...", "libgomp.so.1"}}), omp("1111", {{".1..", "libomp.so.5"}}),
        omp("1111", {{"..1.", "/opt/intel/lib/libiomp5.so"}})},
       {}},
      {"the MPI library and what it brings",
       {omp("1111", {{"11..", "libmpi.so.40"}}), omp("1111", {{"11..", "libucp.so.0"}}),
        omp("1111", {{"11..", "/usr/lib/x86_64-linux-gnu/libopen-pal.so.40"}}),
        other("mpi", "", "1111", {{"..11", "libpmix.so.2"}, {"...1", "libfabric.so.1"}}),
        other("mpi", "", "1111", {{"..11", "libmpich.so.12"}, {"...1", "libpsm2.so.2"}})},
       {}},
      {"the launcher, an unseen call and the changes inside MPI_Init",
       {omp("1111", {{"11..", "launcher", "launcher"}}),
        omp("1111", {{"..11", "system call", "system call"}}),
        omp("1111", {{".1..", "libhwloc-user.so", "MPI_Init"}}),
        omp("1111", {{".1..", "libapp.so", "PMPI_Init_thread"}}), omp("1111", {{"..1.", ""}})},
       {}},
      {"a change to the set the thread had is none",
       {omp("11..", {{"11..", "libapp.so"}}), omp("11..", {{"1...", "libgomp.so.1"}, {"1...", "libapp.so"}})},
       {}},
      {"a library binds its pool at creation, a CPU each",
       {omp("1111", {}), other("other", "libopenblas.so.0", "1111", {{"..1.", "libopenblas.so.0"}}),
        other("other", "libopenblas.so.0", "1111", {{"...1", "libopenblas.so.0"}})},
       {"  h: rank 0 2 libopenblas.so.0 threads rebound by libopenblas.so.0: CPUs 0-3 to one CPU "
        "each of 2-3"}},
      {"OpenMP and other threads of every kind in one line, to sets that differ",
       {omp("1111", {{"11..", "app"}}), omp("1111", {{"..1.", "app"}}),
        other("mpi", "", "1111", {{"...1", "app"}}), other("main", "", "1111", {{"...1", "app"}}),
        other("other", "libio.so", "1111", {{"...1", "app"}}),
        other("other", "libio.so", "1111", {{"...1", "app"}})},
       {"  h: rank 0 threads 0-1, mpi thread, main thread and 2 libio.so threads rebound by app: "
        "CPUs 0-3 to sets within 0-3"}},
      {"the set before is the one the library found, after the runtime's",
       {omp("1111", {{"1...", "libgomp.so.1"}, {".1..", "libxsmm.so.1"}, {"..1.", "libxsmm.so.1"}})},
       {"  h: rank 0 thread 0 rebound by libxsmm.so.1: CPU 0 to 2"}},
      {"a thread whose start is unknown",
       {omp("", {{"1...", "libapp.so"}})},
       {"  h: rank 0 thread 0 rebound by libapp.so: to CPU 0"}},
      {"two libraries of one rank, each its own line in the order met",
       {omp("1111", {{"1...", "libb.so"}}), omp("1111", {{".1..", "liba.so"}}),
        omp("1111", {{"..1.", "libb.so"}})},
       {"  h: rank 0 threads 0,2 rebound by libb.so: CPUs 0-3 to one CPU each of 0,2",
        "  h: rank 0 thread 1 rebound by liba.so: CPUs 0-3 to 1"}},
  };
  for (const rebound_case &c : cases) {
    // All of a case's threads go to one rank on host h, which is why the expected lines start with
    // "h: rank 0".
    const report rep = make_run({{"h", c.threads}});
    EXPECT_EQ(note_lines(rep), c.lines) << c.what;
  }
}

// Ranks are numbered in the order listed while hosts are grouped by name, so rank 2 is reported
// before rank 1.
TEST(Rebound, RanksByHostEachWithItsLibraries) {
  // Ranks 0 and 2 on host a, 1 on b: a's notes first, ranks increasing.
  const report rep = make_run({
      {"a", {omp("11", {{"1.", "libx.so"}}), omp("11", {{"1.", "libx.so"}})}},
      {"b", {omp("11", {{".1", "liby.so"}})}},
      {"a", {omp("11", {}), other("other", "libz.so", "11", {{"1.", "libz.so"}})}},
  });
  const std::vector<std::string> want = {
      "  a: rank 0 threads 0-1 rebound by libx.so: CPUs 0-1 to 0",
      "  a: rank 2 libz.so thread rebound by libz.so: CPUs 0-1 to 0",
      "  b: rank 1 thread 0 rebound by liby.so: CPUs 0-1 to 1",
  };
  EXPECT_EQ(note_lines(rep), want);
  const std::vector<rebound_note> notes = find_rebound(rep);
  ASSERT_EQ(notes.size(), 3u);
  // The index counts among the other threads alone, so it is 0 here although the rank also has an
  // OpenMP thread; the shift past the OpenMP threads belongs to the JSON.
  EXPECT_EQ(notes[1].other_threads, std::vector<int>{0});
  EXPECT_TRUE(notes[1].thread_numbers.empty());
  // The note holds the host's index in the report: b is the second host, though its rank is the
  // second of three.
  EXPECT_EQ(notes[2].host, 1);
}

// Two teams at once, each with its threads 0 and 1: the note names them
// by team (the numbers repeat), the JSON gives each number's team beside
// it; a note of one team has no teams.
TEST(Rebound, SeveralTeamsNamedByTeam) {
  // Rank 0's fourth OpenMP thread has no change, so team 1 must appear with thread 0 alone. Rank 1
  // is given no teams and serves as the plain case beside it.
  report rep = make_run({
      {"h",
       {omp("1111", {{"1...", "libxsmm.so.1"}}), omp("1111", {{".1..", "libxsmm.so.1"}}),
        omp("1111", {{"..1.", "libxsmm.so.1"}}), omp("1111", {}),
        other("main", "", "1111", {{"...1", "libxsmm.so.1"}})}},
      {"h", {omp("1111", {{"1...", "libxsmm.so.1"}}), omp("1111", {{".1..", "libxsmm.so.1"}})}},
  });
  // Listed by team and number; the team 1 thread 0 that moved is rank 0's
  // third thread.
  set_teams(rep, 0, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  EXPECT_EQ(note_lines(rep),
            (std::vector<std::string>{
                "  h: rank 0 team 0 threads 0-1, team 1 thread 0 and main thread rebound by "
                "libxsmm.so.1: CPUs 0-3 to one CPU each of 0-3",
                "  h: rank 1 threads 0-1 rebound by libxsmm.so.1: CPUs 0-3 to one CPU each of 0-1"}));
  const std::vector<rebound_note> notes = find_rebound(rep);
  ASSERT_EQ(notes.size(), 2u);
  // The main thread is other thread 0 and comes after four OpenMP threads, hence 4 in
  // other_threads. Its move to CPU 3 completes cpus_after, as the OpenMP threads went to 0, 1 and
  // 2.
  EXPECT_EQ(rebound_json(rep, notes[0]).dump(),
            R"({"kind":"rebound","host":"h","rank":0,"library":"libxsmm.so.1",)"
            R"("thread_numbers":[0,1,0],"thread_teams":[0,0,1],"other_threads":[4],)"
            R"("cpus_before":[0,1,2,3],"cpus_after":[0,1,2,3]})");
  // The key is left out altogether rather than given as an empty list.
  EXPECT_FALSE(rebound_json(rep, notes[1]).contains("thread_teams"));
}

TEST(Rebound, NotesFollowTheProblemsAndAreNotCounted) {
  // Rank 0's two OpenMP threads stacked on CPU 0 by a library: one
  // problem (crowded) and one note. Its MPI thread on CPU 0 beside them is
  // no part of the check.
  run_thread_spec progress = other("mpi", "", "11", {});
  const report rep = make_run({{"h", {omp("11", {{"1.", "libx.so"}}), omp("11", {{"1.", "libx.so"}}), progress}}});
  const std::vector<problem> found = find_problems(rep);
  // One problem although three threads have CPU 0 in their sets: the expected line counts 2
  // threads, without the MPI one.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(check_lines(rep, found, find_rebound(rep)),
            (std::vector<std::string>{"Binding check: 1 problem found",
                                      "  h: rank 0 runs 2 threads on 1 CPU (0)",
                                      "  h: rank 0 threads 0-1 rebound by libx.so: CPUs 0-1 to 0"}));

  // Rebound to CPUs of their own: a note and no problem.
  const report own = make_run({{"h", {omp("11", {{"1.", "libx.so"}}), omp("11", {{".1", "libx.so"}}), progress}}});
  // The MPI thread may still run on both CPUs, which must not turn two well separated OpenMP
  // threads into a problem.
  EXPECT_TRUE(find_problems(own).empty());
  EXPECT_EQ(check_lines(own, find_problems(own), find_rebound(own)),
            (std::vector<std::string>{"Binding check: no problems found",
                                      "  h: rank 0 threads 0-1 rebound by libx.so: CPUs 0-1 to "
                                      "one CPU each of 0-1"}));
}

TEST(Rebound, AtMostTenNotesAHostTheRestCounted) {
  std::vector<run_rank_shape> ranks;
  // All twelve ranks on h end on CPU 0, and each gives a note of its own, as notes are not merged
  // across ranks.
  for (int r = 0; r < 12; ++r) ranks.push_back({"h", {omp("11", {{"1.", "libx.so"}})}});
  ranks.push_back({"g", {omp("11", {{"1.", "libx.so"}})}});
  const report rep = make_run(ranks);
  // The empty problem list is passed on purpose: the header follows the list given, so the lines
  // are about notes alone. The 13 lines are the header, ten notes for h, the count of the other
  // two, and g's note.
  const std::vector<std::string> lines = check_lines(rep, {}, find_rebound(rep));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Binding check: no problems found");
  EXPECT_EQ(lines[10], "  h: rank 9 thread 0 rebound by libx.so: CPUs 0-1 to 0");
  EXPECT_EQ(lines[11], "  h: 2 more notes");
  // The limit starts afresh for the next host, so g's single note is still printed after h ran
  // over.
  EXPECT_EQ(lines[12], "  g: rank 12 thread 0 rebound by libx.so: CPUs 0-1 to 0");
}

TEST(Rebound, NoneInPinscopesOwnRuns) {
  report rep = make_report("", {"h", "h"});
  for (int r = 0; r < 2; ++r) {
    rank_record results;
    // No history is set on these threads, and find_rebound has nothing to replay without it.
    results.threads.push_back({0, 0, 1, cpuset_from_mask("1.")});
    results.nthreads = 1;
    add_rank(rep, r, std::move(results));
  }
  EXPECT_TRUE(find_rebound(rep).empty());
}
