// Fast sampling kernels.
//
// Why the counts are identical to straight_darts: a dart is decided by two
// generator states alone, and the hit count is an integer sum, whose order
// does not matter. So the darts may be thrown in any order, as long as each
// one gets its own two states and the same floating-point operations:
//
//  - States. k steps of the generator are again one affine map mod m,
//    f^k(x) = (A_k x + C_k) mod m (jump_of). With L lanes, lane l starts at
//    the states of dart l, s_{2l+1} for x and s_{2l+2} for y, and both jump
//    by f^{2L} per block, so lane l then holds the states of dart bL + l.
//    The products A_k x are reduced exactly (Shoup's method below); after
//    the blocks, the serial state is set by f^{2L*blocks} and the darts that
//    don't fill a block are thrown by straight_darts itself.
//  - Values. A state below 2^31 converts to a double exactly (here by
//    placing it in the mantissa of 2^52 and subtracting 2^52, both exact),
//    then one multiplication by the same scale, rounded as scalar code is.
//  - Hit test. x * x rounded on its own, then one fused multiply-add of y * y
//    onto it, compared with 1.0: the vector FMA rounds exactly as std::fma.
//    This file is compiled with -ffp-contract=off, so nothing else is fused.
//
// Exact reduction by the constant modulus m (Shoup): for a < m and
// a' = floor(a * 2^32 / m), a state x < 2^32 gives q = floor(x * a' / 2^32)
// and r = x * a - q * m with 0 <= r < 2m. As 2m < 2^32, r and r + c - m fit
// in 32 bits, and min(r, r - m) taken as unsigned 32-bit numbers picks the
// one below m.
//
// The AVX-512 kernel has a source file of its own, lanes_avx512.cpp, which
// the tests also build against portable intrinsics.
#include "lanes.h"

#include <cmath>

#include "lane_blocks.h"
#include "qrandom.h"

#if defined(__x86_64__) || defined(__i386__)
#define DARTBOARD_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr std::uint64_t modulus = lane_modulus;

// ---- portable: K interleaved sub-streams in plain C++ ----
//
// The scalar step reduces t = a * x + c < 2^63 in one go (Barrett): with
// mu = floor(2^64 / m), q = floor(t * mu / 2^64) is floor(t / m) or one less,
// so t - q * m lies in [0, 2m) and one subtraction corrects it.

constexpr std::uint64_t barrett_mu = ~std::uint64_t{0} / modulus;  // 2^64 / m is not whole

#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 uint128;
#endif

inline std::uint64_t portable_next(std::uint64_t x, const lane_step& st) {
  const std::uint64_t t = x * st.a + st.c;
#ifdef __SIZEOF_INT128__
  const auto q = static_cast<std::uint64_t>((static_cast<uint128>(t) * barrett_mu) >> 64);
  std::uint64_t r = t - q * modulus;
  if (r >= modulus) r -= modulus;
  return r;
#else
  return t % modulus;
#endif
}

int portable_blocks(const std::uint32_t* x0, const std::uint32_t* y0, int nblocks,
                    lane_step st) {
  const double scale = qrandom_scale();
  std::uint64_t x[portable_lanes], y[portable_lanes];
  for (int l = 0; l < portable_lanes; ++l) {
    x[l] = x0[l];
    y[l] = y0[l];
  }
  int nhits = 0;
  for (int b = 0; b < nblocks; ++b) {
    for (int l = 0; l < portable_lanes; ++l) {
      // States are below 2^31: the signed conversion is exact and cheap.
      const double xd = static_cast<double>(static_cast<std::int64_t>(x[l])) * scale;
      const double yd = static_cast<double>(static_cast<std::int64_t>(y[l])) * scale;
      const double xx = xd * xd;
      nhits += hit_test(yd, xx);
      x[l] = portable_next(x[l], st);
      y[l] = portable_next(y[l], st);
    }
  }
  return nhits;
}

#ifdef DARTBOARD_X86

// ---- AVX2: 4 x 64-bit lanes per register, avx2_regs registers ----

#define DARTBOARD_AVX2 __attribute__((target("avx2,fma")))

constexpr int avx2_regs = avx2_lanes / 4;

DARTBOARD_AVX2 inline __m256i avx2_reduce(__m256i r, __m256i m) {
  return _mm256_min_epu32(r, _mm256_sub_epi32(r, m));
}

DARTBOARD_AVX2 inline __m256i avx2_next(__m256i x, __m256i a, __m256i ashoup, __m256i c,
                                        __m256i m) {
  const __m256i q = _mm256_srli_epi64(_mm256_mul_epu32(x, ashoup), 32);
  const __m256i r = _mm256_sub_epi64(_mm256_mul_epu32(x, a), _mm256_mul_epu32(q, m));
  return avx2_reduce(_mm256_add_epi64(avx2_reduce(r, m), c), m);
}

DARTBOARD_AVX2 inline __m256d avx2_value(__m256i s, __m256i bits, __m256d offset, __m256d scale) {
  const __m256d exact = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(s, bits)), offset);
  return _mm256_mul_pd(exact, scale);
}

DARTBOARD_AVX2 int avx2_blocks(const std::uint32_t* x0, const std::uint32_t* y0, int nblocks,
                               lane_step st) {
  const __m256i a = _mm256_set1_epi64x(static_cast<long long>(st.a));
  const __m256i ashoup = _mm256_set1_epi64x(static_cast<long long>(st.ashoup));
  const __m256i c = _mm256_set1_epi64x(static_cast<long long>(st.c));
  const __m256i m = _mm256_set1_epi64x(static_cast<long long>(modulus));
  const __m256i bits = _mm256_set1_epi64x(two52_bits);
  const __m256d offset = _mm256_set1_pd(two52);
  const __m256d scale = _mm256_set1_pd(qrandom_scale());
  const __m256d one = _mm256_set1_pd(1.0);
  __m256i x[avx2_regs], y[avx2_regs];
  for (int u = 0; u < avx2_regs; ++u) {
    x[u] = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + 4 * u)));
    y[u] = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + 4 * u)));
  }
  __m256i hits = _mm256_setzero_si256();
  for (int b = 0; b < nblocks; ++b) {
    for (int u = 0; u < avx2_regs; ++u) {
      const __m256d xd = avx2_value(x[u], bits, offset, scale);
      const __m256d yd = avx2_value(y[u], bits, offset, scale);
      const __m256d xx = _mm256_mul_pd(xd, xd);
      const __m256d d = _mm256_fmadd_pd(yd, yd, xx);
      // A hit sets its lane to all ones, that is -1.
      hits = _mm256_sub_epi64(hits, _mm256_castpd_si256(_mm256_cmp_pd(d, one, _CMP_LT_OQ)));
      x[u] = avx2_next(x[u], a, ashoup, c, m);
      y[u] = avx2_next(y[u], a, ashoup, c, m);
    }
  }
  alignas(32) long long lane_hits[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane_hits), hits);
  return static_cast<int>(lane_hits[0] + lane_hits[1] + lane_hits[2] + lane_hits[3]);
}

#endif  // DARTBOARD_X86

}  // namespace

int portable_darts(std::int32_t& iseed, int ndarts) {
  return run_lanes<portable_lanes, portable_blocks>(iseed, ndarts);
}

int portable_block_hits(const std::uint32_t* x, const std::uint32_t* y) {
  return portable_blocks(x, y, 1, lane_step_of(jump_of(2 * portable_lanes)));
}

#ifdef DARTBOARD_X86

int avx2_darts(std::int32_t& iseed, int ndarts) {
  return run_lanes<avx2_lanes, avx2_blocks>(iseed, ndarts);
}

int avx2_block_hits(const std::uint32_t* x, const std::uint32_t* y) {
  return avx2_blocks(x, y, 1, lane_step_of(jump_of(2 * avx2_lanes)));
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

#else  // other processors: the lane variants are the portable kernel

int avx2_darts(std::int32_t& iseed, int ndarts) { return portable_darts(iseed, ndarts); }

int avx2_block_hits(const std::uint32_t* x, const std::uint32_t* y) {
  int nhits = 0;
  for (int l = 0; l < avx2_lanes; l += portable_lanes)
    nhits += portable_block_hits(x + l, y + l);
  return nhits;
}
bool cpu_has_avx2() { return false; }
bool cpu_has_avx512() { return false; }

#endif

dart_kernel best_darts() {
  if (cpu_has_avx512()) return avx512_darts;
  if (cpu_has_avx2()) return avx2_darts;
  return portable_darts;
}

const char* kernel_name(dart_kernel darts) {
  if (darts == straight_darts) return "straight";
  if (darts == portable_darts) return "portable";
  if (darts == avx2_darts) return "avx2";
  if (darts == avx512_darts) return "avx512";
  return "unknown";
}
