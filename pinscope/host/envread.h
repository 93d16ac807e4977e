// Reading this process's environment: how the job was started, and the GPU
// runtimes' visible-device variables.
#pragma once

#include "gpuenv.h"
#include "report.h"

// How the job was started, from this process's environment:
// SLURM_STEP_NUM_TASKS, OMPI_COMM_WORLD_SIZE and PMI_SIZE as they are, and
// whether any of PMI_RANK, PMI_SIZE, PMIX_RANK or OMPI_COMM_WORLD_SIZE is set,
// and the variables launcher_of tells the launcher by.
launch_record read_launch();

// The GPU variables of this process's environment.
gpu_env read_gpu_env();
