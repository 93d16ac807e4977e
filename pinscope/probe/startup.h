// Start-up values of a run: the build's compiler and the MPI library.
#pragma once

#include <cstddef>
#include <string>

// Copies the build's compiler identification (one line naming the compiler
// and its version) into buffer, cut to capacity - 1 characters.
void get_compiler_info(char *buffer, std::size_t capacity);

// The first line of MPI_Get_library_version's text (after MPI_Init).
std::string mpi_library_line();
