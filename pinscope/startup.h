// Start-up values of a run and the banner.
#pragma once

#include <cstddef>
#include <cstdio>

#include "report.h"

// The program's version, as the banner and the JSON document give it.
constexpr const char program_version[] = "1.0";

// Copies the build's compiler identification (one line naming the compiler
// and its version) into buffer, cut to capacity - 1 characters.
void get_compiler_info(char *buffer, std::size_t capacity);

// Writes the banner that opens the report.
void print_banner(std::FILE *out, const char *compiler);

// How the job was started, from this process's environment:
// SLURM_STEP_NUM_TASKS, OMPI_COMM_WORLD_SIZE and PMI_SIZE as they are, and
// whether any of PMI_RANK, PMI_SIZE, PMIX_RANK or OMPI_COMM_WORLD_SIZE is set.
launch_record read_launch();

// The first line of MPI_Get_library_version's text (after MPI_Init).
std::string mpi_library_line();
