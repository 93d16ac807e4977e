/*
 * Checks the listing parser, the choice of a step's ranks and the cgroup search on fixed input, so
 * no Slurm is needed. Two tests share one listing text: it is parsed to rows, and the rows go
 * through ranks_of_step with different step and own-step arguments. The cgroup test builds a
 * folder tree of its own and reads it back by job and step.
 */
#include "listpids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testfiles.h"

namespace {

// Keeps the order of s.ranks, so comparing the result checks the order by global id as well as the
// members.
std::vector<std::pair<int, int>> pid_ids(const step_ranks &s) {
  std::vector<std::pair<int, int>> out;
  for (const listed_pid &r : s.ranks) out.emplace_back(r.pid, r.global_id);
  return out;
}

// A node's listing: the batch script, the extern step, step 0's two tasks
// (one with a child of its own) and step 1 (this attach's own step).
const char *const listing = "PID      JOBID    STEPID   LOCALID GLOBALID\n"
                            "4001     12       batch    0       0\n"
                            "4002     12       extern   -       -\n"
                            "4011     12       0        1       3\n"
                            "4010     12       0        0       2\n"
                            "4012     12       0        -       -\n"
                            "4020     12       12.1     0       0\n"
                            "slurmstepd: error: something\n";

}  // namespace

TEST(listpids, parses_the_rows_and_passes_over_the_rest) {
  const std::vector<listed_pid> rows = parse_listpids(listing);
  // Eight lines give six rows: the title and the slurmstepd line have no number for PID.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1].step, "extern");
  EXPECT_EQ(rows[1].local_id, -1);
  EXPECT_EQ(rows[2].global_id, 3);
  EXPECT_EQ(rows[5].step, "1");  // JOB.STEP as some versions write it
  EXPECT_TRUE(parse_listpids("").empty());
}

TEST(listpids, picks_the_ranks_of_a_step) {
  struct case_t {
    const char *what, *step, *own;
    std::vector<std::pair<int, int>> ranks;
    std::string chosen;
    std::size_t others;
  };
  // The listing has 4011 (rank 3) before 4010 (rank 2), so the expected pairs also show the
  // sorting. 4012 has no global id and is in no result. With own step "9", step 1 is no longer
  // excluded and counts as the one other step; with a step asked for, no others are expected even
  // though step 0 has ranks.
  const std::vector<case_t> cases = {
      {"the MPI step, not batch nor its own", "", "1", {{4010, 2}, {4011, 3}}, "0", 0},
      {"a step asked for", "1", "", {{4020, 0}}, "1", 0},
      {"several MPI steps: the lowest", "", "9", {{4010, 2}, {4011, 3}}, "0", 1},
      {"a step with no ranks here", "5", "1", {}, "5", 0},
  };
  const std::vector<listed_pid> rows = parse_listpids(listing);
  for (const case_t &c : cases) {
    const step_ranks s = ranks_of_step(rows, c.step, c.own);
    EXPECT_EQ(pid_ids(s), c.ranks) << c.what;
    EXPECT_EQ(s.step, c.chosen) << c.what;
    EXPECT_EQ(s.other_steps.size(), c.others) << c.what;
  }
}

TEST(listpids, reads_a_steps_cgroup_below_its_job) {
  scratch s;
  s.folder("system.slice");
  s.folder("system.slice/slurmstepd.scope");
  s.folder("system.slice/slurmstepd.scope/job_12");
  s.folder("system.slice/slurmstepd.scope/job_12/step_0");
  s.folder("system.slice/slurmstepd.scope/job_12/step_0/user");
  s.folder("system.slice/slurmstepd.scope/job_12/step_0/user/task_0");
  s.folder("system.slice/slurmstepd.scope/job_12/step_batch");
  s.file("system.slice/slurmstepd.scope/job_12/step_0/cgroup.procs", 0644, "77\n");
  s.file("system.slice/slurmstepd.scope/job_12/step_0/user/task_0/cgroup.procs", 0644, "91\n90\n");
  s.file("system.slice/slurmstepd.scope/job_12/step_batch/cgroup.procs", 0644, "50\n");
  // 77 is in the step's own folder and 91 and 90 two levels below it, so the search must gather
  // subfolders and sort the whole. 50 belongs to step_batch and stays out.
  EXPECT_EQ(cgroup_step_pids(s.dir, "12", "0"), (std::vector<pid_t>{77, 90, 91}));
  EXPECT_TRUE(cgroup_step_pids(s.dir, "13", "0").empty());
  EXPECT_TRUE(cgroup_step_pids(s.dir, "12", "3").empty());
}
