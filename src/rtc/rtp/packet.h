#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace sorvan::rtc::rtp {

// One header extension element (RFC 8285), without its id/length header.
struct HeaderExtension {
  uint8_t id = 0;
  std::vector<uint8_t> data;
};

// An RTP packet (RFC 3550 §5.1) as a plain value.
struct Packet {
  bool marker = false;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrcs;
  std::vector<HeaderExtension> extensions;
  std::vector<uint8_t> payload;
  uint8_t padding = 0;  // padding octets at the end, the count octet included; 0 = none

  const HeaderExtension* extension(uint8_t id) const;
  // Replaces an element of that id or adds one.
  void set_extension(uint8_t id, std::span<const uint8_t> data);
  void remove_extension(uint8_t id);
};

inline constexpr size_t kFixedHeaderSize = 12;

// Any byte string is a valid argument. Reads the one-byte (0xBEDE) and two-byte (0x100x)
// extension forms; another extension profile is skipped and leaves `extensions` empty.
std::expected<Packet, std::string> parse(std::span<const uint8_t> datagram);

// One-byte form (0xBEDE) when every element fits it (id 1-14, 1-16 octets), else the two-byte
// form. Elements with id 0, or longer than 255 octets, are not written.
std::vector<uint8_t> serialize(const Packet& packet);
size_t serialized_size(const Packet& packet);

}  // namespace sorvan::rtc::rtp
