/*
 * Serialises RTCP packets by appending to the caller's buffer, so that successive calls build a
 * compound. Each packet writer takes the same path: begin reserves a header, the fields follow in
 * wire order, and finish pads to a word and stores the length. Positions are measured from the
 * `start` that begin returned, because the buffer may already hold other packets. The parser reads
 * these same layouts, so a change to one side needs the other. The Packet overload dispatches to
 * the writer of the type it holds.
 */
#include "rtc/rtcp/writer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/big_endian.h"

namespace sorvan::rtc::rtcp {
namespace {

using base::append_u16;
using base::append_u24;
using base::append_u32;
using base::append_u64;
using base::append_u8;

// begin masks the count to five bits, so 32 would go out as 0; writers that send a list count cut
// the list to this limit first.
constexpr size_t kMaxCount = 31;

// Writes the header with a placeholder length; `finish` fills it in once the body is there.
size_t begin(std::vector<uint8_t>& out, uint8_t count, uint8_t type) {
  const size_t start = out.size();
  // 0x80 is version 2 with the P bit clear; finish may set that bit later.
  append_u8(out, static_cast<uint8_t>(0x80 | (count & 0x1F)));
  append_u8(out, type);
  append_u16(out, 0);
  return start;
}

// Pads the body to a word with zeros; `rtcp_padding` marks the padding with the P bit and a
// count octet instead.
void finish(std::vector<uint8_t>& out, size_t start, bool rtcp_padding = false) {
  // The outer remainder turns 4 into 0 for a packet that is already aligned; 18 octets get 2 more.
  const size_t pad = (4 - (out.size() - start) % 4) % 4;
  if (pad > 0) {
    out.resize(out.size() + pad, 0);
    if (rtcp_padding) {
      out.back() = static_cast<uint8_t>(pad);
      out[start] |= 0x20;
    }
  }
  // Computed after the padding, which is part of the length: 28 octets are 7 words, stored as 6.
  const size_t words = (out.size() - start) / 4 - 1;
  base::store_u16(out, start + 2, static_cast<uint16_t>(words));
}

void write_block(const ReportBlock& r, std::vector<uint8_t>& out) {
  append_u32(out, r.ssrc);
  append_u8(out, r.fraction_lost);
  // Two's complement in 24 bits: -1 goes out as 0xFFFFFF, which the parser sign-extends back.
  append_u24(out, static_cast<uint32_t>(r.cumulative_lost) & 0xFFFFFF);
  append_u32(out, r.extended_highest_sequence);
  append_u32(out, r.jitter);
  append_u32(out, r.last_sr);
  append_u32(out, r.delay_since_last_sr);
}

// Rounds to the nearest tick, halves away from zero, then picks the shortest form. 63874 µs is 255
// ticks and takes one octet, 63875 µs is 256 and takes two. -124 µs rounds to 0 and still takes
// one, while -125 µs is -1 and needs the signed form.
uint8_t status_symbol(const PacketStatus& s) {
  if (!s.received) return 0;
  const int64_t ticks = (s.delta_us >= 0 ? s.delta_us + 125 : s.delta_us - 125) / 250;
  return ticks >= 0 && ticks <= 255 ? 1 : 2;
}

}  // namespace

void write(const SenderReport& report, std::vector<uint8_t>& out) {
  const size_t n = std::min(report.reports.size(), kMaxCount);
  const size_t start = begin(out, static_cast<uint8_t>(n), kSenderReportType);
  append_u32(out, report.ssrc);
  append_u64(out, report.ntp_time);
  append_u32(out, report.rtp_timestamp);
  append_u32(out, report.packet_count);
  append_u32(out, report.octet_count);
  for (size_t i = 0; i < n; ++i) write_block(report.reports[i], out);
  finish(out, start);
}

void write(const ReceiverReport& report, std::vector<uint8_t>& out) {
  const size_t n = std::min(report.reports.size(), kMaxCount);
  const size_t start = begin(out, static_cast<uint8_t>(n), kReceiverReportType);
  append_u32(out, report.ssrc);
  for (size_t i = 0; i < n; ++i) write_block(report.reports[i], out);
  finish(out, start);
}

void write(const Sdes& sdes, std::vector<uint8_t>& out) {
  const size_t n = std::min(sdes.chunks.size(), kMaxCount);
  const size_t start = begin(out, static_cast<uint8_t>(n), kSdesType);
  for (size_t c = 0; c < n; ++c) {
    const auto& chunk = sdes.chunks[c];
    append_u32(out, chunk.ssrc);
    for (const auto& item : chunk.items) {
      // Type 0 is the list terminator on the wire, so writing such an item would end the list
      // early for the reader.
      if (item.type == 0) continue;
      const size_t length = std::min<size_t>(item.text.size(), 255);
      append_u8(out, item.type);
      append_u8(out, static_cast<uint8_t>(length));
      out.insert(out.end(), item.text.begin(), item.text.begin() + length);
    }
    // At least one null octet ends the list, then zeros to the word boundary.
    append_u8(out, 0);
    while ((out.size() - start) % 4 != 0) append_u8(out, 0);
  }
  // Each chunk already ended on a word boundary, so this adds no padding and just stores the
  // length.
  finish(out, start);
}

void write(const Bye& bye, std::vector<uint8_t>& out) {
  const size_t n = std::min(bye.ssrcs.size(), kMaxCount);
  const size_t start = begin(out, static_cast<uint8_t>(n), kByeType);
  for (size_t i = 0; i < n; ++i) append_u32(out, bye.ssrcs[i]);
  // An empty reason is left out altogether instead of being sent as a zero length octet.
  if (!bye.reason.empty()) {
    const size_t length = std::min<size_t>(bye.reason.size(), 255);
    append_u8(out, static_cast<uint8_t>(length));
    out.insert(out.end(), bye.reason.begin(), bye.reason.begin() + length);
  }
  finish(out, start);
}

void write(const Nack& nack, std::vector<uint8_t>& out) {
  const size_t start = begin(out, 1, kTransportFeedbackType);
  append_u32(out, nack.sender_ssrc);
  append_u32(out, nack.media_ssrc);
  const auto& seqs = nack.sequence_numbers;
  // Each pass opens a pair with the next number and folds in followers up to 16 ahead: 100, 101,
  // 103, 117 give PID 100 with BLP 0x0005, then PID 117 with BLP 0.
  for (size_t i = 0; i < seqs.size();) {
    const uint16_t pid = seqs[i++];
    uint16_t blp = 0;
    while (i < seqs.size()) {
      // 16-bit subtraction carries a group across the wrap: 0 after 65535 has offset 1. A repeat
      // of the PID gives 0 and a number behind it a large offset, so both start a new pair.
      const uint16_t offset = static_cast<uint16_t>(seqs[i] - pid);
      if (offset < 1 || offset > 16) break;
      blp = static_cast<uint16_t>(blp | 1u << (offset - 1));
      ++i;
    }
    append_u16(out, pid);
    append_u16(out, blp);
  }
  finish(out, start);
}

void write(const Pli& pli, std::vector<uint8_t>& out) {
  const size_t start = begin(out, 1, kPayloadFeedbackType);
  append_u32(out, pli.sender_ssrc);
  append_u32(out, pli.media_ssrc);
  finish(out, start);
}

void write(const Fir& fir, std::vector<uint8_t>& out) {
  const size_t start = begin(out, 4, kPayloadFeedbackType);
  append_u32(out, fir.sender_ssrc);
  append_u32(out, fir.media_ssrc);
  for (const auto& e : fir.entries) {
    append_u32(out, e.ssrc);
    append_u8(out, e.sequence);
    // Three zero octets fill the entry up to the 8 that the parser steps by.
    append_u24(out, 0);
  }
  finish(out, start);
}

void write(const Remb& remb, std::vector<uint8_t>& out) {
  const size_t start = begin(out, 15, kPayloadFeedbackType);
  append_u32(out, remb.sender_ssrc);
  append_u32(out, 0);
  out.insert(out.end(), {'R', 'E', 'M', 'B'});
  const size_t n = std::min<size_t>(remb.ssrcs.size(), 255);
  uint64_t mantissa = remb.bitrate_bps;
  uint32_t exponent = 0;
  // Halves the rate until it fits 18 bits: 1000000 becomes 250000 with exponent 2. The bits
  // shifted out round the rate down, so the packet does not announce more than it was given. A
  // 64-bit rate needs at most 46 steps, which fits the six exponent bits.
  while (mantissa > 0x3FFFF) {
    mantissa >>= 1;
    ++exponent;
  }
  append_u8(out, static_cast<uint8_t>(n));
  append_u24(out, exponent << 18 | static_cast<uint32_t>(mantissa));
  for (size_t i = 0; i < n; ++i) append_u32(out, remb.ssrcs[i]);
  finish(out, start);
}

void write(const TransportFeedback& feedback, std::vector<uint8_t>& out) {
  const size_t start = begin(out, 15, kTransportFeedbackType);
  const size_t count = std::min<size_t>(feedback.packets.size(), 0xFFFF);
  append_u32(out, feedback.sender_ssrc);
  append_u32(out, feedback.media_ssrc);
  append_u16(out, feedback.base_sequence);
  append_u16(out, static_cast<uint16_t>(count));
  append_u24(out, static_cast<uint32_t>(feedback.reference_time) & 0xFFFFFF);
  append_u8(out, feedback.feedback_count);

  std::vector<uint8_t> symbols(count);
  // Symbols are settled before anything is written, since every chunk precedes the first delta.
  for (size_t i = 0; i < count; ++i) symbols[i] = status_symbol(feedback.packets[i]);

  for (size_t i = 0; i < count;) {
    size_t run = 1;
    while (i + run < count && run < 0x1FFF && symbols[i + run] == symbols[i]) ++run;
    const size_t rest = count - i;
    // A run chunk is used from 7 equal statuses, as many as a two-bit vector holds, or when the
    // run reaches the end of the list. The run was capped at 0x1FFF, the most its 13 bits can
    // express.
    if (run >= 7 || run == rest) {
      append_u16(out, static_cast<uint16_t>(symbols[i] << 13 | run));
      i += run;
      continue;
    }
    const size_t wide = std::min<size_t>(14, rest);
    // One-bit symbols fit fourteen to a chunk, but a single symbol 2 in that window forces the
    // two-bit form with at most seven.
    const bool one_bit = std::all_of(symbols.begin() + i, symbols.begin() + i + wide,
                                     [](uint8_t s) { return s <= 1; });
    uint16_t chunk = 0;
    if (one_bit) {
      chunk = 0x8000;
      // The first status takes the highest free bit: a tail of 1, 0, 1 gives 0xA800. Unused low
      // bits stay 0, and the reader ignores them because it stops at the status count.
      for (size_t k = 0; k < wide; ++k)
        chunk = static_cast<uint16_t>(chunk | symbols[i + k] << (13 - k));
      i += wide;
    } else {
      chunk = 0xC000;
      const size_t n = std::min<size_t>(7, rest);
      // Same order with pairs of bits: a tail of 2, 1 gives 0xE400.
      for (size_t k = 0; k < n; ++k)
        chunk = static_cast<uint16_t>(chunk | symbols[i + k] << (2 * (6 - k)));
      i += n;
    }
    append_u16(out, chunk);
  }

  for (size_t i = 0; i < count; ++i) {
    const auto& s = feedback.packets[i];
    if (symbols[i] == 0) continue;
    // Must round exactly as status_symbol does: the symbol already sent fixes the width, and
    // another result might not fit the single octet.
    const int64_t ticks = (s.delta_us >= 0 ? s.delta_us + 125 : s.delta_us - 125) / 250;
    if (symbols[i] == 1) {
      append_u8(out, static_cast<uint8_t>(ticks));
    } else {
      // Two octets reach about 8.19 s either way; larger deltas saturate instead of wrapping to
      // the opposite sign.
      const int64_t clamped = std::clamp<int64_t>(ticks, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max());
      append_u16(out, static_cast<uint16_t>(static_cast<int16_t>(clamped)));
    }
  }
  // The deltas can end off a word boundary, so the filler is declared as RTCP padding, which
  // parse_compound strips before decoding.
  finish(out, start, true);
}

void write(const ExtendedReport& xr, std::vector<uint8_t>& out) {
  // The DLRR count fits the block's 16-bit length in words: 3 words an item.
  constexpr size_t kMaxDlrr = 0xFFFF / 3;
  const size_t start = begin(out, 0, kExtendedReportType);
  append_u32(out, xr.ssrc);
  for (const uint64_t t : xr.reference_times) {
    append_u8(out, kRrtrBlockType);
    append_u8(out, 0);
    // Two words follow the block header, the only length at which the parser accepts this block.
    append_u16(out, 2);
    append_u64(out, t);
  }
  if (!xr.dlrr.empty()) {
    const size_t n = std::min(xr.dlrr.size(), kMaxDlrr);
    append_u8(out, kDlrrBlockType);
    append_u8(out, 0);
    append_u16(out, static_cast<uint16_t>(3 * n));
    for (size_t i = 0; i < n; ++i) {
      append_u32(out, xr.dlrr[i].ssrc);
      append_u32(out, xr.dlrr[i].last_rr);
      append_u32(out, xr.dlrr[i].delay_since_last_rr);
    }
  }
  finish(out, start);
}

void write(const Packet& packet, std::vector<uint8_t>& out) {
  // Overload resolution picks the writer for the held type. A new alternative in Packet needs its
  // own overload: without one it would convert back to Packet and this function would call itself
  // without end.
  std::visit([&out](const auto& p) { write(p, out); }, packet);
}

std::vector<uint8_t> write_sender_report_compound(const SenderReport& report,
                                                  std::string_view cname) {
  std::vector<uint8_t> out;
  write(report, out);
  Sdes sdes;
  // The chunk carries the report's SSRC, which is what ties the CNAME to that stream.
  sdes.chunks.push_back({report.ssrc, {{kSdesCname, std::string(cname)}}});
  write(sdes, out);
  return out;
}

}  // namespace sorvan::rtc::rtcp
