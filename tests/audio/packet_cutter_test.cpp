#include "audio/packet_cutter.h"

#include <gtest/gtest.h>

#include <numeric>

namespace sorvan::audio {
namespace {

std::vector<int16_t> ramp(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(1 + i % 30000);
  return v;
}

struct CutCase {
  const char* name;
  size_t pending;
  size_t first_value_index;  // index in the ramp of the packet's first sample
  size_t taken;              // samples of the ramp in the packet; the rest is zero
  size_t remaining;
};

class CutPacket : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutPacket, TakesOnePacketWithinTheCap) {
  const CutCase c = GetParam();
  const std::vector<int16_t> source = ramp(c.pending);
  std::vector<int16_t> pending = source;
  const media::AudioPacket packet = cut_packet(pending);
  for (size_t i = 0; i < media::kAudioPacketSamples; ++i) {
    const int16_t expected = i < c.taken ? source[c.first_value_index + i] : 0;
    ASSERT_EQ(packet.samples[i], expected) << "sample " << i;
  }
  ASSERT_EQ(pending.size(), c.remaining);
  if (c.remaining > 0) {
    EXPECT_EQ(pending.front(), source[c.first_value_index + c.taken]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutPacket,
    ::testing::Values(CutCase{"empty", 0, 0, 0, 0},
                      // 900 frames: the last 60 frames (120 samples) are padding.
                      CutCase{"frames_900", 1800, 0, 1800, 0},
                      CutCase{"exactly_one", 1920, 0, 1920, 0},
                      CutCase{"backlog_kept", 5000, 0, 1920, 3080},
                      CutCase{"at_cap", 9600, 0, 1920, 7680},
                      // Beyond 100 ms the oldest samples go first; 7680 stay pending.
                      CutCase{"over_cap", 12000, 2400, 1920, 7680}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvan::audio
