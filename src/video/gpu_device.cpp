#include "video/gpu_device.h"

#include <algorithm>
#include <sstream>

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

std::vector<AdapterCandidate> order_adapters(std::vector<AdapterCandidate> found) {
  std::erase_if(found, [](const AdapterCandidate& c) { return c.is_software; });
  std::stable_sort(found.begin(), found.end(),
                   [](const AdapterCandidate& a, const AdapterCandidate& b) {
                     return vendor_rank(a.vendor_id) > vendor_rank(b.vendor_id);
                   });
  return found;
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
    if (!model.empty()) return model + " (software)";
  }
  return "Software (CPU)";
}

}  // namespace sorvan::video
