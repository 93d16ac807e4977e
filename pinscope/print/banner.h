// The banner that opens the report, and the program's version.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "report.h"

// The program's version, as the banner and the JSON document give it.
constexpr const char program_version[] = "1.0";

// The compiler this build was made with ("GCC 12.2.0", "Clang 14.0.6"):
// one line fixed when the program was built, from the compiler's own
// version macros, never looked up at run time.
const char *build_compiler();

// Writes the banner that opens the report.
void print_banner(std::FILE *out, const char *compiler);

// The header of pinscope-attach's report (rep.attached set), without its
// line end: "pinscope-attach: job TARGET (N ranks on H hosts), watched S s"
// ("1 rank", "1 host" for one).
std::string attach_header(const report &rep);

// The banner of pinscope-attach's report: its header, the attach's notes
// one a line, and an empty line.
void print_attach_banner(std::FILE *out, const report &rep);

// The banner of pinscope-run's report: "pinscope-run: PROGRAM" (the path
// as given; "pinscope-run: PROGRAM (no MPI)" for a process that never
// called MPI_Init) in place of pinscope's name and version, then the
// compiler line as print_banner writes it.
void print_run_banner(std::FILE *out, const program_record &program, const char *compiler,
                      bool no_mpi);

// The line that names the ranks of pinscope-run's job that did not run
// under it (ascending, at least one): "rank 1 did not run under
// pinscope-run", "ranks 1-3,5 did not run under pinscope-run".
std::string unobserved_line(const std::vector<int> &ranks);

// Writes the answer to "--version" of pinscope and of pinscope-run:
// "pinscope 1.0", then the MPI library and the OpenMP runtime the build
// was made with, as the texts mpi and openmp give them, a line each.
void print_version(std::FILE *out, const char *mpi, const char *openmp);
