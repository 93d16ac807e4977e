/*
 * Turns environment variables into launch facts, a rank and size, and GPU settings. launch_of
 * works through a lookup function, so the same rules serve this process, through getenv, and any
 * other environment, such as one parsed by environ_vars from an environ file.
 */
#include "envread.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The first number of the variables that is set; fallback when none is.
int first_number(const char *const names[], int count, int fallback) {
  // Order in names is priority: a value that is empty, not wholly a number or out of range gives
  // way to the next name.
  for (int i = 0; i < count; ++i) {
    const char *v = std::getenv(names[i]);
    // An empty value has to be skipped here, because strtol would leave end on its NUL and it
    // would pass as 0.
    if (!v || !*v) continue;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // "5x" stops at the x and is refused. A number too large for long comes back as LONG_MAX,
    // which the upper bound refuses, so the cast to int can't overflow.
    if (*end == '\0' && n >= 0 && n < 1 << 30) return static_cast<int>(n);
  }
  return fallback;
}

}  // namespace

launch_record read_launch() { return launch_of(std::getenv); }

launch_record launch_of(const std::function<const char *(const char *name)> &lookup) {
  launch_record launch;
  if (const char *n = lookup("SLURM_STEP_NUM_TASKS")) launch.slurm_step_num_tasks = n;
  if (const char *n = lookup("OMPI_COMM_WORLD_SIZE")) launch.ompi_comm_world_size = n;
  if (const char *n = lookup("PMI_SIZE")) launch.pmi_size = n;
  for (const char *name : {"PMI_RANK", "PMI_SIZE", "PMIX_RANK", "OMPI_COMM_WORLD_SIZE"})
    if (lookup(name) != nullptr) launch.mpi_launcher = true;
  // Presence alone counts here: a variable set to an empty value is still set.
  const auto set = [&](const char *name) { return lookup(name) != nullptr; };
  launch.ompi_launcher = set("OMPI_COMM_WORLD_SIZE") || set("OMPI_COMM_WORLD_RANK");
  launch.pmi_rank = set("PMI_RANK");
  launch.pmi_fd = set("PMI_FD");
  launch.hydi_control_fd = set("HYDI_CONTROL_FD");
  launch.slurm_step = set("SLURM_STEP_ID") || set("SLURM_STEP_NUM_TASKS");
  return launch;
}

int launcher_rank() {
  static const char *const names[] = {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "SLURM_PROCID"};
  return first_number(names, 3, 0);
}

int launcher_size() {
  static const char *const names[] = {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "SLURM_NTASKS"};
  return first_number(names, 3, 1);
}

gpu_env read_gpu_env() { return gpu_env_of(std::getenv); }

std::map<std::string, std::string> environ_vars(const std::string &text) {
  std::map<std::string, std::string> vars;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\0', from);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(from, end - from);
    const std::size_t eq = entry.find('=');
    // The split is at the first "=", so "B=c=d" gives B the value "c=d". emplace leaves an
    // existing key alone, which keeps the first of two entries.
    if (eq != std::string::npos && eq > 0) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    from = end + 1;
  }
  return vars;
}

process_environ read_process_environ(pid_t pid, const std::string &proc) {
  process_environ got;
  std::ifstream in(proc + "/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) {
    got.error = std::strerror(errno);
    return got;
  }
  std::stringstream text;
  text << in.rdbuf();
  // A process's environ is empty when it has none (env -i), or when it has
  // gone and only its zombie is left.
  got.vars = environ_vars(text.str());
  return got;
}
