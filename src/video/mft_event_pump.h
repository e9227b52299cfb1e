#pragma once

// How an asynchronous transform's event queue is read: need-input events become credits for
// ProcessInput, have-output events are collected at once, and the queue is read until it is
// empty (or, while waiting for input, until a credit arrives). The Windows layer passes its
// IMFMediaEventGenerator calls in; the order of calls is fixed here.

#include <chrono>
#include <cstdint>

#include "video/mft_encoder_rules.h"

namespace sorvan::video {

// One answer of GetEvent: its HRESULT and, on success, the event's type.
struct MftEventAnswer {
  uint32_t hresult = 0;
  uint32_t type = 0;
};

enum class PumpEnd : uint8_t { queue_empty, drain_complete, failed };

inline bool mft_failed(uint32_t hresult) {
  return (hresult & 0x80000000u) != 0;
}

// `get_event(block)` asks for the next event, blocking or not; `on_output()` collects one
// output and returns false when that failed. With `wait`, blocks until a need-input credit
// is there.
template <typename GetEvent, typename OnOutput>
PumpEnd pump_mft_events(bool wait, uint64_t& credits, GetEvent&& get_event, OnOutput&& on_output) {
  bool block = wait && credits == 0;
  for (;;) {
    const MftEventAnswer answer = get_event(block);
    if (answer.hresult == kNoEventsAvailable) return PumpEnd::queue_empty;
    if (mft_failed(answer.hresult)) return PumpEnd::failed;
    switch (classify_mft_event(answer.type)) {
      case MftEvent::need_input:
        ++credits;
        break;
      case MftEvent::have_output:
        if (!on_output()) return PumpEnd::failed;
        break;
      case MftEvent::drain_complete:
        return PumpEnd::drain_complete;
      case MftEvent::other:
        break;
    }
    block = wait && credits == 0;
  }
}

// After the drain command: outputs are collected until the transform says the drain is
// complete, any other failure of the queue, or `timeout`; an empty queue is polled again
// after `sleep_1ms()`. Need-input events no longer count. False when an output failed.
template <typename Clock, typename GetEvent, typename OnOutput, typename Sleep>
bool drain_mft_events(const Clock& clock, std::chrono::milliseconds timeout, GetEvent&& get_event,
                      OnOutput&& on_output, Sleep&& sleep_1ms) {
  const auto deadline = clock.now() + timeout;
  while (clock.now() < deadline) {
    const MftEventAnswer answer = get_event(false);
    if (answer.hresult == kNoEventsAvailable) {
      sleep_1ms();
      continue;
    }
    if (mft_failed(answer.hresult)) return true;
    const MftEvent kind = classify_mft_event(answer.type);
    if (kind == MftEvent::have_output && !on_output()) return false;
    if (kind == MftEvent::drain_complete) return true;
  }
  return true;
}

}  // namespace sorvan::video
