// What the parent reads of its program from outside, and of the host.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "records.h"

// Each thread tids[i] of process pid as read now: its CPU set by
// read_affinity of its id (as wide as pinscope's own reading), its last CPU (parse_thread_stat; -1 where
// none) and its name from /proc/PID/task/TID; a thread gone meanwhile has no set.
std::vector<outside_thread> read_threads(pid_t pid, const std::vector<int> &tids);

// The CPUs this process may run on, ascending.
std::vector<int> own_cpus();

// The "env" part of a record: the OpenMP placement variables and the GPU
// runtimes' variables of process pid (its environ file: what it started
// with, though a run.sh between set them; where that cannot be read, this
// process's own, which its program inherited, with a line on standard
// error saying so) and its memory nodes (its status file).
nlohmann::json read_env(pid_t pid);

// Whether pid lives on and is not on its way out (its /proc/PID/stat: not
// a zombie, PF_EXITING not set); false when it cannot be read.
bool lives_on(pid_t pid);

// Whether pid is a descendant of ancestor, by the parents in
// /proc/PID/stat (false when it has gone).
bool descends_from(pid_t pid, pid_t ancestor);

// Whether pid is Slurm's step daemon (its comm), which signals every
// process of its step.
bool is_step_daemon(pid_t pid);

// Whether this process's group is its terminal's foreground group
// (/proc/self/stat's tpgid): the terminal's keys and its job control go to
// that group.
bool in_terminal_foreground();
