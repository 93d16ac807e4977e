// How to mend each problem of the check, in the words of the launcher that
// started the job: the line under the problem and its JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "report.h"

// A value that differs by rank (a GPU each).
struct rank_value {
  int rank = -1;
  std::string value;
};

// The hint for one problem.
struct fix_hint {
  std::string text;  // the line's text after "fix: "
  // The job's launcher options in place of its mapping and binding options
  // (empty: keep them), each a word.
  std::vector<std::string> launcher_options;
  // The launcher to start the job with instead of the one in use
  // ("openmpi", "hydra", "slurm"); empty: the one in use.
  std::string launcher;
  // Words put before the program on the launcher's command line (numactl
  // --localalloc); empty: none.
  std::vector<std::string> command;
  std::vector<std::pair<std::string, std::string>> environment;  // for every rank
  std::string per_rank_variable;     // the variable of per_rank; empty: none
  std::vector<rank_value> per_rank;  // ascending rank
  // The launcher's own way to give per_rank (srun's --gpu-bind=map_gpu:LIST);
  // empty where it has none.
  std::string per_rank_option;
};

// The hint of each problem of found (find_problems(rep)), in its order,
// for the launcher launcher_of(rep.launch) tells; none where no hint is
// right for what was detected (an unknown launcher leaves only the OpenMP
// and numactl hints). A hint never asks for more cores of a host than it
// holds (the host's allowed cores where its topology was read, else its
// CPUs): where its ranks need more it names fewer ranks per host and the
// hosts they take. The GPUs given to the ranks that a host's GPU problems
// of found name are planned once for the host, so that their hints agree.
std::vector<std::optional<fix_hint>> fixes_of(const report &rep, const std::vector<problem> &found);

// "    fix: TEXT"
std::string fix_line(const fix_hint &fix);

// {"text", "launcher_options", "launcher" (null: the one in use),
// "command", "environment" ({NAME: VALUE}), "per_rank" (null, or
// {"variable", "values": [{"rank", "value"}], "launcher_option" (null where
// the launcher has none)})}.
nlohmann::ordered_json fix_json(const fix_hint &fix);
