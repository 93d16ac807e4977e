// Reading this process's environment: how the job was started (and this
// process's rank and the job's size by its launcher), and the GPU
// runtimes' visible-device variables.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "gpuenv.h"
#include "report.h"

// How the job was started, from this process's environment:
// SLURM_STEP_NUM_TASKS, OMPI_COMM_WORLD_SIZE and PMI_SIZE as they are, and
// whether any of PMI_RANK, PMI_SIZE, PMIX_RANK or OMPI_COMM_WORLD_SIZE is set,
// and the variables launcher_of tells the launcher by.
launch_record read_launch();

// The same from the variables lookup gives (null for one not set): another
// process's environment.
launch_record launch_of(const std::function<const char *(const char *name)> &lookup);

// The rank the launcher gave this process: the first of
// OMPI_COMM_WORLD_RANK, PMI_RANK and SLURM_PROCID that is set and a
// number; 0 when none is.
int launcher_rank();

// The job's size as the launcher tells it (OMPI_COMM_WORLD_SIZE, PMI_SIZE,
// SLURM_NTASKS, the first set and a number); 1 when none is.
int launcher_size();

// The GPU variables of this process's environment.
gpu_env read_gpu_env();

// The environment of a process as its environ file holds it.
struct process_environ {
  std::optional<std::map<std::string, std::string>> vars;  // by name; none when not read
  std::string error;  // why it was not read (strerror's text), when not
};

// The variables of an environ file's text: NAME=VALUE entries, each ended
// by a NUL (the last one may lack it); an entry without "=" is left out,
// and of a name given twice the first counts, as getenv finds it.
std::map<std::string, std::string> environ_vars(const std::string &text);

// The environment process pid started with, from proc/PID/environ (proc
// "/proc" on a live system): readable for a process of the same user; a
// process gone, or another user's, gives none with why.
process_environ read_process_environ(pid_t pid, const std::string &proc = "/proc");
