#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "audio/loopback_capture.h"
#include "base/clock.h"
#include "base/platform_error.h"

namespace sorvan::audio::testing {

// A clock that only moves when the code under test sleeps or a test stalls it.
class FakeClock final : public base::TimeSource {
 public:
  base::Instant now() override { return now_; }
  void sleep_until(base::Instant when) override {
    sleeps.push_back(when);
    if (when > now_) now_ = when;
    if (on_sleep) on_sleep();
  }
  void advance(std::chrono::nanoseconds d) { now_ += d; }
  std::chrono::nanoseconds elapsed() const { return now_ - base::Instant{}; }

  std::vector<base::Instant> sleeps;
  std::function<void()> on_sleep;

 private:
  base::Instant now_{};
};

// One scripted drain: samples, a silent stretch, a failure, and time it takes.
struct DrainStep {
  std::vector<int16_t> samples;
  size_t silent_frames = 0;
  bool fail = false;
  std::chrono::nanoseconds takes{0};
};

// Plays its script one step per drain, then delivers nothing.
class ScriptedCapture final : public LoopbackCapture {
 public:
  ScriptedCapture(FakeClock& clock, std::deque<DrainStep> script, int* drains = nullptr,
                  bool* destroyed = nullptr)
      : clock_(clock), script_(std::move(script)), drains_(drains), destroyed_(destroyed) {}
  ~ScriptedCapture() override {
    if (destroyed_) *destroyed_ = true;
  }

  base::PlatformResult<void> drain(CaptureSink& sink) override {
    if (drains_) ++*drains_;
    if (on_drain) on_drain(clock_.now());
    if (script_.empty()) return {};
    DrainStep step = std::move(script_.front());
    script_.pop_front();
    clock_.advance(step.takes);
    if (step.fail) return std::unexpected(base::PlatformError{"pulse", 15, "scripted failure"});
    if (!step.samples.empty()) sink.samples(step.samples);
    if (step.silent_frames) sink.silence(step.silent_frames);
    return {};
  }

  std::function<void(base::Instant)> on_drain;

 private:
  FakeClock& clock_;
  std::deque<DrainStep> script_;
  int* drains_;
  bool* destroyed_;
};

inline std::vector<int16_t> counting_samples(size_t n, int16_t first = 1) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(first + static_cast<int16_t>(i % 20000));
  return v;
}

}  // namespace sorvan::audio::testing
