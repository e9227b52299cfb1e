/*
 * Decodes a received RTCP datagram into typed packets. parse_compound walks the datagram header by
 * header, strips padding and hands each body to parse_one, which picks a decoder by packet type
 * and, for feedback, by format. The decoders get the body without its 4-octet header, so their
 * offsets count from there, and they return nullopt for a body they refuse. That costs one packet,
 * counted as skipped, whereas broken framing fails the whole call, because the next header can no
 * longer be located. No state outlives a call.
 */
#include "rtc/rtcp/parser.h"

#include <limits>
#include <optional>

#include "base/big_endian.h"

namespace sorvan::rtc::rtcp {
namespace {

using base::read_u16;
using base::read_u24;
using base::read_u32;
using base::read_u64;
using Bytes = std::span<const uint8_t>;

// In feedback packets the low five bits of the first header octet carry a format instead of a
// count. Format 15 occurs under both 205 and 206, so a format has meaning only together with its
// packet type.
constexpr uint8_t kNackFormat = 1;
constexpr uint8_t kTransportCcFormat = 15;
constexpr uint8_t kPliFormat = 1;
constexpr uint8_t kFirFormat = 4;
constexpr uint8_t kAppLayerFormat = 15;
constexpr size_t kReportBlockSize = 24;

int32_t sign_extend_24(uint32_t v) {
  // Moves bit 23 into the sign bit, then shifts back arithmetically: 0xFFFFFF becomes 0xFFFFFF00
  // and then -1, while 5 stays 5.
  return static_cast<int32_t>(v << 8) >> 8;
}

// Does no bounds check of its own: the caller must have made sure that 24 octets follow `at`.
ReportBlock report_block(Bytes b, size_t at) {
  ReportBlock r;
  r.ssrc = read_u32(b, at);
  r.fraction_lost = b[at + 4];
  r.cumulative_lost = sign_extend_24(read_u24(b, at + 5));
  r.extended_highest_sequence = read_u32(b, at + 8);
  r.jitter = read_u32(b, at + 12);
  r.last_sr = read_u32(b, at + 16);
  r.delay_since_last_sr = read_u32(b, at + 20);
  return r;
}

std::optional<Packet> sender_report(Bytes body, size_t count) {
  // The sender's own 24 octets come first, then 24 per block, so two blocks need 72. Octets beyond
  // the counted blocks are ignored, not refused.
  if (body.size() < 24 + count * kReportBlockSize) return std::nullopt;
  SenderReport sr;
  sr.ssrc = read_u32(body, 0);
  sr.ntp_time = read_u64(body, 4);
  sr.rtp_timestamp = read_u32(body, 12);
  sr.packet_count = read_u32(body, 16);
  sr.octet_count = read_u32(body, 20);
  for (size_t i = 0; i < count; ++i)
    sr.reports.push_back(report_block(body, 24 + i * kReportBlockSize));
  return sr;
}

std::optional<Packet> receiver_report(Bytes body, size_t count) {
  if (body.size() < 4 + count * kReportBlockSize) return std::nullopt;
  ReceiverReport rr;
  rr.ssrc = read_u32(body, 0);
  for (size_t i = 0; i < count; ++i)
    rr.reports.push_back(report_block(body, 4 + i * kReportBlockSize));
  return rr;
}

// Chunks are 32-bit aligned; each item list ends with a null octet, padded to the next word.
std::optional<Packet> sdes(Bytes body, size_t count) {
  Sdes out;
  size_t at = 0;
  for (size_t c = 0; c < count; ++c) {
    if (body.size() < at + 4) return std::nullopt;
    SdesChunk chunk;
    chunk.ssrc = read_u32(body, at);
    at += 4;
    while (true) {
      // An item list that reaches the end of the body without its null octet makes the whole
      // packet malformed.
      if (at >= body.size()) return std::nullopt;
      const uint8_t type = body[at];
      if (type == 0) {
        // The body starts on a word boundary, so rounding the offset is enough: a null at 9 leads
        // to 12, and a null at 8 also leads to 12, since the rest of its word is padding.
        at = (at + 4) / 4 * 4;  // the null octet and the padding up to the word end
        break;
      }
      if (at + 2 > body.size()) return std::nullopt;
      const size_t length = body[at + 1];
      if (at + 2 + length > body.size()) return std::nullopt;
      chunk.items.push_back(
          {type, std::string(reinterpret_cast<const char*>(body.data() + at + 2), length)});
      at += 2 + length;
    }
    out.chunks.push_back(std::move(chunk));
  }
  return out;
}

std::optional<Packet> bye(Bytes body, size_t count) {
  if (body.size() < 4 * count) return std::nullopt;
  Bye out;
  for (size_t i = 0; i < count; ++i) out.ssrcs.push_back(read_u32(body, 4 * i));
  const size_t at = 4 * count;
  // The reason is optional: with nothing after the SSRCs it stays empty. Octets after the text are
  // not looked at.
  if (at < body.size()) {
    const size_t length = body[at];
    if (at + 1 + length > body.size()) return std::nullopt;
    out.reason.assign(reinterpret_cast<const char*>(body.data() + at + 1), length);
  }
  return out;
}

std::optional<Packet> nack(Bytes body) {
  if (body.size() < 8) return std::nullopt;
  Nack out;
  out.sender_ssrc = read_u32(body, 0);
  out.media_ssrc = read_u32(body, 4);
  // Stops when fewer than 4 octets remain, so a body of just the two SSRCs gives an empty list.
  for (size_t at = 8; at + 4 <= body.size(); at += 4) {
    const uint16_t pid = read_u16(body, at);
    const uint16_t blp = read_u16(body, at + 2);
    out.sequence_numbers.push_back(pid);
    for (int bit = 0; bit < 16; ++bit) {
      // Bit 0 stands for the number right after the PID: PID 100 with BLP 0x0005 gives 100, 101
      // and 103. The cast wraps from 65535 to 0.
      if (blp & (1u << bit)) out.sequence_numbers.push_back(static_cast<uint16_t>(pid + bit + 1));
    }
  }
  return out;
}

std::optional<Packet> transport_feedback(Bytes body) {
  if (body.size() < 16) return std::nullopt;
  TransportFeedback out;
  out.sender_ssrc = read_u32(body, 0);
  out.media_ssrc = read_u32(body, 4);
  out.base_sequence = read_u16(body, 8);
  const size_t status_count = read_u16(body, 10);
  out.reference_time = sign_extend_24(read_u24(body, 12));
  out.feedback_count = body[15];

  std::vector<uint8_t> symbols;
  symbols.reserve(status_count);
  size_t at = 16;
  // All chunks must be read before any delta, because the deltas start right after the last chunk.
  // Each pass consumes two octets, so even runs of length 0 end the loop once the body runs out.
  // Surplus symbols in the last chunk are dropped.
  while (symbols.size() < status_count) {
    if (at + 2 > body.size()) return std::nullopt;
    const uint16_t chunk = read_u16(body, at);
    at += 2;
    if ((chunk & 0x8000) == 0) {
      // A clear top bit means a run: two bits of symbol, then 13 bits of length, so 0x2005 is
      // symbol 1 five times.
      const uint8_t symbol = (chunk >> 13) & 0x3;
      const size_t run = chunk & 0x1FFF;
      for (size_t i = 0; i < run && symbols.size() < status_count; ++i) symbols.push_back(symbol);
    } else if ((chunk & 0x4000) == 0) {
      // Top bits 1 and 0: fourteen one-bit symbols, highest bit first.
      for (int i = 13; i >= 0 && symbols.size() < status_count; --i) {
        symbols.push_back((chunk >> i) & 0x1);
      }
    } else {
      // Top bits 1 and 1: seven two-bit symbols, highest pair first.
      for (int i = 6; i >= 0 && symbols.size() < status_count; --i) {
        symbols.push_back((chunk >> (2 * i)) & 0x3);
      }
    }
  }

  out.packets.reserve(status_count);
  // The symbol decides how many delta octets a packet has: none for 0, one unsigned for 1, two
  // signed for 2. A wrong width for one packet would shift the deltas of all later ones.
  for (size_t i = 0; i < symbols.size(); ++i) {
    PacketStatus status;
    status.sequence = static_cast<uint16_t>(out.base_sequence + i);
    switch (symbols[i]) {
      case 0:
        break;
      case 1:
        if (at + 1 > body.size()) return std::nullopt;
        status.received = true;
        // Deltas count in 250 µs: an octet of 4 is 1000 µs, and 255 is the limit at 63750 µs.
        status.delta_us = int64_t{body[at]} * 250;
        at += 1;
        break;
      case 2:
        if (at + 2 > body.size()) return std::nullopt;
        status.received = true;
        // The cast to a signed type keeps negative deltas, which reordered packets produce: 0xFFFC
        // is -4 units, or -1000 µs.
        status.delta_us = int64_t{static_cast<int16_t>(read_u16(body, at))} * 250;
        at += 2;
        break;
      default:
        return std::nullopt;  // reserved symbol
    }
    out.packets.push_back(status);
  }
  return out;
}

std::optional<Packet> pli(Bytes body) {
  if (body.size() < 8) return std::nullopt;
  return Pli{read_u32(body, 0), read_u32(body, 4)};
}

std::optional<Packet> fir(Bytes body) {
  if (body.size() < 8) return std::nullopt;
  Fir out;
  out.sender_ssrc = read_u32(body, 0);
  out.media_ssrc = read_u32(body, 4);
  for (size_t at = 8; at + 8 <= body.size(); at += 8) {
    out.entries.push_back({read_u32(body, at), body[at + 4]});
  }
  return out;
}

std::optional<Packet> remb(Bytes body) {
  if (body.size() < 16) return std::nullopt;
  // Format 15 is shared by application-defined messages, so these four letters decide whether the
  // body is a REMB at all.
  if (body[8] != 'R' || body[9] != 'E' || body[10] != 'M' || body[11] != 'B') return std::nullopt;
  Remb out;
  out.sender_ssrc = read_u32(body, 0);
  const size_t count = body[12];
  const unsigned exponent = body[13] >> 2;
  // Octet 13 holds six exponent bits and the top two mantissa bits, so the 24-bit read picks up
  // the exponent and the mask removes it. Eighteen bits shifted by up to 46 still fit in 64, hence
  // the limit tested below: 0x20000 at exponent 47 would need bit 64.
  const uint64_t mantissa = read_u24(body, 13) & 0x3FFFF;
  if (body.size() < 16 + 4 * count) return std::nullopt;
  // An 18-bit mantissa shifted past bit 63 saturates instead of wrapping.
  out.bitrate_bps = mantissa != 0 && exponent > 46 && (mantissa >> (64 - exponent)) != 0
                        ? std::numeric_limits<uint64_t>::max()
                        : mantissa << exponent;
  for (size_t i = 0; i < count; ++i) out.ssrcs.push_back(read_u32(body, 16 + 4 * i));
  return out;
}

// Blocks of RFC 3611 §3: type, a type-specific octet, then the block's length in words less
// one (its header included). A block that overruns the packet makes the packet malformed.
std::optional<Packet> extended_report(Bytes body) {
  if (body.size() < 4) return std::nullopt;
  ExtendedReport xr;
  xr.ssrc = read_u32(body, 0);
  size_t at = 4;
  while (at < body.size()) {
    if (body.size() - at < 4) return std::nullopt;
    const uint8_t block_type = body[at];
    const size_t words = read_u16(body, at + 2);
    // At least 4 even for an empty block, so the loop moves forward on every pass.
    const size_t size = (words + 1) * 4;
    if (size > body.size() - at) return std::nullopt;
    // A known block type with an unexpected length is stepped over like an unknown type. A DLRR of
    // 6 words has size 28 and gives two items, at offsets 4 and 16 of the block.
    if (block_type == kRrtrBlockType && words == 2) {
      xr.reference_times.push_back(read_u64(body, at + 4));
    } else if (block_type == kDlrrBlockType && words % 3 == 0) {
      for (size_t item = at + 4; item < at + size; item += 12) {
        xr.dlrr.push_back(
            {read_u32(body, item), read_u32(body, item + 4), read_u32(body, item + 8)});
      }
    }
    at += size;
  }
  return xr;
}

// nullopt stands both for an unknown type or format and for a body its decoder refused;
// parse_compound counts the two alike.
std::optional<Packet> parse_one(uint8_t type, size_t count, Bytes body) {
  switch (type) {
    case kSenderReportType:
      return sender_report(body, count);
    case kReceiverReportType:
      return receiver_report(body, count);
    case kSdesType:
      return sdes(body, count);
    case kByeType:
      return bye(body, count);
    case kTransportFeedbackType:
      if (count == kNackFormat) return nack(body);
      if (count == kTransportCcFormat) return transport_feedback(body);
      return std::nullopt;
    case kPayloadFeedbackType:
      if (count == kPliFormat) return pli(body);
      if (count == kFirFormat) return fir(body);
      if (count == kAppLayerFormat) return remb(body);
      return std::nullopt;
    case kExtendedReportType:
      return extended_report(body);
    default:
      return std::nullopt;
  }
}

}  // namespace

bool is_rtcp(std::span<const uint8_t> datagram) {
  // An RTP packet with the marker bit set and payload type 64 to 95 has the same second octet, so
  // those payload types cannot be told apart from RTCP here.
  return datagram.size() >= 2 && datagram[0] >> 6 == 2 && datagram[1] >= 192 && datagram[1] <= 223;
}

std::expected<CompoundPackets, std::string> parse_compound(std::span<const uint8_t> datagram) {
  if (datagram.empty()) return std::unexpected("empty RTCP datagram");
  CompoundPackets out;
  size_t at = 0;
  while (at < datagram.size()) {
    if (datagram.size() - at < 4) return std::unexpected("truncated RTCP header");
    const uint8_t first = datagram[at];
    if (first >> 6 != 2) return std::unexpected("RTCP version is not 2");
    // The field counts words less one: 6 means 28 octets. Field 0 still gives 4, so `at` advances
    // on every pass.
    const size_t length = (size_t{read_u16(datagram, at + 2)} + 1) * 4;
    if (length > datagram.size() - at) return std::unexpected("RTCP packet overruns the datagram");
    auto body = datagram.subspan(at + 4, length - 4);
    bool malformed = false;
    if (first & 0x20) {
      // The last octet counts the padding, itself included, so 0 is invalid. Padding goes before
      // decoding, because decoders read to the end of the body: 0, 0, 0, 4 left on a NACK would
      // read as PID 0 with BLP 4.
      const size_t padding = body.empty() ? 0 : body.back();
      if (padding == 0 || padding > body.size()) {
        malformed = true;
      } else {
        body = body.first(body.size() - padding);
      }
    }
    auto packet = malformed ? std::nullopt : parse_one(datagram[at + 1], first & 0x1F, body);
    if (packet) {
      out.packets.push_back(std::move(*packet));
    } else {
      ++out.skipped;
    }
    // Steps by the framed length, not by what the decoder consumed, so a malformed body does not
    // disturb the next header.
    at += length;
  }
  return out;
}

}  // namespace sorvan::rtc::rtcp
