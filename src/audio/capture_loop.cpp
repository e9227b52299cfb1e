#include "audio/capture_loop.h"

#include <vector>

#include "audio/packet_cutter.h"
#include "audio/tick_schedule.h"

namespace sorvan::audio {
namespace {

class PendingAppender final : public CaptureSink {
 public:
  explicit PendingAppender(std::vector<int16_t>& pending) : pending_(pending) {}
  void samples(std::span<const int16_t> interleaved) override {
    pending_.insert(pending_.end(), interleaved.begin(), interleaved.end());
  }
  void silence(size_t frames) override {
    pending_.resize(pending_.size() + frames * kCaptureChannels, 0);
  }

 private:
  std::vector<int16_t>& pending_;
};

}  // namespace

void run_capture_loop(base::TimeSource& clock, std::unique_ptr<LoopbackCapture> capture,
                      base::Sender<media::AudioPacket>& sender, const std::atomic<bool>& stop) {
  std::vector<int16_t> pending;
  pending.reserve(kInitialPendingCapacity);
  PendingAppender appender(pending);
  TickSchedule schedule(clock.now());
  while (!stop.load(std::memory_order_relaxed)) {
    if (const auto wait = schedule.next_wait(clock.now())) clock.sleep_until(*wait);
    if (stop.load(std::memory_order_relaxed)) break;
    // A broken capture is not reported: the session only hears silence from then on.
    if (capture && !capture->drain(appender)) capture.reset();
    if (sender.try_send(cut_packet(pending)) == base::SendResult::closed) break;
  }
}

}  // namespace sorvan::audio
