/*
 * Produces lists of random numbers: a Mersenne Twister supplies 32-bit words, two words make a
 * fraction below one, and fractions are scaled into the requested range. A floating-point seed,
 * when given, is hashed to a word that restarts the caller's generator first.
 */
#include "orvalinth_openscad/random.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvalinth_openscad::random {

void Mt19937::reseed(std::uint32_t seed) {
  state_[0] = seed;
  for (std::uint32_t i = 1; i < 624; ++i) state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
  position_ = 624;
}

std::uint32_t Mt19937::next_word() {
  // reseed leaves the position at 624, so the first draw afterwards renews the whole block before
  // reading from it.
  if (position_ >= 624) {
    for (std::uint32_t i = 0; i < 624; ++i) {
      std::uint32_t y = (state_[i] & 0x80000000u) | (state_[(i + 1) % 624] & 0x7fffffffu);
      state_[i] = state_[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    }
    position_ = 0;
  }
  std::uint32_t y = state_[position_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

double Mt19937::next_canonical() {
  double x0 = next_word();
  double x1 = next_word();
  double r = (x1 * 4294967296.0 + x0) * 5.421010862427522e-20;  // 2^-64
  // Two words near their maximum round to 1.0 as a double, so the cap keeps the result below one.
  return std::min(r, 0.9999999999999999);
}

std::pair<double, int> frexp(double x) {
  if (x == 0 || !std::isfinite(x)) return {x, 0};
  int e = 0;
  double m = std::frexp(x, &e);
  return {m, e};
}

// Folds the mantissa modulo 2^31 - 1, 28 bits at a time, then rotates by the exponent. For 1.0,
// frexp gives 0.5 and 1; a becomes 2^27, e becomes -27, s is 4, and the result is 1.
std::int32_t seed_word(double x) {
  if (std::isnan(x)) return 0;
  if (std::isinf(x)) return x > 0 ? 314159 : -314159;
  constexpr std::uint32_t M = 0x7fffffffu;
  auto [m, e] = frexp(x);
  std::uint32_t a = 0;
  if (m != 0) {
    double f = std::fabs(m);
    while (f != 0) {
      a = ((a & 7u) << 28) | (a >> 3);
      f = f * 268435456.0;
      e -= 28;
      double d = std::floor(f);
      f -= d;
      a += static_cast<std::uint32_t>(d);
      if (a >= M) a -= M;
    }
  }
  int s = e >= 0 ? e % 31 : 30 - ((-1 - e) % 31);
  if (s > 0) a = ((a << s) & M) | (a >> (31 - s));
  auto word = static_cast<std::int32_t>(a);
  return m < 0 ? -word : word;
}

std::vector<double> Rands::call(Mt19937& generator, double minimum, double maximum, double count,
                                std::optional<double> seed) {
  if (seed) generator.reseed(static_cast<std::uint32_t>(seed_word(*seed)));
  std::uint64_t n = 1;
  // A count of -2.7 gives 2 values, while NaN or infinity gives one.
  if (std::isfinite(count)) {
    double c = std::trunc(std::fabs(count));
    n = c >= 1e6 ? 1000000 : static_cast<std::uint64_t>(c);
  }
  constexpr double half_max = 8.988465674311579e307;
  if (!std::isfinite(minimum)) minimum = -half_max;
  if (!std::isfinite(maximum)) maximum = half_max;
  double lo = std::min(minimum, maximum), hi = std::max(minimum, maximum);
  std::vector<double> out;
  out.reserve(n);
  // No word is drawn for an empty range, so the generator does not advance.
  if (lo == hi) {
    out.assign(n, lo);
    return out;
  }
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(generator.next_canonical() * (hi - lo) + lo);
  return out;
}

}  // namespace orvalinth_openscad::random
