#pragma once

// Counting the NAL unit types of encoded packets, for the encoder benchmark's report.

#include <cstdint>
#include <span>

#include "base/json.h"

namespace sorvan::video {

struct NalStats {
  uint64_t total_nal_units = 0;
  uint64_t sps_count = 0;
  uint64_t pps_count = 0;
  uint64_t idr_count = 0;
  uint64_t non_idr_count = 0;
  uint64_t sei_count = 0;
  uint64_t other_count = 0;
  bool operator==(const NalStats&) const = default;
};

// Adds the NAL units of one Annex B packet to `stats`.
void count_nal_units(std::span<const uint8_t> packet, NalStats& stats);
base::Json to_json(const NalStats& stats);

}  // namespace sorvan::video
