#pragma once

#include <atomic>
#include <memory>

#include "audio/loopback_capture.h"
#include "base/bounded_channel.h"
#include "base/clock.h"
#include "media/producer_contracts.h"

namespace sorvan::audio {

// The capture thread's ticks: one packet every 20 ms until `stop` is set or the receiver is
// gone. Without a capture (or once it breaks) the packets are silence.
void run_capture_loop(base::TimeSource& clock, std::unique_ptr<LoopbackCapture> capture,
                      base::Sender<media::AudioPacket>& sender, const std::atomic<bool>& stop);

}  // namespace sorvan::audio
