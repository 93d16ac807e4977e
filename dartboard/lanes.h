// lanes: fast sampling kernels that count exactly the darts of straight_darts.
#pragma once

#include <cmath>
#include <cstdint>

#include "darts.h"

// The hit test std::fma(y, y, xx) < 1.0, decided by the plain sum y * y + xx
// where that is clearly away from 1 (its error is below 2^-52), so that
// portable code calls no library fma for almost every dart.
inline bool hit_test(double y, double xx) {
  const double sum = y * y + xx;  // -ffp-contract=off: two roundings
  if (std::fabs(sum - 1.0) <= 0x1p-50) return std::fma(y, y, xx) < 1.0;
  return sum < 1.0;
}

// Four interleaved sub-streams in plain C++: runs on any CPU.
int portable_darts(std::int32_t& iseed, int ndarts);
// 16 darts at a time in 4 x 64-bit lanes of four registers; only on a CPU
// with AVX2 and FMA (cpu_has_avx2).
int avx2_darts(std::int32_t& iseed, int ndarts);
// 32 darts at a time in 8 x 64-bit lanes of four registers; only on a CPU
// with AVX-512F (cpu_has_avx512).
int avx512_darts(std::int32_t& iseed, int ndarts);
#ifdef DARTBOARD_AVX512_EMULATED
// avx512_darts' code built against SIMDe's portable intrinsics: the same
// counts on any CPU, slowly. Only in the tests' build.
int avx512_emulated_darts(std::int32_t& iseed, int ndarts);
#endif

// The hits of one block of a lane kernel whose dart l has the states x[l]
// and y[l] (each below the modulus), for tests that place darts where they
// choose; the x86 ones only on a CPU that runs that kernel (cpu_has_avx2,
// cpu_has_avx512), on other processors the portable code.
int portable_block_hits(const std::uint32_t* x, const std::uint32_t* y);
int avx2_block_hits(const std::uint32_t* x, const std::uint32_t* y);
int avx512_block_hits(const std::uint32_t* x, const std::uint32_t* y);
#ifdef DARTBOARD_AVX512_EMULATED
// avx512_block_hits' code on SIMDe, as avx512_emulated_darts.
int avx512_emulated_block_hits(const std::uint32_t* x, const std::uint32_t* y);
#endif

// Whether this CPU (and its OS) runs avx2_darts.
bool cpu_has_avx2();
// Whether this CPU (and its OS) runs avx512_darts.
bool cpu_has_avx512();

// The fastest kernel this CPU runs.
dart_kernel best_darts();
// Short name of a kernel of this file or straight_darts, for reports.
const char* kernel_name(dart_kernel darts);
