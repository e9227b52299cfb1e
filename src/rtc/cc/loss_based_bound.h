#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace sorvan::rtc::cc {

// The classic loss rule over reported losses: little loss (up to 2 %) lets the bound grow 8 %
// a second above the rate in use, moderate loss holds it, heavy loss (above 10 %) cuts it by
// half the loss fraction, at most once per 300 ms plus a round trip.
enum class PathQueue : uint8_t { none = 0, rising = 1, standing = 2 };

class LossBasedBound {
 public:
  static constexpr double kLowLoss = 0.02;
  static constexpr double kHighLoss = 0.10;

  explicit LossBasedBound(double initial_bps) : bound_(initial_bps) {}

  // Packets reported since the last call: `lost` newly missing out of `total` newly reported,
  // and `late` reported missing before that have arrived after all (reordered, not lost).
  // Small batches are gathered until they say something.
  // `queue`: what the round trip says of the bottleneck's queue over the batch. A rising one
  // holds the bound where little loss would let it grow; a standing one cuts it as heavy loss
  // would, by kQueueCut, unless the loss cuts deeper.
  void on_packets(size_t lost, size_t late, size_t total, double current_target_bps,
                  base::Instant now, PathQueue queue = PathQueue::none);
  // A loss fraction measured by the receiver (a report block), used as it stands.
  void on_fraction(double fraction, double current_target_bps, base::Instant now);
  static constexpr double kQueueCut = 0.85;
  void set_rtt(base::Clock::duration rtt) { rtt_ = rtt; }
  double bound_bps() const { return bound_; }
  std::optional<double> last_loss_fraction() const { return last_fraction_; }

 private:
  void apply(double fraction, double elapsed_s, double current_target_bps, base::Instant now,
             PathQueue queue = PathQueue::none);

  double bound_;
  size_t pending_lost_ = 0;
  size_t pending_total_ = 0;
  PathQueue pending_queue_ = PathQueue::none;  // the worst of the batch
  std::optional<base::Instant> last_update_;
  std::optional<base::Instant> last_decrease_;
  std::optional<double> last_fraction_;
  base::Clock::duration rtt_ = std::chrono::milliseconds(200);
};

}  // namespace sorvan::rtc::cc
