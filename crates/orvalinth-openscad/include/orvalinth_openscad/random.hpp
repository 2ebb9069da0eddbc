#pragma once
// The random numbers of rands(): the 32-bit Mersenne Twister and the seed word of a number.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvalinth_openscad::random {

class Mt19937 {
 public:
  explicit Mt19937(std::uint32_t seed = 5489) { reseed(seed); }
  void reseed(std::uint32_t seed);
  std::uint32_t next_word();
  // Two words as one double in [0, 1).
  double next_canonical();

 private:
  std::array<std::uint32_t, 624> state_{};
  std::uint32_t position_ = 624;
};

// x = m * 2^e with 0.5 <= |m| < 1; zero, infinities and NaN give (x, 0).
std::pair<double, int> frexp(double x);

// The generator seed a number stands for.
std::int32_t seed_word(double x);

struct Rands {
  // `count` numbers between the bounds (in either order), from the generator, reseeded first
  // when a seed is given.
  static std::vector<double> call(Mt19937& generator, double minimum, double maximum, double count,
                                  std::optional<double> seed);
};

}  // namespace orvalinth_openscad::random
