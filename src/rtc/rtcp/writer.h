#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "rtc/rtcp/packets.h"

namespace sorvan::rtc::rtcp {

// Each writer appends one RTCP packet (header included) to `out`. Lists longer than a field
// can count (31 report blocks, 31 SDES chunks, 255 REMB SSRCs) are cut there.
void write(const SenderReport& report, std::vector<uint8_t>& out);
void write(const ReceiverReport& report, std::vector<uint8_t>& out);
void write(const Sdes& sdes, std::vector<uint8_t>& out);
void write(const Bye& bye, std::vector<uint8_t>& out);
// Sequence numbers are grouped into PID + BLP pairs in the order given.
void write(const Nack& nack, std::vector<uint8_t>& out);
void write(const Pli& pli, std::vector<uint8_t>& out);
void write(const Fir& fir, std::vector<uint8_t>& out);
void write(const Remb& remb, std::vector<uint8_t>& out);
// Statuses must be consecutive from base_sequence; deltas are rounded to 250 µs, small ones
// (0..63.75 ms) in one octet, others in two (signed); chunks picked per run.
void write(const TransportFeedback& feedback, std::vector<uint8_t>& out);
// RRTR blocks, then one DLRR block with every item (at most 21845).
void write(const ExtendedReport& xr, std::vector<uint8_t>& out);
void write(const Packet& packet, std::vector<uint8_t>& out);

// What we send about one stream: SR (no report blocks) then SDES with the CNAME.
std::vector<uint8_t> write_sender_report_compound(const SenderReport& report,
                                                  std::string_view cname);

}  // namespace sorvan::rtc::rtcp
