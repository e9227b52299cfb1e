#include "video/nal_stats.h"

namespace sorvan::video {

void count_nal_units(std::span<const uint8_t> p, NalStats& stats) {
  const size_t n = p.size();
  if (n < 4) return;
  size_t i = 0;
  while (i + 3 < n) {
    size_t header = 0;
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      header = i + 3;
    } else if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1 && i + 4 < n) {
      header = i + 4;
    } else {
      ++i;
      continue;
    }
    ++stats.total_nal_units;
    switch (p[header] & 0x1F) {
      case 1:
        ++stats.non_idr_count;
        break;
      case 5:
        ++stats.idr_count;
        break;
      case 6:
        ++stats.sei_count;
        break;
      case 7:
        ++stats.sps_count;
        break;
      case 8:
        ++stats.pps_count;
        break;
      default:
        ++stats.other_count;
        break;
    }
    i = header + 1;
  }
}

base::Json to_json(const NalStats& s) {
  base::Json j = base::Json::object();
  j["total_nal_units"] = s.total_nal_units;
  j["sps_count"] = s.sps_count;
  j["pps_count"] = s.pps_count;
  j["idr_count"] = s.idr_count;
  j["non_idr_count"] = s.non_idr_count;
  j["sei_count"] = s.sei_count;
  j["other_count"] = s.other_count;
  return j;
}

}  // namespace sorvan::video
