#include "rtc/rtp/packet.h"

#include <algorithm>

#include "base/big_endian.h"

namespace sorvan::rtc::rtp {

using base::append_u16;
using base::append_u32;
using base::append_u8;
using base::read_u16;
using base::read_u32;

namespace {

constexpr uint16_t kOneByteProfile = 0xBEDE;
constexpr uint16_t kTwoByteProfileMask = 0xFFF0;
constexpr uint16_t kTwoByteProfile = 0x1000;

bool fits_one_byte(const HeaderExtension& e) {
  return e.id >= 1 && e.id <= 14 && !e.data.empty() && e.data.size() <= 16;
}
bool writable(const HeaderExtension& e) {
  return e.id >= 1 && e.data.size() <= 255;
}

bool use_one_byte_form(const Packet& p) {
  return std::all_of(p.extensions.begin(), p.extensions.end(),
                     [](const HeaderExtension& e) { return fits_one_byte(e) || !writable(e); });
}

// Octets of the elements without the 4-octet extension header, before padding to 32 bits.
size_t elements_size(const Packet& p, bool one_byte) {
  size_t size = 0;
  for (const auto& e : p.extensions) {
    if (one_byte ? fits_one_byte(e) : writable(e)) size += (one_byte ? 1 : 2) + e.data.size();
  }
  return size;
}

bool has_writable_extension(const Packet& p, bool one_byte) {
  return std::any_of(p.extensions.begin(), p.extensions.end(), [&](const HeaderExtension& e) {
    return one_byte ? fits_one_byte(e) : writable(e);
  });
}

// RFC 8285 §4.2: id 15 ends the one-byte list, id 0 is padding.
std::expected<std::vector<HeaderExtension>, std::string> parse_one_byte(
    std::span<const uint8_t> data) {
  std::vector<HeaderExtension> out;
  size_t at = 0;
  while (at < data.size()) {
    const uint8_t head = data[at];
    const uint8_t id = head >> 4;
    // Id 0 is reserved for padding: such a byte is skipped whatever its length bits say.
    if (id == 0) {
      ++at;
      continue;
    }
    if (id == 15) break;
    const size_t length = (head & 0x0F) + 1u;
    if (at + 1 + length > data.size()) return std::unexpected("header extension element overruns");
    out.push_back({id, {data.begin() + at + 1, data.begin() + at + 1 + length}});
    at += 1 + length;
  }
  return out;
}

std::expected<std::vector<HeaderExtension>, std::string> parse_two_byte(
    std::span<const uint8_t> data) {
  std::vector<HeaderExtension> out;
  size_t at = 0;
  while (at < data.size()) {
    const uint8_t id = data[at];
    if (id == 0) {
      ++at;
      continue;
    }
    if (at + 2 > data.size()) return std::unexpected("header extension element overruns");
    const size_t length = data[at + 1];
    if (at + 2 + length > data.size()) return std::unexpected("header extension element overruns");
    out.push_back({id, {data.begin() + at + 2, data.begin() + at + 2 + length}});
    at += 2 + length;
  }
  return out;
}

}  // namespace

const HeaderExtension* Packet::extension(uint8_t id) const {
  for (const auto& e : extensions) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

void Packet::set_extension(uint8_t id, std::span<const uint8_t> data) {
  for (auto& e : extensions) {
    if (e.id == id) {
      e.data.assign(data.begin(), data.end());
      return;
    }
  }
  extensions.push_back({id, {data.begin(), data.end()}});
}

void Packet::remove_extension(uint8_t id) {
  std::erase_if(extensions, [id](const HeaderExtension& e) { return e.id == id; });
}

std::expected<Packet, std::string> parse(std::span<const uint8_t> datagram) {
  if (datagram.size() < kFixedHeaderSize) return std::unexpected("shorter than an RTP header");
  const uint8_t first = datagram[0];
  if (first >> 6 != 2) return std::unexpected("RTP version is not 2");
  const bool has_padding = first & 0x20;
  const bool has_extension = first & 0x10;
  const size_t csrc_count = first & 0x0F;

  Packet p;
  p.marker = datagram[1] & 0x80;
  p.payload_type = datagram[1] & 0x7F;
  p.sequence_number = read_u16(datagram, 2);
  p.timestamp = read_u32(datagram, 4);
  p.ssrc = read_u32(datagram, 8);

  size_t at = kFixedHeaderSize;
  if (datagram.size() < at + 4 * csrc_count) return std::unexpected("CSRC list overruns");
  for (size_t i = 0; i < csrc_count; ++i, at += 4) p.csrcs.push_back(read_u32(datagram, at));

  if (has_extension) {
    if (datagram.size() < at + 4) return std::unexpected("extension header overruns");
    const uint16_t profile = read_u16(datagram, at);
    const size_t length = size_t{read_u16(datagram, at + 2)} * 4;
    at += 4;
    if (datagram.size() < at + length) return std::unexpected("header extension overruns");
    const auto data = datagram.subspan(at, length);
    std::expected<std::vector<HeaderExtension>, std::string> elements;
    if (profile == kOneByteProfile) {
      elements = parse_one_byte(data);
    } else if ((profile & kTwoByteProfileMask) == kTwoByteProfile) {
      elements = parse_two_byte(data);
    }
    if (!elements) return std::unexpected(elements.error());
    p.extensions = std::move(*elements);
    at += length;
  }

  size_t end = datagram.size();
  if (has_padding) {
    const uint8_t count = datagram[end - 1];
    if (count == 0) return std::unexpected("padding count is 0");
    if (end - at < count) return std::unexpected("padding overruns the payload");
    p.padding = count;
    end -= count;
  }
  p.payload.assign(datagram.begin() + at, datagram.begin() + end);
  return p;
}

size_t serialized_size(const Packet& p) {
  size_t size = kFixedHeaderSize + 4 * std::min<size_t>(p.csrcs.size(), 15);
  const bool one_byte = use_one_byte_form(p);
  if (has_writable_extension(p, one_byte)) size += 4 + (elements_size(p, one_byte) + 3) / 4 * 4;
  return size + p.payload.size() + p.padding;
}

std::vector<uint8_t> serialize(const Packet& p) {
  std::vector<uint8_t> out;
  out.reserve(serialized_size(p));
  const size_t csrc_count = std::min<size_t>(p.csrcs.size(), 15);
  const bool one_byte = use_one_byte_form(p);
  const bool extension = has_writable_extension(p, one_byte);
  append_u8(out, static_cast<uint8_t>(0x80 | (p.padding ? 0x20 : 0) | (extension ? 0x10 : 0) |
                                      csrc_count));
  append_u8(out, static_cast<uint8_t>((p.marker ? 0x80 : 0) | (p.payload_type & 0x7F)));
  append_u16(out, p.sequence_number);
  append_u32(out, p.timestamp);
  append_u32(out, p.ssrc);
  for (size_t i = 0; i < csrc_count; ++i) append_u32(out, p.csrcs[i]);
  if (extension) {
    const size_t words = (elements_size(p, one_byte) + 3) / 4;
    append_u16(out, one_byte ? kOneByteProfile : kTwoByteProfile);
    append_u16(out, static_cast<uint16_t>(words));
    const size_t start = out.size();
    for (const auto& e : p.extensions) {
      if (one_byte) {
        if (!fits_one_byte(e)) continue;
        append_u8(out, static_cast<uint8_t>(e.id << 4 | (e.data.size() - 1)));
      } else {
        if (!writable(e)) continue;
        append_u8(out, e.id);
        append_u8(out, static_cast<uint8_t>(e.data.size()));
      }
      out.insert(out.end(), e.data.begin(), e.data.end());
    }
    out.resize(start + words * 4, 0);
  }
  out.insert(out.end(), p.payload.begin(), p.payload.end());
  if (p.padding) {
    out.resize(out.size() + p.padding - 1, 0);
    out.push_back(p.padding);
  }
  return out;
}

}  // namespace sorvan::rtc::rtp
