// Test support: Doubles that probe number formatting where it goes wrong, for tests that compare
// a formatter with printf. Tests only.
#ifndef TOLVANE_PLATFORM_TEXT_INTERNAL_DOUBLE_SAMPLES_H_
#define TOLVANE_PLATFORM_TEXT_INTERNAL_DOUBLE_SAMPLES_H_

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tolvane::text_testing {

// Finite Doubles of both signs: zeros, integers, powers of ten and their neighbours, the ends
// of the range and subnormals, exact binary fractions (ties for rounding to decimals), measured
// values of a few digits, and random bit patterns over the whole range.
inline std::vector<double> FiniteDoubleSamples(size_t random_count) {
  std::vector<double> magnitudes = {0.0,
                                    0.5,
                                    1.0,
                                    2.5,
                                    0.1,
                                    1e-5,
                                    1e6,
                                    999999.95,
                                    9.9999995,
                                    9007199254740992.0,
                                    9007199254740993.0,
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::min(),
                                    std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::min() / 3,
                                    1.7e308};
  for (int exponent = -330; exponent <= 308; ++exponent) {
    const double power = std::pow(10.0, exponent);
    magnitudes.push_back(power);
    magnitudes.push_back(std::nextafter(power, 0.0));
    magnitudes.push_back(std::nextafter(power, HUGE_VAL));
  }
  std::mt19937_64 random(21);
  for (size_t i = 0; i < random_count; ++i) {
    // Integers and exact binary fractions: ties of decimal rounding.
    magnitudes.push_back(static_cast<double>(random() % 2000000));
    magnitudes.push_back(std::ldexp(static_cast<double>(random() % (1u << 24)), -(i % 40)));
    // Measured values: a few digits at any scale.
    magnitudes.push_back(static_cast<double>(random() % 100000) *
                         std::pow(10.0, static_cast<int>(random() % 40) - 25));
    // Any finite bit pattern.
    double any;
    do {
      any = std::bit_cast<double>(random());
    } while (!std::isfinite(any));
    magnitudes.push_back(std::fabs(any));
  }
  std::vector<double> samples;
  samples.reserve(2 * magnitudes.size());
  for (double m : magnitudes) {
    samples.push_back(m);
    samples.push_back(-m);
  }
  return samples;
}

}  // namespace tolvane::text_testing

#endif  // TOLVANE_PLATFORM_TEXT_INTERNAL_DOUBLE_SAMPLES_H_
