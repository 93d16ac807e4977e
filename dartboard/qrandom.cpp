#include "qrandom.h"

#include <cstdio>
#include <cstdlib>

#include "report.h"

void qrandom_stop() {
  write_line(negative_seed_line());
  // Earlier lines still in the buffer leave with the message; then the
  // process ends at once, without finalising MPI.
  std::fflush(stdout);
  std::_Exit(0);
}

namespace {

// The generator's modulus, in the unsigned arithmetic of the jumps.
constexpr std::uint64_t modulus = qrandom_modulus;

}  // namespace

lcg_jump jump_of(std::uint64_t k) {
  // result = f^k, built from base = f^(2^i) for the set bits i of k; the
  // powers of one map commute, so the order of composition is free.
  std::uint64_t ra = 1, rc = 0;
  std::uint64_t ba = qrandom_multiplier, bc = qrandom_increment;
  while (k > 0) {
    if (k & 1) {
      rc = (ba * rc + bc) % modulus;
      ra = ba * ra % modulus;
    }
    bc = (ba * bc + bc) % modulus;
    ba = ba * ba % modulus;
    k >>= 1;
  }
  return {static_cast<std::uint32_t>(ra), static_cast<std::uint32_t>(rc)};
}

std::int32_t jump_state(std::int32_t iseed, lcg_jump j) {
  return static_cast<std::int32_t>(
      (static_cast<std::uint64_t>(j.a) * static_cast<std::uint64_t>(iseed) + j.c) % modulus);
}
