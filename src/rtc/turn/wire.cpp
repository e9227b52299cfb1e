/*
 * Converts between bytes and the TURN pieces that lie outside ordinary STUN messages: ChannelData,
 * channel numbers and the long-term key. StreamFramer cuts a byte stream back into messages:
 * push() appends what was read, and next() is called until it returns nullopt. Both share buffer_
 * and start_, the offset of the first byte not yet handed out, and a framing error stops both for
 * good.
 */
#include "rtc/turn/wire.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "rtc/stun/message.h"

namespace sorvan::rtc::turn {
namespace {

// Big-endian, without a bounds check: the caller makes sure that at + 1 lies inside the span.
uint16_t read16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// Rounds up to a multiple of four: 5 becomes 8, while 0 and 8 stay as they are.
size_t padded(size_t n) {
  return (n + 3) & ~size_t{3};
}

// No message to a TURN client is larger than one STUN message can be.
constexpr size_t kMaxBuffered = 2 * (stun::kHeaderSize + 0xFFFF);

}  // namespace

std::string long_term_key(std::string_view username, std::string_view realm,
                          std::string_view password) {
  const std::string input = fmt::format("{}:{}:{}", username, realm, password);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
  // The raw digest, not hex text. It may contain zero bytes, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Matches first bytes 0x40 to 0x4F. A STUN message starts with two zero bits, so it cannot be
// mistaken for one.
bool looks_like_channel_data(std::span<const uint8_t> bytes) {
  return !bytes.empty() && (bytes[0] & 0xF0) == 0x40;
}

std::vector<uint8_t> encode_channel_data(uint16_t channel, std::span<const uint8_t> data,
                                         bool pad) {
  std::vector<uint8_t> out;
  out.reserve(kChannelHeaderSize + padded(data.size()));
  out.push_back(static_cast<uint8_t>(channel >> 8));
  out.push_back(static_cast<uint8_t>(channel));
  out.push_back(static_cast<uint8_t>(data.size() >> 8));
  out.push_back(static_cast<uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // The length field written above still counts the data alone: 5 bytes of data give length 5 and
  // 12 bytes in total, or 9 without padding.
  if (pad) out.resize(kChannelHeaderSize + padded(data.size()), 0);
  return out;
}

std::expected<ChannelData, std::string> parse_channel_data(std::span<const uint8_t> bytes) {
  if (bytes.size() < kChannelHeaderSize) {
    return std::unexpected(fmt::format("ChannelData too short ({} bytes)", bytes.size()));
  }
  const uint16_t channel = read16(bytes, 0);
  if (channel < kFirstChannel || channel > kLastChannel) {
    return std::unexpected(fmt::format("channel number {:#06x} out of range", channel));
  }
  const size_t length = read16(bytes, 2);
  // The size check at the top keeps this subtraction from wrapping. Bytes beyond the stated length
  // are tolerated and left out, which covers padding.
  if (length > bytes.size() - kChannelHeaderSize) {
    return std::unexpected(fmt::format("ChannelData length {} exceeds the {} bytes that follow",
                                       length, bytes.size() - kChannelHeaderSize));
  }
  return ChannelData{channel, bytes.subspan(kChannelHeaderSize, length)};
}

std::vector<uint8_t> encode_channel_number(uint16_t channel) {
  return {static_cast<uint8_t>(channel >> 8), static_cast<uint8_t>(channel), 0, 0};
}

std::optional<uint16_t> decode_channel_number(std::span<const uint8_t> value) {
  if (value.size() != 4) return std::nullopt;
  return read16(value, 0);
}

std::expected<void, std::string> StreamFramer::push(std::span<const uint8_t> bytes) {
  if (failed_) return std::unexpected("the stream failed earlier");
  // Everything was handed out, so the space can be reused without moving any bytes.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  // Counts just the bytes not yet handed out. Going over the limit is permanent, since dropping
  // part of a stream would lose the message boundaries.
  if (buffer_.size() - start_ + bytes.size() > kMaxBuffered) {
    failed_ = true;
    return std::unexpected("more unframed bytes than any message can hold");
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

std::optional<std::vector<uint8_t>> StreamFramer::next() {
  if (failed_) return std::nullopt;
  const std::span<const uint8_t> rest(buffer_.data() + start_, buffer_.size() - start_);
  if (rest.size() < kChannelHeaderSize) return std::nullopt;
  // STUN and ChannelData both keep their length in bytes 2 and 3, so it can be read before the
  // kind is known.
  const size_t length = read16(rest, 2);
  size_t whole = 0;
  size_t keep = 0;
  if ((rest[0] & 0xC0) == 0) {
    whole = stun::kHeaderSize + length;
    keep = whole;
  } else if (looks_like_channel_data(rest)) {
    // `whole` is what leaves the stream and `keep` what the caller gets: for length 5, 12 bytes
    // are consumed and 9 returned, without the padding.
    whole = kChannelHeaderSize + padded(length);
    keep = kChannelHeaderSize + length;
  } else {
    failed_ = true;
    return std::nullopt;
  }
  if (rest.size() < whole) return std::nullopt;
  // Copied out first, because `rest` is a view of buffer_, which is cleared or shifted below.
  std::vector<uint8_t> message(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(keep));
  start_ += whole;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > kMaxBuffered / 2) {
    // Shifting waits until over half the limit has been consumed, so small messages do not each
    // cause a move of the remaining bytes.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  return message;
}

}  // namespace sorvan::rtc::turn
