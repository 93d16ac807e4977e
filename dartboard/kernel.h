// kernel: the sampling region and the work of one thread in it.
#pragma once

#include <cstdint>

#include "darts.h"

// Largest number of ranks a job may have.
constexpr int maxprocs = 100;
// Darts of a whole run, over all ranks.
constexpr int ntotal = 2000000;
// Darts per chunk of the static schedule.
constexpr int chunk = 100000;
// Distance between the first seeds of neighbouring ranks.
constexpr int seed_stride = 100000;

// The darts of rank `rank` out of `nprocs`: ntotal / nprocs, rank 0 also the remainder.
int rank_share(int rank, int nprocs);

// A thread's first generator state: thread + rank * seed_stride + 1.
std::int32_t first_seed(int thread, int rank);

// Hits of thread `thread` of a team of `nthreads` on its chunks of the
// rank's `nsamples` darts (chunks thread, thread + nthreads, ...), drawn with `darts`.
int thread_hits(int thread, int nthreads, int rank, int nsamples, dart_kernel darts);

// The sampling region: every thread of the default team announces itself,
// throws its chunks with the fastest kernel of this CPU (best_darts) and adds
// its hits to total.
void count_hits(int rank, int nsamples, int& total);
