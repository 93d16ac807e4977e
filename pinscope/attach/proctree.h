// The processes of a node as pinscope-attach reads them from a proc folder
// ("/proc", or a test's own tree), and the ranks among a launcher's
// descendants.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// One process of the node.
struct proc_entry {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string comm;                 // its name (stat field 2)
  unsigned long long start = 0;     // stat field 22: its start in clock ticks
  // Its environment (environ); none where it could not be read, with why.
  std::optional<std::map<std::string, std::string>> env;
  std::string env_error;
};

// Every process of proc (its numbered folders with a readable stat),
// ascending by pid; a process gone meanwhile is left out.
std::vector<proc_entry> read_proc_tree(const std::string &proc);

// The entry of pid in tree; null where it is not there.
const proc_entry *find_proc(const std::vector<proc_entry> &tree, pid_t pid);

// Whether a process name is a launcher's own process: an MPI launcher or
// its daemons (mpirun, mpiexec, mpiexec.hydra, hydra_pmi_proxy, orterun,
// orted, prterun, prted, prte), Slurm's (srun, slurmstepd), a shell of a
// batch script (sh, bash, dash, zsh, ksh) or pinscope-run.
bool is_launcher_name(const std::string &comm);

// A rank found under a launcher.
struct found_rank {
  pid_t pid = 0;
  int rank = 0;           // its rank in its job
  std::string job;        // the job it belongs to ("" where its launcher names none)
};

// What find_ranks found.
struct rank_finding {
  std::vector<found_rank> ranks;  // by rank
  // true: the ranks are known by their environment; false: no descendant's
  // environment could be read, and they are the descendants that are not a
  // launcher's own process, numbered by start order.
  bool by_environment = true;
  std::string env_error;          // why no environment could be read, when not
  std::vector<std::string> notes; // what was left out (ranks of other jobs)
  // Why there are no ranks, as the line's end after "process PID": empty
  // where ranks were found.
  std::string error;
};

// The ranks among the descendants of launcher in tree: the processes whose
// environment holds OMPI_COMM_WORLD_RANK, PMI_RANK or PMIX_RANK (the first
// that is a number), of the job the first of PMIX_NAMESPACE,
// OMPI_MCA_ess_base_jobid and PMI_KVSNAME names; of a rank held by several
// processes (a wrapper and its program) the latest started that is no
// launcher's own. Where several jobs are found, the job of the earliest
// started rank, the others said in notes. Where no descendant's
// environment can be read, every descendant that is not a launcher's own
// process, by start order. A launcher that is not in tree, or has no such
// descendant, gives an error.
rank_finding find_ranks(const std::vector<proc_entry> &tree, pid_t launcher);
