// Start-up values of a run: the build's compiler, the MPI library and the
// OpenMP runtime.
#pragma once

#include <cstddef>
#include <string>

#include "report.h"

// Copies the build's compiler identification (one line naming the compiler
// and its version) into buffer, cut to capacity - 1 characters.
void get_compiler_info(char *buffer, std::size_t capacity);

// The first line of MPI_Get_library_version's text (after MPI_Init).
std::string mpi_library_line();

// The kind of the MPI library whose version text (mpi_library_line) is
// text: openmpi where it says "Open MPI", else mpich where it says "MPICH",
// else other.
mpi_kind mpi_kind_of_version(const std::string &text);

// The OpenMP runtime this program's OpenMP calls land in, from the file
// that holds omp_get_num_threads: openmp_runtime_of_file of its name.
std::string openmp_runtime_line();
