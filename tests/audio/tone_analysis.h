#pragma once

#include <algorithm>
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

// The amplitude of the sine at `hz` in each 100 ms block of the left channel: a Hann-windowed
// single-bin Fourier sum, so that a far louder tone elsewhere does not leak into it and a glitch
// between blocks does not matter.
inline std::vector<double> block_amplitudes(std::span<const int16_t> interleaved, double hz) {
  constexpr size_t kBlock = 4800;
  const std::vector<int16_t> left = left_channel(interleaved);
  std::vector<double> out;
  const double step = 2 * std::numbers::pi * hz / kRate;
  for (size_t start = 0; start + kBlock <= left.size(); start += kBlock) {
    std::complex<double> sum{};
    double gain = 0.0;
    for (size_t n = 0; n < kBlock; ++n) {
      const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / double(kBlock));
      sum += w * double(left[start + n]) * std::polar(1.0, -step * double(start + n));
      gain += w;
    }
    out.push_back(2.0 * std::abs(sum) / gain);
  }
  return out;
}

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// The typical amplitude of the sine at `hz` over the blocks.
inline double tone_amplitude(std::span<const int16_t> interleaved, double hz) {
  return median_of(block_amplitudes(interleaved, hz));
}

// The largest amplitude of the sine at `hz` in any block.
inline double loudest_block(std::span<const int16_t> interleaved, double hz) {
  const std::vector<double> v = block_amplitudes(interleaved, hz);
  return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Frequency of the left channel from its rising zero crossings, over the time it sounds: runs
// of exact zeros (a player that fell behind under load) are left out.
inline double zero_crossing_hz(std::span<const int16_t> interleaved) {
  constexpr size_t kGap = 8;  // a sine of any useful amplitude never has this many zeros in a row
  const std::vector<int16_t> left = left_channel(interleaved);
  size_t rising = 0;
  size_t sounding = 0;
  size_t zeros = 0;
  for (size_t n = 0; n < left.size(); ++n) {
    zeros = left[n] == 0 ? zeros + 1 : 0;
    if (zeros < kGap) ++sounding;
    if (n > 0) rising += left[n - 1] < 0 && left[n] >= 0;
  }
  return sounding == 0 ? 0.0 : double(rising) * kRate / double(sounding);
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
