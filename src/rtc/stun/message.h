#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/socket_address.h"

namespace sorvan::rtc::stun {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr size_t kHeaderSize = 20;

enum MessageType : uint16_t {
  kBindingRequest = 0x0001,
  kBindingSuccess = 0x0101,
  kBindingError = 0x0111,
  kBindingIndication = 0x0011,
};

enum AttributeType : uint16_t {
  kMappedAddress = 0x0001,
  kUsername = 0x0006,
  kMessageIntegrity = 0x0008,
  kErrorCode = 0x0009,
  kUnknownAttributes = 0x000A,
  kXorMappedAddress = 0x0020,
  kPriority = 0x0024,
  kUseCandidate = 0x0025,
  kSoftware = 0x8022,
  kFingerprint = 0x8028,
  kIceControlled = 0x8029,
  kIceControlling = 0x802A,
};

struct Attribute {
  uint16_t type = 0;
  std::vector<uint8_t> value;
};

using TransactionId = std::array<uint8_t, 12>;

struct Message {
  uint16_t type = 0;
  TransactionId transaction_id{};
  // In wire order. MESSAGE-INTEGRITY and FINGERPRINT appear here after parse but are ignored by
  // serialize, which computes its own.
  std::vector<Attribute> attributes;

  const Attribute* find(uint16_t attribute_type) const;
  void add(uint16_t attribute_type, std::vector<uint8_t> value);
};

// Any byte string is a valid argument; malformed input is an error, never a crash.
std::expected<Message, std::string> parse(std::span<const uint8_t> datagram);

enum class Fingerprint { add, omit };

// Appends MESSAGE-INTEGRITY (HMAC-SHA1 under integrity_key) when a key is given, then
// FINGERPRINT unless omitted. A Binding request without either is exactly 20 bytes.
std::vector<uint8_t> serialize(const Message&, std::optional<std::string_view> integrity_key,
                               Fingerprint fingerprint = Fingerprint::add);

// Checks the datagram's MESSAGE-INTEGRITY (short-term credential: key = password). False when
// it has none or it does not match.
bool verify_integrity(std::span<const uint8_t> datagram, std::string_view key);
// True when the datagram carries a correct FINGERPRINT.
bool verify_fingerprint(std::span<const uint8_t> datagram);

// First-byte and cookie test used to demultiplex (RFC 7983).
bool looks_like_stun(std::span<const uint8_t> datagram);

// Attribute values.
std::vector<uint8_t> encode_mapped_address(const SocketAddress&);
std::vector<uint8_t> encode_xor_mapped_address(const SocketAddress&, const TransactionId&);
std::expected<SocketAddress, std::string> decode_mapped_address(std::span<const uint8_t> value);
std::expected<SocketAddress, std::string> decode_xor_mapped_address(std::span<const uint8_t> value,
                                                                    const TransactionId&);

std::vector<uint8_t> encode_u32(uint32_t);
std::vector<uint8_t> encode_u64(uint64_t);
std::optional<uint32_t> decode_u32(std::span<const uint8_t> value);
std::optional<uint64_t> decode_u64(std::span<const uint8_t> value);

struct ErrorCode {
  uint16_t code = 0;  // 300..699
  std::string reason;
};
std::vector<uint8_t> encode_error_code(const ErrorCode&);
std::optional<ErrorCode> decode_error_code(std::span<const uint8_t> value);

uint32_t crc32(std::span<const uint8_t> bytes);

}  // namespace sorvan::rtc::stun
