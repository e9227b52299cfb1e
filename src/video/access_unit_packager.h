#pragma once

// Makes every IDR access unit self-contained: the last SPS and PPS seen go in front of an IDR
// packet that lacks them, so a receiver can start decoding at any keyframe.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvan::video {

struct AccessUnitPackager {
  std::optional<std::vector<uint8_t>> last_sps;
  std::optional<std::vector<uint8_t>> last_pps;
};

struct PackagedAccessUnit {
  std::vector<uint8_t> data;
  bool is_keyframe = false;
};

PackagedAccessUnit package_access_unit(AccessUnitPackager& packager,
                                       std::span<const uint8_t> packet);

}  // namespace sorvan::video
