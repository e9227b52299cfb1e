#include "session/media_timing.h"

namespace sorvan::session {

uint64_t rtp_ticks_since(base::Instant base, base::Instant t, uint32_t clock_rate) {
  if (t <= base) return 0;
  // Whole seconds and the rest apart, so that long sessions cannot overflow; exact all the same.
  const auto ns =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - base).count());
  return ns / 1'000'000'000u * clock_rate + ns % 1'000'000'000u * clock_rate / 1'000'000'000u;
}

VideoTimestamp VideoRtpTimeline::next(base::Instant capture_time, base::Instant media_base) {
  const base::Instant t = capture_time < media_base ? media_base : capture_time;
  uint64_t rtp_time = rtp_ticks_since(media_base, t, 90'000);
  if (previous_ && rtp_time <= *previous_) rtp_time = *previous_ + 1;
  previous_ = rtp_time;
  return {t, rtp_time};
}

uint64_t AudioRtpTimeline::timestamp_for(base::Instant now, base::Instant media_base) {
  const uint64_t clock = rtp_ticks_since(media_base, now, 48'000);
  uint64_t chosen = clock;
  if (expected_) {
    const uint64_t distance = *expected_ > clock ? *expected_ - clock : clock - *expected_;
    if (distance <= kAudioTimestampTolerance) chosen = *expected_;
  }
  expected_ = chosen;
  return chosen;
}

base::Instant AudioRtpTimeline::instant_of(uint64_t rtp_time, base::Instant media_base) {
  const auto ns = static_cast<int64_t>(rtp_time / 48'000u * 1'000'000'000u +
                                       rtp_time % 48'000u * 1'000'000'000u / 48'000u);
  return media_base +
         std::chrono::duration_cast<base::Clock::duration>(std::chrono::nanoseconds(ns));
}

bool SilenceSchedule::take_due(base::Instant now) {
  if (now - last_tick_ < kSilenceInterval) return false;
  last_tick_ += kSilenceInterval;
  if (now - last_tick_ > kSilenceRebaseAfter) last_tick_ = now;
  return true;
}

}  // namespace sorvan::session
