/*
 * Words the thread-count and OMP_NUM_THREADS lines of the summary and decides whether its warning
 * appears. The figures come in already derived; only the environment texts are compared here, rank
 * by rank.
 */
#include "summary.h"

// Compares each rank with rank 0, so an empty or one-rank list counts as the same.
bool same_ompenv(const std::vector<rankinfo> &ranks) {
  for (size_t j = 1; j < ranks.size(); ++j)
    if (ranks[j].omp_num_threads != ranks[0].omp_num_threads) return false;
  return true;
}

// One host warns from the first excess rank, several only above one per host: on 2 hosts, 2 excess
// ranks stay silent and 3 warn.
bool excess_warning(int nhosts, int excess_ranks) {
  return nhosts == 1 ? excess_ranks > 0 : nhosts >= 2 && excess_ranks > nhosts;
}

// ranks must not be empty, as ranks[0] is read unconditionally.
void print_thread_summary(std::FILE *out, int nprocs, int nhosts, const threadfigures &fig,
                          const std::vector<rankinfo> &ranks) {
  if (fig.minthreads != fig.maxthreads)
    std::fprintf(out, "Each MPI process has a number of OpenMP threads varying from %d to %d\n",
                 fig.minthreads, fig.maxthreads);
  else if (nprocs >= 2)
    std::fprintf(out, "Each MPI process has %d OpenMP threads\n", fig.maxthreads);
  else
    std::fprintf(out, "There are %d OpenMP threads\n", ranks[0].nthreads);

  const char *rank0_text = ranks[0].omp_num_threads.c_str();
  if (same_ompenv(ranks))
    std::fprintf(out, "OMP_NUM_THREADS was set to %s\n", rank0_text);
  else
    std::fprintf(out, "OMP_NUM_THREADS varied per process (set to %s on rank 0)\n", rank0_text);

  if (excess_warning(nhosts, fig.excess_ranks)) {
    if (nprocs >= 2)
      std::fprintf(out, "WARNING: %d ranks had more threads per process than OpenMP threads\n",
                   fig.excess_ranks);
    else
      std::fprintf(out, "WARNING: There are more threads than OpenMP threads\n");
  }
}
