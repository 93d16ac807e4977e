// avx512_emulated: the AVX-512F intrinsics of lanes_avx512.cpp under their
// own names, from SIMDe's portable code, for the tests' build of that file
// (DARTBOARD_AVX512_EMULATED). It needs no compiler flag for AVX-512: the
// code runs on any CPU.
#pragma once

#include <cmath>
#include <cstdint>

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

// Shims for what Debian's SIMDe (0.7.4) lacks or computes otherwise. A name
// that SIMDe defines itself (as a macro, like all its aliases) keeps SIMDe's.

// The mask of eight 64-bit lanes, one bit each.
typedef simde__mmask8 __mmask8;

#ifndef _mm512_cvtepu32_epi64
// The eight unsigned 32-bit numbers of a, each widened to 64 bits.
inline simde__m512i emulated_mm512_cvtepu32_epi64(simde__m256i a) {
  std::uint32_t in[8];
  simde_mm256_storeu_si256(in, a);
  std::uint64_t out[8];
  for (int l = 0; l < 8; ++l) out[l] = in[l];
  return simde_mm512_loadu_si512(out);
}
#define _mm512_cvtepu32_epi64(a) emulated_mm512_cvtepu32_epi64(a)
#endif

#ifndef _mm512_reduce_add_epi64
// The sum of the eight 64-bit numbers of a, wrapping as the instructions do.
inline long long emulated_mm512_reduce_add_epi64(simde__m512i a) {
  std::uint64_t lanes[8];
  simde_mm512_storeu_si512(lanes, a);
  std::uint64_t sum = 0;
  for (int l = 0; l < 8; ++l) sum += lanes[l];
  return static_cast<long long>(sum);
}
#define _mm512_reduce_add_epi64(a) emulated_mm512_reduce_add_epi64(a)
#endif

// a * b + c in each lane with one rounding, as the instruction and std::fma
// round. SIMDe's own version rounds a * b first unless the compiler may emit
// FMA instructions (and -ffp-contract=off forbids fusing its a * b + c).
inline simde__m512d emulated_mm512_fmadd_pd(simde__m512d a, simde__m512d b, simde__m512d c) {
  double av[8], bv[8], cv[8];
  simde_mm512_storeu_pd(av, a);
  simde_mm512_storeu_pd(bv, b);
  simde_mm512_storeu_pd(cv, c);
  for (int l = 0; l < 8; ++l) av[l] = std::fma(av[l], bv[l], cv[l]);
  return simde_mm512_loadu_pd(av);
}
#undef _mm512_fmadd_pd
#define _mm512_fmadd_pd(a, b, c) emulated_mm512_fmadd_pd(a, b, c)
