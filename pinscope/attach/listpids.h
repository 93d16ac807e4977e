// Slurm's "scontrol listpids JOBID" on a node, and the step's ranks it
// names; the step's cgroup where scontrol cannot list them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// One row of the listing: a process of the job's step on this node.
struct listed_pid {
  pid_t pid = 0;
  std::string step;   // "0", "batch", "extern", ...
  int local_id = -1;  // -1 for "-": a process the task started
  int global_id = -1; // the rank; -1 for "-"
};

// The rows of a listing's text (its title row and any row that is not
// "PID JOBID STEP LOCAL GLOBAL" with a number for PID are passed over).
std::vector<listed_pid> parse_listpids(const std::string &text);

// The ranks of one step: the rows with a global id, of step where it is not
// empty, else of the lowest numbered step with global ids other than
// own_step (this program's own step; batch and extern never count). In
// global id order; the step chosen in chosen_step.
struct step_ranks {
  std::string step;
  std::vector<listed_pid> ranks;
  std::vector<std::string> other_steps;  // the other steps with ranks, left out
};
step_ranks ranks_of_step(const std::vector<listed_pid> &rows, const std::string &step,
                         const std::string &own_step);

// The processes of a step's cgroup (cgroup.procs of the first folder named
// step_STEP below a folder job_JOB found under cgroup_root, by a search at
// most six levels deep), ascending; empty where there is none.
std::vector<pid_t> cgroup_step_pids(const std::string &cgroup_root, const std::string &job,
                                    const std::string &step);
