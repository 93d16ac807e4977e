// lanes: fast sampling kernels that count exactly the darts of straight_darts.
#pragma once

#include <cmath>
#include <cstdint>

#include "darts.h"

// The map x -> (a * x + c) mod modulus; k generator steps are one such map.
struct lcg_jump {
  std::uint32_t a;
  std::uint32_t c;
};

// The map of k consecutive generator steps (square-and-multiply).
lcg_jump jump_of(std::uint64_t k);

// The state reached from iseed (>= 0) by the map j.
std::int32_t jump_state(std::int32_t iseed, lcg_jump j);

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

// Whether this CPU (and its OS) runs avx2_darts.
bool cpu_has_avx2();
// Whether this CPU (and its OS) runs avx512_darts.
bool cpu_has_avx512();

// The fastest kernel this CPU runs.
dart_kernel best_darts();
// Short name of a kernel of this file or straight_darts, for reports.
const char* kernel_name(dart_kernel darts);
