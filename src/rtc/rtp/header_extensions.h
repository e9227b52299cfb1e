#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rtc/rtp/packet.h"

namespace sorvan::rtc::rtp {

inline constexpr std::string_view kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr std::string_view kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr std::string_view kAbsSendTimeUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time";

// Negotiated extension ids; 0 = not in use.
struct ExtensionIds {
  uint8_t mid = 0;
  uint8_t transport_cc = 0;
  uint8_t abs_send_time = 0;

  bool operator==(const ExtensionIds&) const = default;
};

// What our offer proposes, the same in every bundled section.
inline constexpr ExtensionIds kDefaultExtensionIds{.mid = 1, .transport_cc = 2, .abs_send_time = 3};

// The transport-wide sequence number: one 16-bit counter across every SSRC of the transport,
// RTX and padding included. `next` also gives the unwrapped count for the estimator.
class TransportSequenceCounter {
 public:
  uint16_t next() { return static_cast<uint16_t>(next_unwrapped()); }
  int64_t next_unwrapped() { return count_++; }
  int64_t peek_unwrapped() const { return count_; }

 private:
  int64_t count_ = 0;
};

// Each setter writes nothing when its id is 0.
void set_transport_sequence(Packet& packet, const ExtensionIds& ids, uint16_t sequence);
std::optional<uint16_t> transport_sequence(const Packet& packet, const ExtensionIds& ids);

void set_mid(Packet& packet, const ExtensionIds& ids, std::string_view mid);
std::optional<std::string_view> mid(const Packet& packet, const ExtensionIds& ids);

// abs-send-time: 24 bits, seconds in 6.18 fixed point, wrapping every 64 s.
uint32_t abs_send_time_value(std::chrono::nanoseconds since_any_epoch);
void set_abs_send_time(Packet& packet, const ExtensionIds& ids,
                       std::chrono::nanoseconds since_any_epoch);

}  // namespace sorvan::rtc::rtp
