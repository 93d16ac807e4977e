#include "envread.h"

#include <cstdlib>

launch_record read_launch() {
  launch_record launch;
  if (const char *n = std::getenv("SLURM_STEP_NUM_TASKS")) launch.slurm_step_num_tasks = n;
  if (const char *n = std::getenv("OMPI_COMM_WORLD_SIZE")) launch.ompi_comm_world_size = n;
  if (const char *n = std::getenv("PMI_SIZE")) launch.pmi_size = n;
  for (const char *name : {"PMI_RANK", "PMI_SIZE", "PMIX_RANK", "OMPI_COMM_WORLD_SIZE"})
    if (std::getenv(name) != nullptr) launch.mpi_launcher = true;
  const auto set = [](const char *name) { return std::getenv(name) != nullptr; };
  launch.ompi_launcher = set("OMPI_COMM_WORLD_SIZE") || set("OMPI_COMM_WORLD_RANK");
  launch.pmi_rank = set("PMI_RANK");
  launch.pmi_fd = set("PMI_FD");
  launch.hydi_control_fd = set("HYDI_CONTROL_FD");
  launch.slurm_step = set("SLURM_STEP_ID") || set("SLURM_STEP_NUM_TASKS");
  return launch;
}

gpu_env read_gpu_env() { return gpu_env_of(std::getenv); }
