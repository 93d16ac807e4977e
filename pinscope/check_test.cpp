/*
 * Runs jobs described by small CPU masks through the binding check and compares the printed block,
 * or the problem list behind it, with the expected result. A test builds a report with make_job,
 * then either prints it through check_block or calls find_problems directly. In a mask the
 * character position is the CPU number and 1 marks a CPU the thread may use. Each rank_spec gives
 * a host and one mask per thread, and its place in the list is the rank number.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testio.h"
#include "testjob.h"

namespace {

// Gives the whole block as one string, so exact comparisons also cover the header's count, the
// indentation and the final newline.
std::string check_block(const report &rep) {
  return printed([&](std::FILE *out) { print_check(out, rep, options{}); });
}

}  // namespace

// A rank is crowded when its threads outnumber the CPUs of their masks taken together: three
// threads on 11.. are 3 against 2. Shared CPUs are grouped by the exact set of ranks holding them,
// so the staircase gives CPU 1 to ranks 0-1 and CPU 2 to ranks 1-2, two lines rather than one.
TEST(Check, NamesCrowdedRanksAndSharedCpus) {
  const std::string unbound = "111111111111111";
  const struct {
    const char *what;
    std::vector<rank_spec> ranks;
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
  };
  for (const auto &c : cases) EXPECT_EQ(check_block(make_job(c.ranks)), c.want) << c.what;
}

TEST(Check, AtMostTenLinesPerHost) {
  // Twelve crowded ranks on h (one CPU each), one on g: h shows ten and the
  // count of the rest; the header counts every problem.
  std::vector<rank_spec> ranks;
  for (int r = 0; r < 12; ++r) {
    // Both threads of rank r get only CPU r, so each rank is crowded while no CPU is shared, which
    // keeps it at one problem per rank.
    std::string mask(12, '.');
    mask[r] = '1';
    ranks.push_back({"h", {mask, mask}});
  }
  ranks.push_back({"g", {"1", "1"}});
  const std::string block = check_block(make_job(ranks));
  EXPECT_EQ(block.substr(0, block.find('\n')), "Binding check: 13 problems found");
  EXPECT_NE(block.find("  h: rank 9 runs 2 threads on 1 CPU (9)\n  h: 2 more problems\n"
                       "  g: rank 12 runs 2 threads on 1 CPU (0)\n"),
            std::string::npos)
      << block;
  // Rank 10 has the eleventh problem of h, so it appears only within the count of the rest.
  EXPECT_EQ(block.find("rank 10 "), std::string::npos);

  // Eleven problems leave one beyond the ten shown, which checks the singular wording.
  ranks.erase(ranks.begin() + 11);  // eleven on h
  EXPECT_NE(check_block(make_job(ranks)).find("  h: 1 more problem\n"), std::string::npos);
  EXPECT_EQ(find_problems(make_job(ranks)).size(), 12u);  // no limit on the list itself
}

// The line needs a task count that is a number throughout, so 4x is ignored, and it stays away
// when a launcher's variable is set or MPI sees all the tasks.
TEST(Check, LauncherNotJoined) {
  const std::string line =
      "  4 tasks were started but MPI sees 1 rank: the MPI library is not connected to the "
      "launcher (srun --mpi=list)\n";
  const struct {
    const char *what;
    std::optional<std::string> tasks;
    bool launcher;
    int nprocs;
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
    // Rank r gets CPU r alone; with the same mask for all, the four-rank case would report a
    // shared CPU.
    for (int r = 0; r < c.nprocs; ++r) ranks[r].masks = {std::string(r, '.') + "1"};
    const std::string block = check_block(make_job(ranks, {c.tasks, c.launcher}));
    if (c.reported)
      EXPECT_EQ(block, "Binding check: 1 problem found\n" + line) << c.what;
    else
      EXPECT_EQ(block, "Binding check: no problems found\n") << c.what;
  }
}

TEST(Check, JobLevelLineComesBeforeTheHosts) {
  const report rep = make_job({{"vm", {"1", "1"}}}, {std::string("4"), false});
  const std::vector<problem> found = find_problems(rep);
  // Stops the test here on a wrong size, since the lines below index both entries.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].kind, problem::launch);
  EXPECT_EQ(found[0].tasks, 4);
  EXPECT_EQ(problem_line(rep, found[1]), "  vm: rank 0 runs 2 threads on 1 CPU (0)");
}
