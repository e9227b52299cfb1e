#include "video/access_unit_packager.h"

#include <array>
#include <optional>

namespace sorvan::video {
namespace {

constexpr std::array<uint8_t, 4> kStartCode{0, 0, 0, 1};

}  // namespace

PackagedAccessUnit package_access_unit(AccessUnitPackager& packager, std::span<const uint8_t> p) {
  const size_t n = p.size();
  bool keyframe = false;
  bool has_sps = false;
  bool has_pps = false;
  auto look_at = [&](size_t begin, size_t end) {
    if (begin >= end) return;
    const auto unit = p.subspan(begin, end - begin);
    switch (unit[0] & 0x1F) {
      case 5:
        keyframe = true;
        break;
      case 7:
        packager.last_sps.emplace(unit.begin(), unit.end());
        has_sps = true;
        break;
      case 8:
        packager.last_pps.emplace(unit.begin(), unit.end());
        has_pps = true;
        break;
      default:
        break;
    }
  };
  // A unit runs from the end of its start code to the next start code, or to the end.
  std::optional<size_t> unit_begin;
  if (n >= 3) {
    size_t i = 0;
    while (i + 2 < n) {
      size_t code = 0;
      if (i + 3 < n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) {
        code = 4;
      } else if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
        code = 3;
      }
      if (code == 0) {
        ++i;
        continue;
      }
      if (unit_begin) look_at(*unit_begin, i);
      unit_begin = i + code;
      i += code;
    }
  }
  if (unit_begin) look_at(*unit_begin, n);
  PackagedAccessUnit out;
  out.is_keyframe = keyframe;
  if (keyframe && !(has_sps && has_pps)) {
    const bool add_sps = packager.last_sps && !has_sps;
    const bool add_pps = packager.last_pps && !has_pps;
    out.data.reserve(n + (add_sps ? packager.last_sps->size() + 4 : 0) +
                     (add_pps ? packager.last_pps->size() + 4 : 0));
    if (add_sps) {
      out.data.insert(out.data.end(), kStartCode.begin(), kStartCode.end());
      out.data.insert(out.data.end(), packager.last_sps->begin(), packager.last_sps->end());
    }
    if (add_pps) {
      out.data.insert(out.data.end(), kStartCode.begin(), kStartCode.end());
      out.data.insert(out.data.end(), packager.last_pps->begin(), packager.last_pps->end());
    }
  }
  out.data.insert(out.data.end(), p.begin(), p.end());
  return out;
}

}  // namespace sorvan::video
