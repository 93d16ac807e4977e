// lane_blocks: what the lane kernels of lanes.cpp and lanes_avx512.cpp share:
// the jumped step of their lanes and the driver that runs their blocks.
#pragma once

#include <cstdint>

#include "darts.h"
#include "qrandom.h"

// The generator's modulus m.
constexpr std::uint64_t lane_modulus = qrandom_modulus;

// Bits of 2^52: a state or'ed into them is the double 2^52 + state.
constexpr long long two52_bits = 0x4330000000000000LL;
// The double 2^52.
constexpr double two52 = 4503599627370496.0;

// Darts per block of each lane kernel.
constexpr int portable_lanes = 4;
constexpr int avx2_lanes = 16;
constexpr int avx512_lanes = 32;

// One lane step f^{2L} with Shoup's precomputed quotient of its factor.
struct lane_step {
  std::uint64_t a;
  std::uint64_t ashoup;
  std::uint64_t c;
};

// The lane step of the map j: its factor and increment, and
// ashoup = floor(a * 2^32 / m).
inline lane_step lane_step_of(lcg_jump j) {
  return {j.a, (static_cast<std::uint64_t>(j.a) << 32) / lane_modulus, j.c};
}

// Lane code: counts the hits of nblocks blocks of lanes, lane l starting
// from x0[l], y0[l] and every lane moving on by step after each block.
using lane_blocks = int (*)(const std::uint32_t* x0, const std::uint32_t* y0, int nblocks,
                            lane_step step);

// Counts the hits of ndarts darts drawn from iseed, as straight_darts does:
// the whole blocks of `lanes` darts through `blocks`, the rest serially;
// leaves iseed at the state after the last draw. A negative iseed with darts
// to throw stops the process (qrandom_stop). (`blocks` is a template
// argument, so that each kernel file gets a copy of its own that calls its
// block code directly.)
template <int lanes, lane_blocks blocks>
int run_lanes(std::int32_t& iseed, int ndarts) {
  if (ndarts > 0 && iseed < 0) qrandom_stop();
  const int nblocks = ndarts / lanes;
  int nhits = 0;
  if (nblocks > 0) {
    alignas(64) std::uint32_t x0[lanes], y0[lanes];
    std::int32_t s = iseed;
    for (int l = 0; l < lanes; ++l) {
      s = qrandom_next(s);
      x0[l] = static_cast<std::uint32_t>(s);
      s = qrandom_next(s);
      y0[l] = static_cast<std::uint32_t>(s);
    }
    nhits = blocks(x0, y0, nblocks, lane_step_of(jump_of(2 * lanes)));
    iseed = jump_state(iseed, jump_of(2ULL * lanes * static_cast<std::uint64_t>(nblocks)));
  }
  return nhits + straight_darts(iseed, ndarts - nblocks * lanes);
}
