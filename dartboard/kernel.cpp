#include "kernel.h"

#include <omp.h>

#include <algorithm>

#include "lanes.h"
#include "report.h"

int rank_share(int rank, int nprocs) {
  const int share = ntotal / nprocs;
  return rank == 0 ? ntotal - (nprocs - 1) * share : share;
}

std::int32_t first_seed(int thread, int rank) { return thread + rank * seed_stride + 1; }

int thread_hits(int thread, int nthreads, int rank, int nsamples, dart_kernel darts) {
  std::int32_t iseed = first_seed(thread, rank);
  int nhits = 0;
  // The static schedule: chunk c belongs to thread c mod nthreads; the
  // state carries on from one of the thread's chunks to the next.
  const int nchunks = (nsamples + chunk - 1) / chunk;
  for (int c = thread; c < nchunks; c += nthreads) {
    const int first = c * chunk;
    nhits += darts(iseed, std::min(chunk, nsamples - first));
  }
  return nhits;
}

void count_hits(int rank, int nsamples, int& total) {
  const dart_kernel darts = best_darts();
#pragma omp parallel reduction(+ : total)
  {
    const int nthreads = omp_get_num_threads();
    const int thread = omp_get_thread_num();
    write_line(thread_line(nthreads, thread, first_seed(thread, rank)));
    total += thread_hits(thread, nthreads, rank, nsamples, darts);
  }
}
