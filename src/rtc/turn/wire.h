#pragma once

// TURN's additions to STUN: methods, attributes, the long-term key, ChannelData and the framing
// of a byte stream (TCP or TLS) into messages.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/socket_address.h"

namespace sorvan::rtc::turn {

enum Method : uint16_t {
  kAllocate = 0x003,
  kRefresh = 0x004,
  kSendMethod = 0x006,
  kDataMethod = 0x007,
  kCreatePermission = 0x008,
  kChannelBind = 0x009,
};

enum MessageClass : uint16_t {
  kRequest = 0x0000,
  kIndication = 0x0010,
  kSuccess = 0x0100,
  kError = 0x0110,
};

constexpr uint16_t message_type(Method method, MessageClass cls) {
  return static_cast<uint16_t>(static_cast<uint16_t>(method) | static_cast<uint16_t>(cls));
}
constexpr uint16_t method_of(uint16_t type) {
  return static_cast<uint16_t>(type & 0x3EEF);
}
constexpr uint16_t class_of(uint16_t type) {
  return static_cast<uint16_t>(type & 0x0110);
}

enum AttributeType : uint16_t {
  kChannelNumber = 0x000C,
  kLifetime = 0x000D,
  kXorPeerAddress = 0x0012,
  kData = 0x0013,
  kRealm = 0x0014,
  kNonce = 0x0015,
  kXorRelayedAddress = 0x0016,
  kRequestedTransport = 0x0019,
};

constexpr uint8_t kTransportUdp = 17;
constexpr uint16_t kFirstChannel = 0x4000;
constexpr uint16_t kLastChannel = 0x4FFF;
constexpr size_t kChannelHeaderSize = 4;

// MD5(username ":" realm ":" password), the key of the long-term credential mechanism.
std::string long_term_key(std::string_view username, std::string_view realm,
                          std::string_view password);

struct ChannelData {
  uint16_t channel = 0;
  std::span<const uint8_t> data;  // a view into the message
};

// True when the first byte is that of a ChannelData message (0x40..0x4F).
bool looks_like_channel_data(std::span<const uint8_t> bytes);
// Over a stream the message is padded to a multiple of four bytes; a datagram need not be.
std::vector<uint8_t> encode_channel_data(uint16_t channel, std::span<const uint8_t> data,
                                         bool padded);
// Any byte string is a valid argument: padding after the data is allowed, a short one is not.
std::expected<ChannelData, std::string> parse_channel_data(std::span<const uint8_t> bytes);

std::vector<uint8_t> encode_channel_number(uint16_t channel);
std::optional<uint16_t> decode_channel_number(std::span<const uint8_t> value);

// Splits the bytes of a stream to a TURN server into whole STUN or ChannelData messages, by
// their own length fields (STUN over TCP carries no framing of its own).
class StreamFramer {
 public:
  // Fails, and stays failed, when the stream cannot be a sequence of such messages.
  std::expected<void, std::string> push(std::span<const uint8_t> bytes);
  // The next whole message (ChannelData without its padding).
  std::optional<std::vector<uint8_t>> next();
  bool failed() const { return failed_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

}  // namespace sorvan::rtc::turn
