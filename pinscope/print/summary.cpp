#include "summary.h"

#include "text.h"

void print_thread_summary(std::FILE *out, const report &rep, const report_figures &fig,
                          const options &) {
  const thread_figures &threads = fig.threads;
  if (threads.minthreads != threads.maxthreads)
    std::fprintf(out, "Each MPI process has a number of OpenMP threads varying from %d to %d",
                 threads.minthreads, threads.maxthreads);
  else if (rep.nprocs >= 2)
    std::fprintf(out, "Each MPI process has %d OpenMP threads", threads.maxthreads);
  else
    std::fprintf(out, "There are %d OpenMP threads", rep.ranks[0].nthreads);
  if (rep.program && threads.min_other != threads.max_other)
    std::fprintf(out, " and from %d to %d other threads", threads.min_other, threads.max_other);
  else if (rep.program)
    std::fprintf(out, " and %d other thread%s", threads.max_other, threads.max_other == 1 ? "" : "s");
  std::fputs("\n", out);

  const std::string rank0 = rep.ranks[0].omp_num_threads.value_or(unset_text);
  const char *rank0_text = rank0.c_str();
  if (same_ompenv(rep))
    std::fprintf(out, "OMP_NUM_THREADS was set to %s\n", rank0_text);
  else
    std::fprintf(out, "OMP_NUM_THREADS varied per process (set to %s on rank 0)\n", rank0_text);

  const std::string warning = warning_text(rep, threads);
  if (!warning.empty()) std::fprintf(out, "%s\n", warning.c_str());
}

void print_thread_summary(std::FILE *out, const report &rep, const options &opts) {
  print_thread_summary(out, rep, derive_figures(rep, {}), opts);
}
