/*
 * Finds the processes of a Slurm job's step on this node in two ways. parse_listpids turns a text
 * table into rows, from which ranks_of_step picks one step's ranks in rank order. cgroup_step_pids
 * reads the cgroup tree instead and gives bare process ids, with no rank numbers. Input that is
 * missing or can't be read leads to fewer or no results, not to an error.
 */
#include "listpids.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// A whole number of text; -1 where it is none ("-").
int id_of(const std::string &text) {
  if (text.empty()) return -1;
  char *end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  // For "-" strtol converts nothing and leaves end on the dash, hence -1. The upper bound keeps
  // the cast to int exact.
  return *end == '\0' && n >= 0 && n < 1 << 30 ? static_cast<int>(n) : -1;
}

// The folder under root named name, searched depth first up to depth levels.
std::string find_folder(const std::string &root, const std::string &name, int depth) {
  // Names directly under root are still compared at depth 0, so a depth of 6 reaches folders seven
  // levels down.
  if (depth < 0) return {};
  DIR *dir = opendir(root.c_str());
  if (!dir) return {};
  std::vector<std::string> subs;
  // Symbolic links aren't DT_DIR, so the search can't run in circles through them.
  while (const dirent *d = readdir(dir))
    if (d->d_type == DT_DIR && d->d_name[0] != '.') subs.push_back(d->d_name);
  closedir(dir);
  // readdir promises no order; sorting makes the search go the same way each time.
  std::sort(subs.begin(), subs.end());
  // Compares all names at this level before going into any, so a direct child wins over a deeper
  // match.
  for (const std::string &s : subs)
    if (s == name) return root + "/" + s;
  for (const std::string &s : subs) {
    std::string found = find_folder(root + "/" + s, name, depth - 1);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace

std::vector<listed_pid> parse_listpids(const std::string &text) {
  std::vector<listed_pid> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string pid, job, step, local, global, extra;
    // Exactly five fields make a row. A heading of five words passes here but falls out below, as
    // its first word is no number.
    if (!(fields >> pid >> job >> step >> local >> global) || (fields >> extra)) continue;
    const int p = id_of(pid);
    if (p <= 0) continue;
    // Some versions write the step as JOB.STEP.
    if (const std::size_t dot = step.rfind('.'); dot != std::string::npos) step = step.substr(dot + 1);
    rows.push_back({p, step, id_of(local), id_of(global)});
  }
  return rows;
}

step_ranks ranks_of_step(const std::vector<listed_pid> &rows, const std::string &step,
                         const std::string &own_step) {
  step_ranks out;
  // Holds numbers, not text, so that step 9 sorts before step 10. Steps with a name, such as
  // batch, give -1 and stay out, as does the caller's own step.
  std::set<int> numbered;
  for (const listed_pid &r : rows)
    if (r.global_id >= 0 && id_of(r.step) >= 0 && r.step != own_step) numbered.insert(id_of(r.step));
  // A step asked for by name is taken as it is, even if no row has it; ranks is then empty.
  if (!step.empty()) {
    out.step = step;
  } else if (!numbered.empty()) {
    // The lowest step wins: with steps 0 and 2, step is 0 and other_steps holds 2.
    out.step = std::to_string(*numbered.begin());
    for (int s : numbered)
      if (std::to_string(s) != out.step) out.other_steps.push_back(std::to_string(s));
  }
  for (const listed_pid &r : rows)
    if (r.step == out.step && r.global_id >= 0 && !out.step.empty()) out.ranks.push_back(r);
  // Stable, so rows with equal global ids keep the order of the table.
  std::stable_sort(out.ranks.begin(), out.ranks.end(),
                   [](const listed_pid &a, const listed_pid &b) { return a.global_id < b.global_id; });
  return out;
}

std::vector<pid_t> cgroup_step_pids(const std::string &cgroup_root, const std::string &job,
                                    const std::string &step) {
  std::vector<pid_t> pids;
  const std::string job_folder = find_folder(cgroup_root, "job_" + job, 6);
  if (job_folder.empty()) return pids;
  const std::string step_folder = find_folder(job_folder, "step_" + step, 3);
  if (step_folder.empty()) return pids;
  // Under cgroup v2 the step's tasks lie in folders below it (user/task_N).
  std::vector<std::string> folders{step_folder};
  // folders grows while it is walked, so the loop goes by index; push_back could invalidate an
  // iterator. The walk stops after 4096 folders.
  for (std::size_t i = 0; i < folders.size() && i < 4096; ++i) {
    std::ifstream procs(folders[i] + "/cgroup.procs");
    for (long pid; procs >> pid;)
      if (pid > 0) pids.push_back(static_cast<pid_t>(pid));
    if (DIR *dir = opendir(folders[i].c_str())) {
      while (const dirent *d = readdir(dir))
        if (d->d_type == DT_DIR && d->d_name[0] != '.') folders.push_back(folders[i] + "/" + d->d_name);
      closedir(dir);
    }
  }
  // A process that moves between folders during the walk can be read twice, and unique drops only
  // neighbours, so the sort comes first.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}
