/*
 * Runs settings through the limiter and compares each field with a table covering values below,
 * inside and above the accepted ranges.
 */
#include "media/video_limits.h"

#include <gtest/gtest.h>

namespace sorvan::media {
namespace {

TEST(VideoLimits, Table) {
  struct Case {
    VideoSettings in;
    VideoSettings want;
  };
  // Width and height are held to 16 through 8192 and rounded down to even, so 1281 becomes 1280
  // and 15 rises to 16. Bitrate is only clamped: 250'001 stays odd.
  const Case cases[] = {
      {{1920, 1080, 60, 4'000'000, 4}, {1920, 1080, 60, 4'000'000, 4}},
      {{15, 9, 0, 1000, 0}, {16, 16, 1, 250'000, 1}},
      {{1281, 721, 1000, 4'000'000'000u, 4}, {1280, 720, 240, 100'000'000, 4}},
      {{17, 18, 240, 250'001, 1}, {16, 18, 240, 250'001, 1}},
      {{8191, 8193, 60, 1000, 1}, {8190, 8192, 60, 250'000, 1}},
      {{4294967295, 65534, 60, 1000, 1}, {8192, 8192, 60, 250'000, 1}},
  };
  for (const Case& c : cases) {
    const VideoSettings got = limit_video_settings(c.in);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.fps, c.want.fps);
    EXPECT_EQ(got.bitrate, c.want.bitrate);
    EXPECT_EQ(got.keyframe_interval, c.want.keyframe_interval);
  }
}

}  // namespace
}  // namespace sorvan::media
