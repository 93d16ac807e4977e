// qrandom: the linear congruential generator of dartboard's darts.
#pragma once

#include <cstdint>
#include <cstring>

// Generator constants: next = (state * multiplier + increment) mod modulus.
constexpr std::int64_t qrandom_multiplier = 874737473;
constexpr std::int64_t qrandom_increment = 328592863;
constexpr std::int64_t qrandom_modulus = 2134884953;
// Largest state a step can produce.
constexpr std::int32_t qrandom_max_state = 2134884952;
// Bit pattern of the scale, the double nearest to 1 / modulus.
constexpr std::uint64_t qrandom_scale_bits = 0x3E00182C02884F17ULL;

// The double whose IEEE-754 bit pattern is `bits`.
inline double double_from_bits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The scale that turns a state into a value in [0, 1).
inline double qrandom_scale() { return double_from_bits(qrandom_scale_bits); }

// One generator step on a non-negative state, in exact 64-bit arithmetic.
inline std::int32_t qrandom_next(std::int32_t iseed) {
  return static_cast<std::int32_t>(
      (static_cast<std::int64_t>(iseed) * qrandom_multiplier + qrandom_increment) %
      qrandom_modulus);
}

// The map x -> (a * x + c) mod modulus; k generator steps are one such map.
struct lcg_jump {
  std::uint32_t a;
  std::uint32_t c;
};

// The map of k consecutive generator steps (square-and-multiply).
lcg_jump jump_of(std::uint64_t k);

// The state reached from iseed (>= 0) by the map j.
std::int32_t jump_state(std::int32_t iseed, lcg_jump j);

// Writes the negative-state message and ends the process with status 0.
[[noreturn]] void qrandom_stop();

// Advances iseed by one step and returns the new state times the scale.
// A negative iseed stops the process (qrandom_stop).
inline double qrandom(std::int32_t& iseed) {
  if (iseed < 0) qrandom_stop();
  iseed = qrandom_next(iseed);
  return static_cast<double>(iseed) * qrandom_scale();
}
