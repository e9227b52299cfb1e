#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/platform_error.h"

namespace sorvan::audio {

// Every capture delivers this one format; the sound server converts the device's own.
constexpr uint32_t kCaptureSampleRate = 48000;
constexpr uint32_t kCaptureChannels = 2;
constexpr uint32_t kCaptureBitsPerSample = 16;

// Longest wait for the sound server: connecting and setting up the streams together.
constexpr std::chrono::milliseconds kOpeningBudget{2000};

// Receives what one drain found, in capture order.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // Interleaved stereo samples as captured.
  virtual void samples(std::span<const int16_t> interleaved) = 0;
  // A stretch the server marked as silent or lost.
  virtual void silence(size_t frames) = 0;
};

// An opened, running loopback capture. Used by one thread only.
class LoopbackCapture {
 public:
  virtual ~LoopbackCapture() = default;
  // Hands everything captured since the last call to `sink` without waiting. An error means
  // the capture is broken for good.
  virtual base::PlatformResult<void> drain(CaptureSink& sink) = 0;
};

// Bounds the time an opening may take. `cancel`, when given, ends the wait early.
struct OpenLimits {
  base::Instant deadline;
  const std::atomic<bool>* cancel = nullptr;
};

// The mix of everything the default output plays.
base::PlatformResult<std::unique_ptr<LoopbackCapture>> open_system_loopback(
    const OpenLimits& limits);

// The sound of `pid` and its descendants, followed as their streams come and go: a tree that
// plays nothing yet gives silence until it starts. Only a process that does not exist fails.
base::PlatformResult<std::unique_ptr<LoopbackCapture>> open_process_loopback(
    uint32_t pid, const OpenLimits& limits);

// What the platform's captures are called in reports and lines, in the words of the technology
// they really use.
struct LoopbackNames {
  std::string_view process_loopback;  // the capture of a process tree, for the fallback line
  std::string_view system_mode;       // the test report's mode of the system capture
  std::string_view process_mode;      // the same of a process tree's, before "(pid=N)"
};
const LoopbackNames& loopback_names();

}  // namespace sorvan::audio
