/*
 * Ranks adapters and builds their names from plain data, without calling a graphics API, so the
 * Direct3D and DRM code share one order. adapter_try_order computes positions, and order_adapters
 * moves the candidates into that order. Names come from a fixed UTF-16 description or from the
 * text of /proc/cpuinfo.
 */
#include "video/gpu_device.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace sorvan::video {

int vendor_rank(uint32_t vendor_id) {
  switch (vendor_id) {
    case kVendorNvidia:
      return 100;
    case kVendorAmd:
      return 80;
    case kVendorIntel:
      return 60;
    default:
      return 40;
  }
}

std::vector<size_t> adapter_try_order(const std::vector<AdapterCandidate>& found) {
  std::vector<size_t> order;
  for (size_t i = 0; i < found.size(); ++i) {
    if (!found[i].is_software) order.push_back(i);
  }
  // Vendors Intel, NVIDIA, Intel at positions 0, 1, 2 give 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&found](size_t a, size_t b) {
    return vendor_rank(found[a].vendor_id) > vendor_rank(found[b].vendor_id);
  });
  return order;
}

std::vector<AdapterCandidate> order_adapters(std::vector<AdapterCandidate> found) {
  std::vector<AdapterCandidate> ordered;
  // Each position occurs once, so no candidate is moved from twice.
  for (const size_t i : adapter_try_order(found)) ordered.push_back(std::move(found[i]));
  return ordered;
}

AdapterCandidate adapter_candidate(const DxgiAdapterDesc& desc) {
  // A description that fills its array has no NUL; the size test then ends the scan.
  size_t n = 0;
  while (n < desc.description.size() && desc.description[n] != u'\0') ++n;
  return AdapterCandidate{base::utf16_to_utf8(std::u16string_view(desc.description.data(), n)),
                          desc.vendor_id,
                          {},
                          (desc.flags & kDxgiAdapterFlagSoftware) != 0};
}

std::string software_adapter_name(const std::string& cpuinfo) {
  std::istringstream lines(cpuinfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("model name")) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string clean = base::sanitize_utf8(line.substr(colon + 1));
    const std::string model(base::trim_unicode_whitespace(clean));
    // A blank model is passed over, and a later processor's line may still give one.
    if (!model.empty()) return model + " (software)";
  }
  return "Software (CPU)";
}

}  // namespace sorvan::video
