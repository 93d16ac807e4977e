// The kernels under test, for tests that run each one this CPU offers.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "lane_blocks.h"
#include "lanes.h"

struct test_kernel {
  const char* name;
  dart_kernel darts;
  bool (*runs_here)();
};

// Names the kernel in test listings.
inline void PrintTo(const test_kernel& k, std::ostream* os) { *os << k.name; }

inline bool runs_anywhere() { return true; }

// The straightforward kernel (the reference), every fast variant and, where
// the build has it, the AVX-512 code on SIMDe, which runs on every CPU.
inline const test_kernel all_kernels[] = {
    {"straight", straight_darts, runs_anywhere},
    {"portable", portable_darts, runs_anywhere},
    {"avx2", avx2_darts, cpu_has_avx2},
    {"avx512", avx512_darts, cpu_has_avx512},
#ifdef DARTBOARD_AVX512_EMULATED
    {"avx512_emulated", avx512_emulated_darts, runs_anywhere},
#endif
};

// A lane kernel's block code, started at states of the test's choosing.
struct test_lane_kernel {
  const char* name;
  int lanes;
  int (*block_hits)(const std::uint32_t* x, const std::uint32_t* y);
  bool (*runs_here)();
};

inline void PrintTo(const test_lane_kernel& k, std::ostream* os) { *os << k.name; }

// The block code of every lane kernel, the AVX-512 one on SIMDe too.
inline const test_lane_kernel lane_kernels[] = {
    {"portable", portable_lanes, portable_block_hits, runs_anywhere},
    {"avx2", avx2_lanes, avx2_block_hits, cpu_has_avx2},
    {"avx512", avx512_lanes, avx512_block_hits, cpu_has_avx512},
#ifdef DARTBOARD_AVX512_EMULATED
    {"avx512_emulated", avx512_lanes, avx512_emulated_block_hits, runs_anywhere},
#endif
};

// Skips the current test when this CPU lacks what the kernel needs.
#define SKIP_UNLESS_RUNS_HERE(k) \
  if (!(k).runs_here()) GTEST_SKIP() << (k).name << " needs a CPU feature this one lacks"
