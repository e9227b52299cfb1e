#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <span>
#include <vector>

namespace sorvan::audio::testing {

constexpr double kRate = 48000.0;

inline std::vector<int16_t> left_channel(std::span<const int16_t> interleaved) {
  std::vector<int16_t> left;
  left.reserve(interleaved.size() / 2);
  for (size_t i = 0; i + 1 < interleaved.size(); i += 2) left.push_back(interleaved[i]);
  return left;
}

// The amplitude of the sine at `hz` in the left channel (a single-bin Fourier sum).
inline double tone_amplitude(std::span<const int16_t> interleaved, double hz) {
  const std::vector<int16_t> left = left_channel(interleaved);
  if (left.empty()) return 0.0;
  std::complex<double> sum{};
  const double step = 2 * std::numbers::pi * hz / kRate;
  for (size_t n = 0; n < left.size(); ++n)
    sum += double(left[n]) * std::polar(1.0, -step * double(n));
  return 2.0 * std::abs(sum) / double(left.size());
}

// Frequency of the left channel from its rising zero crossings.
inline double zero_crossing_hz(std::span<const int16_t> interleaved) {
  const std::vector<int16_t> left = left_channel(interleaved);
  size_t rising = 0;
  for (size_t n = 1; n < left.size(); ++n) rising += left[n - 1] < 0 && left[n] >= 0;
  return left.empty() ? 0.0 : double(rising) * kRate / double(left.size());
}

inline int32_t peak_of(std::span<const int16_t> samples) {
  int32_t peak = 0;
  for (const int16_t s : samples) peak = std::max(peak, std::abs(int32_t{s}));
  return peak;
}

inline size_t non_zero_of(std::span<const int16_t> samples) {
  size_t n = 0;
  for (const int16_t s : samples) n += s != 0;
  return n;
}

}  // namespace sorvan::audio::testing
