// The AVX-512 kernel: 32 darts at a time in 8 x 64-bit lanes of four
// registers (lanes.cpp tells why its counts are those of straight_darts).
//
// One source, two builds. The program's build is avx512_darts, against
// <immintrin.h> in functions compiled for AVX-512F (on other processors,
// the portable kernel). The tests' build, with DARTBOARD_AVX512_EMULATED
// defined, is avx512_emulated_darts: the same body against SIMDe's portable
// versions of the same intrinsics (avx512_emulated.h), so it runs, and is
// checked, on any CPU. It has a file of its own because SIMDe's names
// replace the real intrinsics' names for the whole file.
#include "lanes.h"

#include <cstdint>

#include "lane_blocks.h"
#include "qrandom.h"

#if defined(DARTBOARD_AVX512_EMULATED)
#include "avx512_emulated.h"
#define DARTBOARD_AVX512
#define DARTBOARD_AVX512_DARTS avx512_emulated_darts
#define DARTBOARD_AVX512_BLOCK_HITS avx512_emulated_block_hits
#elif defined(__x86_64__) || defined(__i386__)
// GCC 12's intrinsics start some results from a register set to itself
// (_mm512_undefined_*), which its own -Wuninitialized takes for a read of an
// unset value wherever such an intrinsic is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define DARTBOARD_AVX512 __attribute__((target("avx512f")))
#define DARTBOARD_AVX512_DARTS avx512_darts
#define DARTBOARD_AVX512_BLOCK_HITS avx512_block_hits
#endif

#ifdef DARTBOARD_AVX512_DARTS

namespace {

// ---- AVX-512: 8 x 64-bit lanes per register, avx512_regs registers ----

constexpr int avx512_regs = avx512_lanes / 8;

DARTBOARD_AVX512 inline __m512i avx512_reduce(__m512i r, __m512i m) {
  return _mm512_min_epu32(r, _mm512_sub_epi32(r, m));
}

DARTBOARD_AVX512 inline __m512i avx512_next(__m512i x, __m512i a, __m512i ashoup, __m512i c,
                                            __m512i m) {
  const __m512i q = _mm512_srli_epi64(_mm512_mul_epu32(x, ashoup), 32);
  const __m512i r = _mm512_sub_epi64(_mm512_mul_epu32(x, a), _mm512_mul_epu32(q, m));
  return avx512_reduce(_mm512_add_epi64(avx512_reduce(r, m), c), m);
}

DARTBOARD_AVX512 inline __m512d avx512_value(__m512i s, __m512i bits, __m512d offset,
                                             __m512d scale) {
  const __m512d exact = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(s, bits)), offset);
  return _mm512_mul_pd(exact, scale);
}

DARTBOARD_AVX512 int avx512_blocks(const std::uint32_t* x0, const std::uint32_t* y0, int nblocks,
                                   lane_step st) {
  const __m512i a = _mm512_set1_epi64(static_cast<long long>(st.a));
  const __m512i ashoup = _mm512_set1_epi64(static_cast<long long>(st.ashoup));
  const __m512i c = _mm512_set1_epi64(static_cast<long long>(st.c));
  const __m512i m = _mm512_set1_epi64(static_cast<long long>(lane_modulus));
  const __m512i bits = _mm512_set1_epi64(two52_bits);
  const __m512d offset = _mm512_set1_pd(two52);
  const __m512d scale = _mm512_set1_pd(qrandom_scale());
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512i inc = _mm512_set1_epi64(1);
  __m512i x[avx512_regs], y[avx512_regs];
  for (int u = 0; u < avx512_regs; ++u) {
    x[u] = _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x0 + 8 * u)));
    y[u] = _mm512_cvtepu32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0 + 8 * u)));
  }
  __m512i hits = _mm512_setzero_si512();
  for (int b = 0; b < nblocks; ++b) {
    for (int u = 0; u < avx512_regs; ++u) {
      const __m512d xd = avx512_value(x[u], bits, offset, scale);
      const __m512d yd = avx512_value(y[u], bits, offset, scale);
      const __m512d xx = _mm512_mul_pd(xd, xd);
      const __m512d d = _mm512_fmadd_pd(yd, yd, xx);
      const __mmask8 hit = _mm512_cmp_pd_mask(d, one, _CMP_LT_OQ);
      hits = _mm512_mask_add_epi64(hits, hit, hits, inc);
      x[u] = avx512_next(x[u], a, ashoup, c, m);
      y[u] = avx512_next(y[u], a, ashoup, c, m);
    }
  }
  return static_cast<int>(_mm512_reduce_add_epi64(hits));
}

}  // namespace

int DARTBOARD_AVX512_DARTS(std::int32_t& iseed, int ndarts) {
  return run_lanes<avx512_lanes, avx512_blocks>(iseed, ndarts);
}

int DARTBOARD_AVX512_BLOCK_HITS(const std::uint32_t* x, const std::uint32_t* y) {
  return avx512_blocks(x, y, 1, lane_step_of(jump_of(2 * avx512_lanes)));
}

#else  // other processors: the portable kernel

int avx512_darts(std::int32_t& iseed, int ndarts) { return portable_darts(iseed, ndarts); }

int avx512_block_hits(const std::uint32_t* x, const std::uint32_t* y) {
  int nhits = 0;
  for (int l = 0; l < avx512_lanes; l += portable_lanes)
    nhits += portable_block_hits(x + l, y + l);
  return nhits;
}

#endif
