/*
 * Reads, writes and checks STUN messages and the attribute values they carry. locate walks the
 * attribute headers and proves every length before parse or a verify function touches the bytes.
 * parse does not check integrity or fingerprint: the verify functions do that on the raw datagram,
 * because both values depend on the exact bytes and on the header's length field. serialize
 * therefore rewrites that length before computing each one. Attribute values are built and read
 * separately by the encode and decode functions.
 */
#include "rtc/stun/message.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>
#include <algorithm>

#include "base/big_endian.h"

namespace sorvan::rtc::stun {
namespace {

constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr size_t kIntegritySize = 20;

// Rounds up to a multiple of 4, the alignment of STUN attributes: 5 becomes 8, and 8 stays 8.
size_t padded(size_t n) {
  return (n + 3) & ~size_t{3};
}

void append_attribute(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> value) {
  base::append_u16(out, type);
  // The length field holds the unpadded size, so a reader must work out the zero padding itself,
  // as locate does.
  base::append_u16(out, static_cast<uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  out.resize(out.size() + padded(value.size()) - value.size(), 0);
}

std::array<uint8_t, kIntegritySize> hmac_sha1(std::string_view key, std::span<const uint8_t> data) {
  std::array<uint8_t, kIntegritySize> out{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &length);
  return out;
}

// Offsets of the attribute headers of a well-formed message (lengths checked by the walk).
struct Located {
  size_t offset = 0;
  uint16_t type = 0;
  uint16_t length = 0;
};

// Returns nothing unless the header is valid and the attributes fill the datagram exactly; a bare
// 20-byte header gives an empty list. Callers may read each listed value without further bounds
// checks.
std::optional<std::vector<Located>> locate(std::span<const uint8_t> d) {
  if (d.size() < kHeaderSize || (d[0] & 0xC0) != 0 || base::read_u32(d, 4) != kMagicCookie) {
    return std::nullopt;
  }
  const size_t length = base::read_u16(d, 2);
  if ((length & 3) != 0 || kHeaderSize + length != d.size()) return std::nullopt;
  std::vector<Located> out;
  size_t at = kHeaderSize;
  while (at < d.size()) {
    if (d.size() - at < 4) return std::nullopt;
    const Located l{at, base::read_u16(d, at), base::read_u16(d, at + 2)};
    // Subtracting on the right keeps the comparison free of wraparound; the check above ensures
    // that at least 4 bytes remain. The padding must be present as well, even after the last
    // attribute.
    if (padded(l.length) > d.size() - at - 4) return std::nullopt;
    out.push_back(l);
    // A 5-byte value advances by 12: 4 for the header and 8 for the padded value.
    at += 4 + padded(l.length);
  }
  return out;
}

}  // namespace

// Returns the first match. The pointer refers into attributes, so a later add may invalidate it.
const Attribute* Message::find(uint16_t attribute_type) const {
  for (const auto& a : attributes) {
    if (a.type == attribute_type) return &a;
  }
  return nullptr;
}

void Message::add(uint16_t attribute_type, std::vector<uint8_t> value) {
  attributes.push_back(Attribute{attribute_type, std::move(value)});
}

bool looks_like_stun(std::span<const uint8_t> d) {
  // The size test comes first so that the cookie read stays in bounds. The attributes are not
  // examined, so parse can still refuse a datagram that passes here.
  return d.size() >= kHeaderSize && d[0] < 4 && base::read_u32(d, 4) == kMagicCookie;
}

std::expected<Message, std::string> parse(std::span<const uint8_t> d) {
  if (d.size() < kHeaderSize) {
    return std::unexpected(fmt::format("STUN message too short ({} bytes)", d.size()));
  }
  if ((d[0] & 0xC0) != 0) return std::unexpected("not a STUN message (top bits set)");
  if (base::read_u32(d, 4) != kMagicCookie) return std::unexpected("STUN magic cookie missing");
  const size_t length = base::read_u16(d, 2);
  if ((length & 3) != 0) return std::unexpected("STUN length not a multiple of 4");
  if (kHeaderSize + length != d.size()) {
    return std::unexpected(
        fmt::format("STUN length {} does not match the datagram ({} bytes)", length, d.size()));
  }
  // The tests above repeat those in locate to give each failure its own message, which leaves a
  // bad attribute as the only reason for locate to fail here.
  auto located = locate(d);
  if (!located) return std::unexpected("STUN attribute runs past the end of the message");
  Message m;
  m.type = base::read_u16(d, 0);
  std::copy(d.begin() + 8, d.begin() + 20, m.transaction_id.begin());
  bool seen_integrity = false;
  for (const auto& l : *located) {
    // Only FINGERPRINT may follow MESSAGE-INTEGRITY; anything else is not covered by it.
    if (seen_integrity && l.type != kFingerprint) continue;
    if (l.type == kMessageIntegrity) seen_integrity = true;
    const auto value = d.subspan(l.offset + 4, l.length);
    m.attributes.push_back(Attribute{l.type, {value.begin(), value.end()}});
  }
  return m;
}

std::vector<uint8_t> serialize(const Message& m, std::optional<std::string_view> integrity_key,
                               Fingerprint fingerprint) {
  std::vector<uint8_t> out;
  // The top two bits of a STUN message are zero, and locate and parse refuse anything else.
  base::append_u16(out, m.type & 0x3FFF);
  base::append_u16(out, 0);
  base::append_u32(out, kMagicCookie);
  out.insert(out.end(), m.transaction_id.begin(), m.transaction_id.end());
  for (const auto& a : m.attributes) {
    // Received copies would be stale, so a parsed message can be serialized again and gets fresh
    // values below.
    if (a.type == kMessageIntegrity || a.type == kFingerprint) continue;
    append_attribute(out, a.type, a.value);
  }
  if (integrity_key) {
    // The length covers the integrity attribute itself but not a later FINGERPRINT.
    base::store_u16(out, 2, static_cast<uint16_t>(out.size() - kHeaderSize + 4 + kIntegritySize));
    const auto mac = hmac_sha1(*integrity_key, out);
    append_attribute(out, kMessageIntegrity, mac);
  }
  if (fingerprint == Fingerprint::add) {
    // The CRC must see the final length, so the 8 bytes of FINGERPRINT are counted before they are
    // appended. It comes last because it also covers MESSAGE-INTEGRITY.
    base::store_u16(out, 2, static_cast<uint16_t>(out.size() - kHeaderSize + 8));
    const uint32_t crc = crc32(out) ^ kFingerprintXor;
    base::append_u16(out, kFingerprint);
    base::append_u16(out, 4);
    base::append_u32(out, crc);
  }
  // Needed when neither trailer was added, as the length is still zero then; otherwise it stores
  // the value already there.
  base::store_u16(out, 2, static_cast<uint16_t>(out.size() - kHeaderSize));
  return out;
}

// Rebuilds what the sender hashed: the bytes before MESSAGE-INTEGRITY, with the header length
// ending at that attribute. The first such attribute decides the result.
bool verify_integrity(std::span<const uint8_t> d, std::string_view key) {
  const auto located = locate(d);
  if (!located) return false;
  for (const auto& l : *located) {
    if (l.type != kMessageIntegrity) continue;
    if (l.length != kIntegritySize) return false;
    std::vector<uint8_t> covered(d.begin(), d.begin() + static_cast<ptrdiff_t>(l.offset));
    // The received length may also count a FINGERPRINT. With MESSAGE-INTEGRITY at offset 20, the
    // datagram says 32 but the hash was made with 24.
    base::store_u16(covered, 2, static_cast<uint16_t>(l.offset + 4 + kIntegritySize - kHeaderSize));
    const auto mac = hmac_sha1(key, covered);
    const auto sent = d.subspan(l.offset + 4, kIntegritySize);
    // Takes the same time wherever the first difference lies, so timing does not reveal how much
    // of a MAC matched.
    return CRYPTO_memcmp(mac.data(), sent.data(), kIntegritySize) == 0;
  }
  return false;
}

bool verify_fingerprint(std::span<const uint8_t> d) {
  const auto located = locate(d);
  if (!located || located->empty()) return false;
  // FINGERPRINT must be the last attribute. The header length then already includes it, so the CRC
  // runs over the received bytes unchanged.
  const Located& last = located->back();
  if (last.type != kFingerprint || last.length != 4) return false;
  const uint32_t crc = crc32(d.subspan(0, last.offset)) ^ kFingerprintXor;
  return crc == base::read_u32(d, last.offset + 4);
}

std::vector<uint8_t> encode_mapped_address(const SocketAddress& a) {
  // Sized once: growing it byte by byte made g++ 12 at -O3 see a copy out of a 4-byte buffer
  // that cannot happen (-Wstringop-overread).
  const size_t ip_size = a.is_v6 ? 16 : 4;
  std::vector<uint8_t> v(4 + ip_size);
  // Byte 0 is reserved and stays zero; byte 1 is the address family.
  v[1] = a.is_v6 ? 0x02 : 0x01;
  base::store_u16(v, 2, a.port);
  std::copy_n(a.ip.begin(), ip_size, v.begin() + 4);
  return v;
}

std::vector<uint8_t> encode_xor_mapped_address(const SocketAddress& a, const TransactionId& id) {
  auto v = encode_mapped_address(a);
  // The mask is the magic cookie followed by the transaction ID. IPv4 uses only the cookie part,
  // while IPv6 needs all 16 bytes and so decodes correctly only with the same ID.
  std::array<uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  // The port is XORed with the upper half of the cookie: port 80, 0x0050, is sent as 0x2142.
  v[2] ^= 0x21;
  v[3] ^= 0x12;
  for (size_t i = 4; i < v.size(); ++i) v[i] ^= mask[i - 4];
  return v;
}

std::expected<SocketAddress, std::string> decode_mapped_address(std::span<const uint8_t> v) {
  if (v.size() < 4) return std::unexpected("address attribute too short");
  SocketAddress a;
  a.port = base::read_u16(v, 2);
  if (v[1] == 0x01) {
    // Each family needs its full address, but extra trailing bytes are ignored.
    if (v.size() < 8) return std::unexpected("IPv4 address attribute too short");
    std::copy(v.begin() + 4, v.begin() + 8, a.ip.begin());
  } else if (v[1] == 0x02) {
    if (v.size() < 20) return std::unexpected("IPv6 address attribute too short");
    a.is_v6 = true;
    std::copy(v.begin() + 4, v.begin() + 20, a.ip.begin());
  } else {
    return std::unexpected(fmt::format("unknown address family {}", v[1]));
  }
  return a;
}

std::expected<SocketAddress, std::string> decode_xor_mapped_address(std::span<const uint8_t> v,
                                                                    const TransactionId& id) {
  // XOR undoes itself, so the value is read as a plain address first and then unmasked. The family
  // byte is never masked, so the size checks there hold.
  auto a = decode_mapped_address(v);
  if (!a) return a;
  std::array<uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  a->port ^= 0x2112;
  for (size_t i = 0; i < (a->is_v6 ? 16u : 4u); ++i) a->ip[i] ^= mask[i];
  return a;
}

std::vector<uint8_t> encode_u32(uint32_t value) {
  std::vector<uint8_t> v;
  base::append_u32(v, value);
  return v;
}

std::vector<uint8_t> encode_u64(uint64_t value) {
  std::vector<uint8_t> v;
  base::append_u32(v, static_cast<uint32_t>(value >> 32));
  base::append_u32(v, static_cast<uint32_t>(value));
  return v;
}

std::optional<uint32_t> decode_u32(std::span<const uint8_t> v) {
  // Only the exact size is accepted, so a shorter or longer value yields nothing.
  if (v.size() != 4) return std::nullopt;
  return base::read_u32(v, 0);
}

std::optional<uint64_t> decode_u64(std::span<const uint8_t> v) {
  if (v.size() != 8) return std::nullopt;
  return (uint64_t{base::read_u32(v, 0)} << 32) | base::read_u32(v, 4);
}

std::vector<uint8_t> encode_error_code(const ErrorCode& e) {
  // The code is sent as hundreds and remainder: 401 becomes the bytes 4 and 1, after two reserved
  // zero bytes.
  std::vector<uint8_t> v{0, 0, static_cast<uint8_t>(e.code / 100),
                         static_cast<uint8_t>(e.code % 100)};
  for (const char c : e.reason) v.push_back(static_cast<uint8_t>(c));
  return v;
}

std::optional<ErrorCode> decode_error_code(std::span<const uint8_t> v) {
  if (v.size() < 4) return std::nullopt;
  ErrorCode e;
  // Only the low three bits of the third byte carry the hundreds; the rest are reserved and
  // ignored.
  e.code = static_cast<uint16_t>((v[2] & 0x07) * 100 + v[3]);
  e.reason.assign(v.begin() + 4, v.end());
  return e;
}

// The common reflected CRC-32, as used by zlib and Ethernet; the ASCII digits "123456789" give
// 0xCBF43926. The table is built at compile time and holds the effect of each byte value, so the
// loop handles a byte per step instead of a bit.
uint32_t crc32(std::span<const uint8_t> bytes) {
  static constexpr auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace sorvan::rtc::stun
