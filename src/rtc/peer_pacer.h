#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/clock.h"
#include "rtc/cc/pacer.h"
#include "rtc/cc/retransmission_limiter.h"
#include "rtc/rtp/packet.h"

namespace sorvan::rtc {

// Media packets wait here between packetization and the wire.
struct PacedPacket {
  size_t section = 0;
  rtp::Packet packet;  // the transport-wide number and send time are stamped as it leaves
  cc::PacketClass kind = cc::PacketClass::video;
  bool first_of_frame = false;  // the first packet of a written frame
};

// The peer's pacer: at a multiple of the estimate once there is one, audio first, stale video
// dropped; and the admission of retransmissions. Without bandwidth estimation nothing is held
// back (the order still puts audio first).
class PeerPacer {
 public:
  void set_target_bitrate(double bits_per_second, std::optional<double> ceiling = std::nullopt,
                          double floor = 0) {
    target_ = bits_per_second;
    pacer_.set_target_bitrate(bits_per_second, ceiling, floor);
  }

  void enqueue(PacedPacket packet, base::Instant now) {
    note(now);
    const size_t bytes = rtp::serialized_size(packet.packet);
    const cc::PacketClass kind = packet.kind;
    pacer_.enqueue(kind, bytes, std::move(packet), now);
  }

  std::optional<PacedPacket> release(base::Instant now) {
    note(now);
    return pacer_.poll(now);
  }

  // When release() will next give a packet; nothing when the queue is empty.
  std::optional<base::Instant> next_release() const {
    if (!last_) return std::nullopt;
    return pacer_.next_send_time(*last_);
  }

  size_t queued() const { return pacer_.queued(); }
  size_t queued(cc::PacketClass kind) const { return pacer_.queued(kind); }
  uint64_t dropped() const { return pacer_.dropped(); }
  double pacing_rate() const { return pacer_.pacing_rate(); }

  // Whether a NACKed packet (`sent` when it first left) is to be resent now.
  bool admit_retransmission(uint32_t ssrc, uint16_t sequence, size_t bytes, base::Instant sent,
                            base::Instant now, base::Clock::duration rtt) {
    return limiter_.allow(ssrc, sequence, bytes, sent, now, rtt, target_);
  }

 private:
  // No estimate: a rate no path reaches, so that the budget never holds anything back.
  static constexpr double kUnpaced = 1e12;

  void note(base::Instant now) {
    if (!last_ || now > *last_) last_ = now;
  }

  cc::Pacer<PacedPacket> pacer_{kUnpaced / cc::PacerConfig{}.pacing_factor};
  double target_ = std::numeric_limits<double>::infinity();
  cc::RetransmissionLimiter limiter_;
  std::optional<base::Instant> last_;
};

}  // namespace sorvan::rtc
