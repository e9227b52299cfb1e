#pragma once

#include <cstdint>
#include <optional>

namespace sorvan::rtc::cc {

// Extends a wrapping counter of `Bits` bits to 64 bits: each value is placed nearest to the
// last one, so reordering within half the range is handled and wrap-around is counted.
template <int Bits>
class SequenceUnwrapper {
  static_assert(Bits > 1 && Bits < 63);

 public:
  static constexpr int64_t kRange = int64_t{1} << Bits;

  int64_t unwrap(int64_t value) {
    const int64_t masked = value & (kRange - 1);
    if (!last_) {
      last_ = masked;
      return masked;
    }
    int64_t delta = (masked - *last_) & (kRange - 1);
    if (delta >= kRange / 2) delta -= kRange;
    *last_ += delta;
    return *last_;
  }

  // Where `value` lies nearest to `anchor` (an unwrapped value), without changing the state.
  static int64_t nearest(int64_t value, int64_t anchor) {
    int64_t delta = (value - anchor) & (kRange - 1);
    if (delta >= kRange / 2) delta -= kRange;
    return anchor + delta;
  }

 private:
  std::optional<int64_t> last_;
};

}  // namespace sorvan::rtc::cc
