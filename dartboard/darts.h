// darts: what a sampling kernel is, and the straightforward one that every
// other kernel counts exactly as.
#pragma once

#include <cstdint>

// Counts the hits of ndarts consecutive darts drawn from iseed, and leaves
// iseed at the state after the last draw.
using dart_kernel = int (*)(std::int32_t& iseed, int ndarts);

// Straightforward kernel: one qrandom after another, x then y for each dart.
int straight_darts(std::int32_t& iseed, int ndarts);
