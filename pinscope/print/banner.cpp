/*
 * Builds the opening lines of each kind of report, the version answer and the line on ranks that
 * were not watched. The banner printers take the compiler's name as a parameter instead of calling
 * build_compiler, so their output does not depend on the compiler that built them.
 */
#include "banner.h"

#include "lists.h"

// Two steps are needed because # turns its argument into text unexpanded: with __GNUC__ defined as
// 12, PINSCOPE_STR gives "12", while PINSCOPE_STR2 alone would give "__GNUC__".
#define PINSCOPE_STR2(x) #x
#define PINSCOPE_STR(x) PINSCOPE_STR2(x)

// The order of the tests matters: Intel's compiler also defines __clang__, and Clang also defines
// __GNUC__, so the more specific macro must come first.
const char *build_compiler() {
#if defined(__INTEL_LLVM_COMPILER)
  return "Intel oneAPI DPC++/C++ " PINSCOPE_STR(__INTEL_LLVM_COMPILER);
#elif defined(__clang__)
  return "Clang " PINSCOPE_STR(__clang_major__) "." PINSCOPE_STR(__clang_minor__) "." PINSCOPE_STR(
      __clang_patchlevel__);
#elif defined(__GNUC__)
  return "GCC " PINSCOPE_STR(__GNUC__) "." PINSCOPE_STR(__GNUC_MINOR__) "." PINSCOPE_STR(
      __GNUC_PATCHLEVEL__);
#else
  return "unknown C++ compiler";
#endif
}

void print_banner(std::FILE *out, const char *compiler) {
  std::fprintf(out, "MPI and OpenMP Corewatch v%s\n\nBuilt with compiler: %s\n\n", program_version,
               compiler);
}

void print_run_banner(std::FILE *out, const program_record &program, const char *compiler,
                      bool no_mpi) {
  std::fprintf(out, "pinscope-run: %s%s\n\nBuilt with compiler: %s\n\n", program.path.c_str(),
               no_mpi ? " (no MPI)" : "", compiler);
}

std::string attach_header(const report &rep) {
  const attach_record &a = *rep.attached;
  // Only a count of exactly 1 takes the singular.
  return "pinscope-attach: job " + a.target + " (" + std::to_string(rep.nprocs) +
         (rep.nprocs == 1 ? " rank on " : " ranks on ") + std::to_string(rep.hosts.size()) +
         (rep.hosts.size() == 1 ? " host" : " hosts") + "), watched " + std::to_string(a.seconds) + " s";
}

void print_attach_banner(std::FILE *out, const report &rep) {
  std::fprintf(out, "%s\n", attach_header(rep).c_str());
  for (const std::string &n : rep.attached->notes) std::fprintf(out, "%s\n", n.c_str());
  std::fputs("\n", out);
}

void print_version(std::FILE *out, const char *mpi, const char *openmp) {
  std::fprintf(out, "pinscope %s\nMPI library: %s\nOpenMP runtime: %s\n", program_version, mpi, openmp);
}

std::string unobserved_line(const std::vector<int> &ranks) {
  return (ranks.size() == 1 ? "rank " : "ranks ") + format_list(ranks) +
         " did not run under pinscope-run";
}
