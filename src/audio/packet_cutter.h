#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/producer_contracts.h"

namespace sorvan::audio {

// 100 ms: a stall never builds up more delay than this inside the capture thread.
constexpr size_t kMaxPendingSamples = 9600;
constexpr size_t kInitialPendingCapacity = 11520;

// Takes one packet from the front of `pending`, first dropping the oldest samples beyond the
// cap; a short buffer is used up and the packet padded with zeros.
media::AudioPacket cut_packet(std::vector<int16_t>& pending);

}  // namespace sorvan::audio
