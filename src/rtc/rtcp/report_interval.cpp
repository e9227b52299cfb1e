/*
 * Computes how long to wait between RTCP reports. randomized_report_interval scales the result of
 * deterministic_report_interval by a draw from the caller's generator, and
 * next_average_compound_bytes updates the packet size that both take as input. Nothing is stored
 * here, so the caller carries the average and the member counts between calls.
 */
#include "rtc/rtcp/report_interval.h"

#include <algorithm>
#include <chrono>

namespace sorvan::rtc::rtcp {

base::Clock::duration deterministic_report_interval(const ReportIntervalInputs& in) {
  constexpr double kFixedMinimum = 5.0;
  constexpr double kRtcpShare = 0.05;
  constexpr double kSenderShare = 0.25;
  const double initial_factor = in.initial ? 0.5 : 1.0;
  auto interval = [](double s) {
    return std::chrono::duration_cast<base::Clock::duration>(std::chrono::duration<double>(s));
  };
  // Without a bandwidth there is no share to compute: the fixed minimum.
  if (!(in.session_bandwidth_bps > 0)) return interval(kFixedMinimum * initial_factor);
  const double kbps = in.session_bandwidth_bps / 1000.0;
  // The two limits meet at 72 kbit/s; 1 Mbit/s gives 0.36 s, or 0.18 s before the first report.
  const double minimum = std::min(kFixedMinimum, 360.0 / kbps) * initial_factor;
  const double rtcp_bytes_per_second = in.session_bandwidth_bps * kRtcpShare / 8;
  const double members = static_cast<double>(std::max<size_t>(in.members, 1));
  const double senders = static_cast<double>(std::min(in.senders, in.members));
  double n = members;
  double share = rtcp_bytes_per_second;
  // With 8 members and 2 senders, a sender splits 25 % of the RTCP rate between two, a receiver 75
  // % among six. With more senders, everyone shares the whole rate.
  if (senders > 0 && senders <= kSenderShare * members) {
    n = in.we_sent ? senders : members - senders;
    share = rtcp_bytes_per_second * (in.we_sent ? kSenderShare : 1 - kSenderShare);
  }
  return interval(std::max(minimum, n * in.average_compound_bytes / share));
}

base::Clock::duration randomized_report_interval(const ReportIntervalInputs& in,
                                                 std::mt19937_64& random) {
  // The result lies between about 0.41 and 1.23 times the deterministic interval.
  constexpr double kCompensation = 2.71828182845904523536 - 1.5;
  std::uniform_real_distribution<double> factor(0.5, 1.5);
  const double seconds = std::chrono::duration<double>(deterministic_report_interval(in)).count() *
                         factor(random) / kCompensation;
  return std::chrono::duration_cast<base::Clock::duration>(std::chrono::duration<double>(seconds));
}

double next_average_compound_bytes(double average, size_t compound_bytes) {
  const double size = static_cast<double>(compound_bytes);
  // An average of 0 means no history, so the first size is taken whole; later, 100 followed by 260
  // gives 110.
  return average <= 0 ? size : average + (size - average) / 16;
}

}  // namespace sorvan::rtc::rtcp
