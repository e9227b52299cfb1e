#pragma once

// Fixed figures of a streaming session. The key-frame interval the session passes to its video
// thread (media::kSessionKeyframeIntervalSeconds) and the channel capacities sit with the producer
// contracts.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "media/producer_contracts.h"

namespace sorvan::session {

// Local address and STUN.
inline constexpr std::chrono::milliseconds kStunReceiveTimeout{450};
inline constexpr size_t kStunReceiveBufferBytes = 512;
// How long TURN allocations may take before the offer (or after the answer, for the service's).
inline constexpr std::chrono::milliseconds kTurnGatherBound{3000};

// Run loop.
inline constexpr std::chrono::milliseconds kStatusUpdatePeriod{250};
inline constexpr uint32_t kIceConnectGraceSeconds = 12;  // beyond max_seconds, unconnected
inline constexpr size_t kMaxDatagramsPerIteration = 256;
inline constexpr size_t kReceiveBufferBytes = 2048;
inline constexpr size_t kOpusOutputBufferBytes = 4096;
inline constexpr std::chrono::milliseconds kMaxIdleSleep{1};
inline constexpr uint32_t kVideoRtpClockRate = 90'000;
inline constexpr uint32_t kAudioRtpClockRate = 48'000;
// Teardown: the longest the session waits for the stack's queued media before the DELETE.
inline constexpr std::chrono::milliseconds kTeardownFlushBound{200};

}  // namespace sorvan::session
