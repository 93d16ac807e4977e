/*
 * Takes a snapshot of the processes in a proc folder and picks the ranks below one launcher out of
 * it. read_proc_tree turns each numbered folder into an entry and sorts by pid, an order
 * find_proc's binary search depends on. find_ranks then works on that vector alone and opens no
 * file: it collects the launcher's descendants by start, reads rank and job from their
 * environments, and goes by process names and start order only where no environment could be read.
 * Failures are returned as text for the caller to print.
 */
#include "proctree.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "envread.h"

namespace {

// A file that cannot be opened gives empty text, which parse_stat refuses; that is how a process
// gone since readdir drops out.
std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stat text's pid, name, parent and start; none where it lacks them.
std::optional<proc_entry> parse_stat(const std::string &stat) {
  // A name may hold spaces and parentheses itself, so it ends at the last ')': "10 (my (odd) name)
  // S 1" gives "my (odd) name".
  const std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  proc_entry e;
  e.pid = static_cast<pid_t>(std::atoi(stat.c_str()));
  e.comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;  // from field 3 on
  while (rest >> field && fields.size() < 20) fields.push_back(field);
  // fields[i] is stat field i + 3, so the parent (field 4) is fields[1] and the start (field 22)
  // is fields[19]; 20 entries are the fewest that reach it.
  if (fields.size() < 20 || e.pid <= 0) return std::nullopt;
  e.ppid = static_cast<pid_t>(std::atoi(fields[1].c_str()));
  e.start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return e;
}

// The first of names set in env as a whole number; -1 where none is.
int number_var(const std::map<std::string, std::string> &env, std::initializer_list<const char *> names) {
  // A name that is unset, empty or no plain number does not end the search; the next one is tried.
  for (const char *name : names) {
    const auto at = env.find(name);
    if (at == env.end() || at->second.empty()) continue;
    char *end = nullptr;
    const long n = std::strtol(at->second.c_str(), &end, 10);
    // The whole text must be digits as far as strtol reads them, so "3x" is passed over, and so is
    // "-1". The upper bound (16777216) also refuses strtol's overflow value and keeps the cast to
    // int exact.
    if (*end == '\0' && n >= 0 && n < 1 << 24) return static_cast<int>(n);
  }
  return -1;
}

std::string text_var(const std::map<std::string, std::string> &env, std::initializer_list<const char *> names) {
  for (const char *name : names) {
    const auto at = env.find(name);
    if (at != env.end() && !at->second.empty()) return at->second;
  }
  return {};
}

// The descendants of root in tree, by start (then pid).
std::vector<const proc_entry *> descendants(const std::vector<proc_entry> &tree, pid_t root) {
  // root is in the set so that its children match, and is taken out again when the result is
  // built.
  std::set<pid_t> inside{root};
  std::vector<const proc_entry *> out;
  // Parents start before their children: passes by start order find them all.
  std::vector<const proc_entry *> by_start;
  for (const proc_entry &e : tree) by_start.push_back(&e);
  // Equal starts keep the order of tree, which is by pid when it comes from read_proc_tree.
  std::stable_sort(by_start.begin(), by_start.end(),
                   [](const proc_entry *a, const proc_entry *b) { return a->start < b->start; });
  // Repeats until a pass adds nothing. A child started in the same tick as its parent but with a
  // lower pid stands before it and is only found on the next pass. Each pid is added once, so the
  // loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    for (const proc_entry *e : by_start)
      if (!inside.count(e->pid) && inside.count(e->ppid)) {
        inside.insert(e->pid);
        grew = true;
      }
  }
  // Built in a pass of its own to give start order and not the order of finding. The pointers lead
  // into tree, which must outlive them.
  for (const proc_entry *e : by_start)
    if (e->pid != root && inside.count(e->pid)) out.push_back(e);
  return out;
}

}  // namespace

std::vector<proc_entry> read_proc_tree(const std::string &proc) {
  std::vector<proc_entry> tree;
  DIR *dir = opendir(proc.c_str());
  if (!dir) return tree;
  while (const dirent *d = readdir(dir)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    const std::string folder = proc + "/" + d->d_name;
    std::optional<proc_entry> e = parse_stat(file_text(folder + "/stat"));
    if (!e) continue;
    // An unreadable environment does not drop the entry: it is still needed as a link between the
    // launcher and processes further down.
    process_environ env = read_process_environ(e->pid, proc);
    e->env = std::move(env.vars);
    e->env_error = env.error;
    tree.push_back(std::move(*e));
  }
  closedir(dir);
  // find_proc searches by halves and needs this order.
  std::sort(tree.begin(), tree.end(), [](const proc_entry &a, const proc_entry &b) { return a.pid < b.pid; });
  return tree;
}

const proc_entry *find_proc(const std::vector<proc_entry> &tree, pid_t pid) {
  const auto at = std::lower_bound(tree.begin(), tree.end(), pid,
                                   [](const proc_entry &e, pid_t p) { return e.pid < p; });
  return at != tree.end() && at->pid == pid ? &*at : nullptr;
}

bool is_launcher_name(const std::string &comm) {
  // Names are compared whole. Linux cuts a process name to 15 characters, exactly the length of
  // hydra_pmi_proxy, so a longer name added here must be cut the same way to match.
  static const char *const names[] = {"mpirun",  "mpiexec", "mpiexec.hydra", "hydra_pmi_proxy", "orterun",
                                      "orted",   "prterun", "prted",         "prte",            "srun",
                                      "slurmstepd", "sh",   "bash",          "dash",            "zsh",
                                      "ksh",     "pinscope-run"};
  return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return comm == n; });
}

rank_finding find_ranks(const std::vector<proc_entry> &tree, pid_t launcher) {
  rank_finding found;
  const proc_entry *root = find_proc(tree, launcher);
  if (!root) {
    found.error = "does not exist";
    return found;
  }
  const std::vector<const proc_entry *> below = descendants(tree, launcher);
  // (job, rank) -> the process that holds it.
  std::map<std::pair<std::string, int>, const proc_entry *> held;
  // The earliest start among each job's ranks, which decides between jobs below.
  std::map<std::string, unsigned long long> job_start;
  bool any_env = false;
  // The processes that are no launcher's own first; a launcher's only
  // where no other holds a rank.
  for (const bool launchers : {false, true}) {
    // A launcher's process can carry a rank variable too, such as a proxy with PMI_RANK=7; it is
    // considered only if the first round found nothing.
    if (!held.empty()) break;
    for (const proc_entry *e : below) {
      if (!e->env) {
        // The first reason is kept for the caller's note; the process itself cannot be told to be
        // a rank.
        if (found.env_error.empty()) found.env_error = e->env_error;
        continue;
      }
      any_env = true;
      if (is_launcher_name(e->comm) != launchers) continue;
      const int rank = number_var(*e->env, {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "PMIX_RANK"});
      if (rank < 0) continue;
      const std::string job = text_var(*e->env, {"PMIX_NAMESPACE", "OMPI_MCA_ess_base_jobid", "PMI_KVSNAME"});
      // Of a wrapper's program and what it starts, the first started.
      held.emplace(std::make_pair(job, rank), e);
      auto js = job_start.find(job);
      if (js == job_start.end() || e->start < js->second) job_start[job] = e->start;
    }
  }
  if (!held.empty()) {
    std::string job;
    // Starts at the largest value so that a real start is below it. With equal starts the job
    // whose name sorts first wins, as the map is walked in order and the comparison is strict.
    unsigned long long first = ~0ULL;
    for (const auto &[j, s] : job_start)
      if (s < first) first = s, job = j;
    // held is ordered by job, then rank, so one job's ranks come out ascending.
    for (const auto &[key, e] : held)
      if (key.first == job) found.ranks.push_back({e->pid, key.second, key.first});
    for (const auto &[j, s] : job_start)
      if (j != job) found.notes.push_back("the ranks of job " + (j.empty() ? std::string("(unnamed)") : j) +
                                          " are left out: one job is attached to at a time");
    return found;
  }
  // One readable environment is enough to rule this out: if it names no rank, the result is an
  // error and not a guess from the names.
  if (!any_env && !below.empty()) {
    found.by_environment = false;
    // Counts only the processes taken, so the ranks run from 0 without gaps.
    int n = 0;
    for (const proc_entry *e : below)
      if (!is_launcher_name(e->comm)) found.ranks.push_back({e->pid, n++, ""});
    if (!found.ranks.empty()) return found;
  }
  found.error = "(" + root->comm + ") is no launcher: none of its descendants is a rank";
  return found;
}
