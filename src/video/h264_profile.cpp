/*
 * Reads a receiver's fmtp text into a profile and a level cap, finds the lowest level that holds a
 * stream, and patches the constraint byte in encoded packets. The fmtp functions share one parser:
 * the profile comes from the first two bytes of profile-level-id and the cap from the third. The
 * level search walks a table in ascending order and takes the first row that fits. No state is
 * kept between calls, and only the marking function writes to its argument.
 */
#include "video/h264_profile.h"

#include <fmt/core.h>

#include <array>
#include <cctype>
#include <charconv>

namespace sorvan::video {
namespace {

// The casts matter: std::isspace is undefined for a negative char. The result is a view into the
// same text, not a copy.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Splits at ';' and then at the first '=' of each part; the first matching key wins and parts
// without '=' are skipped. The view returned points into the caller's text.
std::optional<std::string_view> fmtp_value(std::string_view fmtp, std::string_view key) {
  while (!fmtp.empty()) {
    const size_t end = fmtp.find(';');
    const std::string_view part = fmtp.substr(0, end);
    // For "a=1; b=2" the part is "a=1" and " b=2" remains, whose blank trim removes. The npos case
    // needs its own branch: npos + 1 wraps to 0, the text would never shrink and the loop would
    // not end.
    fmtp = end == std::string_view::npos ? std::string_view{} : fmtp.substr(end + 1);
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos && same_key(trim(part.substr(0, eq)), key))
      return trim(part.substr(eq + 1));
  }
  return std::nullopt;
}

// profile_idc, profile-iop and level_idc of a six-digit hex profile-level-id.
std::optional<std::array<uint8_t, 3>> profile_level_id(std::string_view fmtp) {
  const auto id = fmtp_value(fmtp, "profile-level-id");
  if (!id || id->size() != 6) return std::nullopt;
  std::array<uint8_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    const char* first = id->data() + 2 * i;
    // "42e01f" gives 66, 224 and 31. from_chars stops at the first character that is no hex digit
    // and still reports success for "4x", so ptr has to be checked as well.
    const auto [ptr, ec] = std::from_chars(first, first + 2, out[i], 16);
    if (ec != std::errc{} || ptr != first + 2) return std::nullopt;
  }
  return out;
}

constexpr uint8_t kProfileIdcMain = 77;
constexpr uint8_t kProfileIdcHigh = 100;
constexpr uint8_t kConstraintSet4 = 0x08;
constexpr uint8_t kConstraintSet5 = 0x04;

// Table A-1: level_idc, macroblocks per second, macroblocks per frame, bitrate (kbit/s,
// Baseline and Main; High allows 1.25 times as much).
struct LevelLimits {
  uint8_t level_idc;
  uint32_t max_mbps;
  uint32_t max_fs;
  uint32_t max_kbps;
};
// Rows must stay in ascending order: h264_level_for returns the first that fits and falls back to
// the last.
constexpr std::array<LevelLimits, 19> kLevels{{
    {10, 1485, 99, 64},
    {11, 3000, 396, 192},
    {12, 6000, 396, 384},
    {13, 11880, 396, 768},
    {20, 11880, 396, 2000},
    {21, 19800, 792, 4000},
    {22, 20250, 1620, 4000},
    {30, 40500, 1620, 10000},
    {31, 108000, 3600, 14000},
    {32, 216000, 5120, 20000},
    {40, 245760, 8192, 20000},
    {41, 245760, 8192, 50000},
    {42, 522240, 8704, 50000},
    {50, 589824, 22080, 135000},
    {51, 983040, 36864, 240000},
    {52, 2073600, 36864, 240000},
    {60, 4177920, 139264, 240000},
    {61, 8355840, 139264, 480000},
    {62, 16711680, 139264, 800000},
}};

}  // namespace

std::string_view h264_profile_name(H264Profile profile) {
  switch (profile) {
    case H264Profile::constrained_baseline:
      return "Constrained Baseline";
    case H264Profile::main:
      return "Main";
    case H264Profile::high:
      return "High";
    case H264Profile::constrained_high:
      return "Constrained High";
  }
  return "High";
}

uint8_t h264_profile_idc(H264Profile profile) {
  switch (profile) {
    case H264Profile::constrained_baseline:
      return 66;
    case H264Profile::main:
      return kProfileIdcMain;
    case H264Profile::high:
    case H264Profile::constrained_high:
      break;
  }
  return kProfileIdcHigh;
}

uint8_t h264_constraint_flags(H264Profile profile) {
  switch (profile) {
    case H264Profile::constrained_baseline:
      return 0xC0;  // conforms to Baseline and to Main: no FMO, ASO or redundant slices
    case H264Profile::main:
    case H264Profile::high:
      return 0;
    case H264Profile::constrained_high:
      return kConstraintSet4 | kConstraintSet5;  // progressive, no B slices
  }
  return 0;
}

H264Profile h264_profile_for_fmtp(std::string_view fmtp) {
  const auto id = profile_level_id(fmtp);
  if (!id) return H264Profile::constrained_baseline;
  const auto [idc, iop, level] = *id;
  (void)level;
  if (idc == kProfileIdcHigh) {
    const uint8_t constrained = kConstraintSet4 | kConstraintSet5;
    // Both bits are required: "640c1f" carries 0x0c and gives Constrained High, "64001f" carries
    // neither and gives High.
    return (iop & constrained) == constrained ? H264Profile::constrained_high : H264Profile::high;
  }
  if (idc == kProfileIdcMain) return H264Profile::main;
  // Takes Baseline's 66 and any profile_idc not handled above.
  return H264Profile::constrained_baseline;
}

std::optional<uint8_t> h264_receiver_level_cap(std::string_view fmtp) {
  // A missing key compares unequal to "1", so only an explicit 1 lifts the cap.
  if (fmtp_value(fmtp, "level-asymmetry-allowed") == "1") return std::nullopt;
  // Without profile-level-id the receiver names no level of its own.
  const auto id = profile_level_id(fmtp);
  if (!id) return std::nullopt;
  return (*id)[2];
}

uint8_t h264_level_for(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                       H264Profile profile) {
  // Sides are rounded up to whole macroblocks: 1920x1080 is 120 by 68, or 8160. At 30 fps that
  // makes 244800 a second and fits level 4.0; at 60 fps it makes 489600 and needs 4.2, bitrate
  // permitting. The 64-bit type keeps the products from wrapping at 32 bits.
  const uint64_t width_mbs = (uint64_t{width} + 15) / 16;
  const uint64_t height_mbs = (uint64_t{height} + 15) / 16;
  const uint64_t frame_mbs = width_mbs * height_mbs;
  const uint64_t mbps = frame_mbs * fps;
  const bool high = profile == H264Profile::high || profile == H264Profile::constrained_high;
  for (const LevelLimits& l : kLevels) {
    // A frame side may not exceed sqrt(8 × MaxFS) macroblocks.
    const uint64_t max_side = 8ull * l.max_fs;
    // kbit/s to bit/s, with High's factor of 1.25 folded in: level 4.0 allows 20000000 in Main and
    // 25000000 in High.
    const uint64_t max_bps = uint64_t{l.max_kbps} * (high ? 1250 : 1000);
    // Comparing squares avoids the root: level 3.1 gives 8 × 3600 = 28800, so a side may have 169
    // macroblocks (28561) but not 170 (28900).
    if (frame_mbs <= l.max_fs && mbps <= l.max_mbps && width_mbs * width_mbs <= max_side &&
        height_mbs * height_mbs <= max_side && bitrate <= max_bps)
      return l.level_idc;
  }
  return kLevels.back().level_idc;
}

std::string h264_level_name(uint8_t level_idc) {
  return fmt::format("{}.{}", level_idc / 10, level_idc % 10);
}

void mark_sps_constraints(std::span<uint8_t> unit, uint8_t flags) {
  if (flags == 0) return;
  const size_t n = unit.size();
  // Written as i + 3 < n because n - 3 would wrap for a unit shorter than three bytes. It also
  // guarantees that the NAL header byte exists.
  for (size_t i = 0; i + 3 < n; ++i) {
    // Matches the three-byte start code, which is also the tail of the four-byte one.
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    const size_t nal = i + 3;
    const uint8_t type = unit[nal] & 0x1F;
    // NAL header, profile_idc, constraint byte, level_idc.
    if (type == 7 && nal + 3 < n) unit[nal + 2] |= flags;
    // Parameter sets come before the slices: the rest of the picture needs no scan.
    if (type >= 1 && type <= 5) return;
    // The loop's ++i then continues at the NAL header, just past the start code.
    i = nal - 1;
  }
}

}  // namespace sorvan::video
