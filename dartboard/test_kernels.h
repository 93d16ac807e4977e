// The kernels under test, for tests that run each one this CPU offers.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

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

// Skips the current test when this CPU lacks what the kernel needs.
#define SKIP_UNLESS_RUNS_HERE(k) \
  if (!(k).runs_here()) GTEST_SKIP() << (k).name << " needs a CPU feature this one lacks"
