/*
 * Reads processes from outside through /proc and the affinity call, keeping nothing between calls.
 * A process may end at any moment, so a failed read is an ordinary answer here: an empty text, a
 * missing set, -1 or false. The questions about a process's state, parent and terminal share
 * stat_fields, and each picks its fields by position from the text it returns.
 */
#include "liveread.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "affinity.h"
#include "envread.h"
#include "gpuenv.h"
#include "memread.h"
#include "threadstat.h"
#include "topology.h"

namespace {

// A file that cannot be opened gives an empty text, the same as an empty file.
std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A variable that is not set becomes JSON null, one set to nothing an empty string.
nlohmann::json env_text(const std::function<const char *(const char *)> &variable, const char *name) {
  const char *value = variable(name);
  return value ? nlohmann::json(value) : nlohmann::json();
}

std::vector<int> members(const cpubits &bits) {
  std::vector<int> cpus;
  for (int c = 0; c < max_cpus; ++c)
    if (bits.test(c)) cpus.push_back(c);
  return cpus;
}

// What /proc/PID/stat says after the process's name (from its state on);
// empty when it cannot be read.
std::string stat_fields(pid_t pid) {
  std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return {};
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // The name may itself hold spaces and parentheses, so the last one closes it: "7 (a) b) S 1"
  // leaves " S 1".
  const char *close = std::strrchr(buf, ')');
  return close ? std::string(close + 1) : std::string();
}

// The parent of pid, from /proc/PID/stat; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  int ppid = 0;
  return std::sscanf(stat_fields(pid).c_str(), " %*c %d", &ppid) == 1 ? ppid : 0;
}

}  // namespace

std::vector<outside_thread> read_threads(pid_t pid, const std::vector<int> &tids) {
  std::vector<outside_thread> out;
  // A thread that has gone still gets its entry, so the result keeps the order and length of tids.
  for (int tid : tids) {
    outside_thread t;
    t.tid = tid;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    if (const std::optional<cpubits> set = read_affinity(tid)) t.cpus = members(*set);
    const std::optional<thread_stat> st = parse_thread_stat(file_text(dir + "/stat"));
    t.last_cpu = st ? st->cpu : -1;
    t.name = file_text(dir + "/comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<int> own_cpus() { return members(query_affinity(0)); }

nlohmann::json read_env(pid_t pid) {
  const process_environ started = read_process_environ(pid);
  std::function<const char *(const char *)> variable = [](const char *name) { return std::getenv(name); };
  if (started.vars) {
    // The lookup points into started, which must live as long as variable is called. A name
    // missing there stays missing: it is not looked up in this process's own environment.
    variable = [&vars = *started.vars](const char *name) -> const char * {
      const auto at = vars.find(name);
      return at == vars.end() ? nullptr : at->second.c_str();
    };
  } else {
    std::fprintf(stderr,
                 "pinscope-run: the environment of process %d cannot be read (%s): the report shows "
                 "pinscope-run's own variables\n",
                 static_cast<int>(pid), started.error.c_str());
  }
  return {{"omp_num_threads", env_text(variable, "OMP_NUM_THREADS")},
          {"omp_places", env_text(variable, "OMP_PLACES")},
          {"omp_proc_bind", env_text(variable, "OMP_PROC_BIND")},
          {"gpu_variables", gpu_env_to_wire(gpu_env_of(variable))},
          {"mems_allowed", read_mems_allowed("/proc/" + std::to_string(pid) + "/status")}};
}

bool lives_on(pid_t pid) {
  char state = 0;
  unsigned flags = 0;
  constexpr unsigned exiting = 0x4;  // the kernel's PF_EXITING
  // Five numbers lie between the state and the flags. " S 1 7 7 0 -1 4194560" gives S and
  // 0x400100, whose bit 0x4 is clear: it lives on. An empty text fills neither, which gives false.
  return std::sscanf(stat_fields(pid).c_str(), " %c %*d %*d %*d %*d %*d %u", &state, &flags) == 2 &&
         state != 'Z' && state != 'X' && !(flags & exiting);
}

bool descends_from(pid_t pid, pid_t ancestor) {
  // The parent is taken before the comparison, so a process does not count as its own descendant.
  // An unreadable parent reads as 0 and ends the walk; the 64 hops bound it while processes come
  // and go.
  for (int hops = 0; pid > 1 && hops < 64; ++hops) {
    pid = parent_of(pid);
    if (pid == ancestor) return true;
  }
  return false;
}

bool is_step_daemon(pid_t pid) {
  std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
  if (!f) return false;
  char name[32] = {};
  const bool got = std::fgets(name, sizeof name, f) != nullptr;
  std::fclose(f);
  // fgets keeps the line's end, so the newline belongs to the comparison and a longer name does
  // not match.
  return got && std::strcmp(name, "slurmstepd\n") == 0;
}

bool in_terminal_foreground() {
  int pgrp = 0, tpgid = 0;
  // Without a terminal tpgid is -1, which the test for a positive number turns away.
  return std::sscanf(stat_fields(getpid()).c_str(), " %*c %*d %d %*d %*d %d", &pgrp, &tpgid) == 2 && tpgid > 0 &&
         tpgid == pgrp;
}
