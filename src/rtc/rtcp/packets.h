#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sorvan::rtc::rtcp {

// RFC 3550 §6.4.1 report block.
struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fraction_lost = 0;    // 8-bit fixed point
  int32_t cumulative_lost = 0;  // 24-bit signed
  uint32_t extended_highest_sequence = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;              // middle 32 bits of the NTP time of the last SR
  uint32_t delay_since_last_sr = 0;  // 1/65536 s

  bool operator==(const ReportBlock&) const = default;
};

struct SenderReport {  // PT 200
  uint32_t ssrc = 0;
  uint64_t ntp_time = 0;  // 32.32 fixed point seconds since 1900
  uint32_t rtp_timestamp = 0;
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;
  std::vector<ReportBlock> reports;

  bool operator==(const SenderReport&) const = default;
};

struct ReceiverReport {  // PT 201
  uint32_t ssrc = 0;
  std::vector<ReportBlock> reports;

  bool operator==(const ReceiverReport&) const = default;
};

struct SdesItem {
  uint8_t type = 0;  // 1 CNAME, 2 NAME, ...
  std::string text;

  bool operator==(const SdesItem&) const = default;
};

struct SdesChunk {
  uint32_t ssrc = 0;
  std::vector<SdesItem> items;

  bool operator==(const SdesChunk&) const = default;
};

struct Sdes {  // PT 202
  std::vector<SdesChunk> chunks;

  bool operator==(const Sdes&) const = default;
};

inline constexpr uint8_t kSdesCname = 1;

struct Bye {  // PT 203
  std::vector<uint32_t> ssrcs;
  std::string reason;

  bool operator==(const Bye&) const = default;
};

// Generic NACK (RFC 4585 §6.2.1, 205/1): every PID + BLP pair expanded to sequence numbers.
struct Nack {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::vector<uint16_t> sequence_numbers;

  bool operator==(const Nack&) const = default;
};

struct Pli {  // 206/1
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;

  bool operator==(const Pli&) const = default;
};

struct FirEntry {
  uint32_t ssrc = 0;
  uint8_t sequence = 0;

  bool operator==(const FirEntry&) const = default;
};

struct Fir {  // 206/4 (RFC 5104 §4.3.1)
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;  // 0 per RFC 5104; the targets are in the entries
  std::vector<FirEntry> entries;

  bool operator==(const Fir&) const = default;
};

struct Remb {  // 206/15 with "REMB"
  uint32_t sender_ssrc = 0;
  uint64_t bitrate_bps = 0;  // mantissa << exponent
  std::vector<uint32_t> ssrcs;

  bool operator==(const Remb&) const = default;
};

struct PacketStatus {
  uint16_t sequence = 0;
  bool received = false;
  int64_t delta_us = 0;  // to the previous received packet (the first: to the reference time)

  bool operator==(const PacketStatus&) const = default;
};

// Transport-wide congestion control feedback (205/15).
struct TransportFeedback {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  uint16_t base_sequence = 0;
  int32_t reference_time = 0;  // 24-bit signed, in 64 ms
  uint8_t feedback_count = 0;
  std::vector<PacketStatus> packets;  // one per status, base_sequence on

  int64_t reference_time_us() const { return int64_t{reference_time} * 64000; }
  bool operator==(const TransportFeedback&) const = default;
};

// One DLRR sub-block (RFC 3611 §4.5): the receiver's SSRC, the middle 32 bits of the NTP time
// of its last RRTR, and the delay since that RRTR arrived in 1/65536 s.
struct DlrrItem {
  uint32_t ssrc = 0;
  uint32_t last_rr = 0;
  uint32_t delay_since_last_rr = 0;

  bool operator==(const DlrrItem&) const = default;
};

// Extended report (PT 207, RFC 3611) with the two blocks round-trip time needs: receiver
// reference time (block type 4) and DLRR (block type 5). Other block types are skipped.
struct ExtendedReport {
  uint32_t ssrc = 0;
  std::vector<uint64_t> reference_times;  // RRTR: 32.32 NTP time of sending
  std::vector<DlrrItem> dlrr;

  bool operator==(const ExtendedReport&) const = default;
};

using Packet = std::variant<SenderReport, ReceiverReport, Sdes, Bye, Nack, Pli, Fir, Remb,
                            TransportFeedback, ExtendedReport>;

// Payload types and feedback formats.
inline constexpr uint8_t kSenderReportType = 200;
inline constexpr uint8_t kReceiverReportType = 201;
inline constexpr uint8_t kSdesType = 202;
inline constexpr uint8_t kByeType = 203;
inline constexpr uint8_t kTransportFeedbackType = 205;  // RTPFB
inline constexpr uint8_t kPayloadFeedbackType = 206;    // PSFB
inline constexpr uint8_t kExtendedReportType = 207;     // XR
inline constexpr uint8_t kRrtrBlockType = 4;
inline constexpr uint8_t kDlrrBlockType = 5;

}  // namespace sorvan::rtc::rtcp
