#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvan::video {

// libx264's constant-rate mode (no filler) stays 10-20 % below its target on screen content,
// text and video alike, whatever the preset. The encoder is asked for a little more, by what
// it left unused over the last two seconds, so that about the target comes out. The boost is
// bounded, and half a second that used what was asked ends it at once: new hard content never
// runs over the target for long.
class RateCompensation {
 public:
  static constexpr double kMaxBoost = 1.2;
  // Below this change the encoder is left alone (every new rate reconfigures it).
  static constexpr double kMinChange = 0.02;

  explicit RateCompensation(uint32_t fps);

  // One encoded frame's size and the rate the encoder was asked for while it made it.
  void frame(size_t bytes, uint32_t asked_bps);
  // What to ask the encoder for so that about `target_bps` comes out; `current_bps`, what it is
  // asked for now, is kept while the change would be small.
  uint32_t ask(uint32_t target_bps, uint32_t current_bps) const;
  // Forget what the encoder did (a new stream, a new encoder).
  void reset();

 private:
  struct Frame {
    double bits = 0;
    double asked_bits = 0;
  };
  // Share of what was asked that the newest `frames` frames used; nothing until they exist.
  double used_share(size_t frames) const;

  uint32_t fps_;
  std::vector<Frame> ring_;  // the last two seconds, allocated once
  size_t next_ = 0;
  size_t count_ = 0;
};

}  // namespace sorvan::video
