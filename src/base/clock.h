#pragma once

#include <chrono>
#include <cstdint>

namespace sorvan::base {

// The one monotonic clock of the program.
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline Instant monotonic_now() { return Clock::now(); }

// High-resolution counter for frame pacing: ticks of CLOCK_MONOTONIC in nanoseconds.
int64_t performance_counter();
constexpr int64_t performance_frequency() { return 1'000'000'000; }
// Gives up the rest of the time slice once.
void yield_processor();

}  // namespace sorvan::base
