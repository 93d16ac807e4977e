/*
 * Throws darts one at a time, x drawn before y, carrying the generator state through iseed.
 */
#include "darts.h"

#include <cmath>

#include "qrandom.h"

int straight_darts(std::int32_t& iseed, int ndarts) {
  int nhits = 0;
  for (int i = 0; i < ndarts; ++i) {
    const double x = qrandom(iseed);
    const double y = qrandom(iseed);
    const double xx = x * x;
    if (std::fma(y, y, xx) < 1.0) ++nhits;
  }
  return nhits;
}
