#pragma once

// How often a participant may send RTCP (RFC 3550 §6.2, §6.3.1): 5 % of the session bandwidth
// shared among the members, a quarter of it for the senders while they are few, and a minimum
// interval that scales with the bandwidth.

#include <cstddef>
#include <random>

#include "base/clock.h"

namespace sorvan::rtc::rtcp {

struct ReportIntervalInputs {
  double session_bandwidth_bps = 0;  // all media of the session
  size_t members = 2;                // SSRCs heard from or sending, ours included
  size_t senders = 1;                // of which send media
  bool we_sent = true;
  double average_compound_bytes = 0;  // on the wire, UDP and IP headers included
  bool initial = false;               // no report sent yet
};

// Td of §6.3.1 with the reduced minimum of §6.2: 360 s divided by the session bandwidth in
// kbit/s (at most the fixed 5 s), halved before the first report.
base::Clock::duration deterministic_report_interval(const ReportIntervalInputs& in);
// Td times a random factor in [0.5, 1.5], divided by e − 3/2 (§6.3.1's compensation for
// timer reconsideration, which we do not run: our membership barely changes).
base::Clock::duration randomized_report_interval(const ReportIntervalInputs& in,
                                                 std::mt19937_64& random);
// The running average of §6.3.3: one sixteenth of each new compound's size.
double next_average_compound_bytes(double average, size_t compound_bytes);

}  // namespace sorvan::rtc::rtcp
