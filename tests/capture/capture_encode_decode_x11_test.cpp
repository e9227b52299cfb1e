// A captured window goes through the real converter and encoder, and libavcodec's decoder must
// give back the window's grid.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "capture/capture_test_support.h"
#include "capture/h264_decoder.h"
#include "support/x_server.h"
#include "video/capture_backend.h"
#include "video/capture_x11.h"
#include "video/h264_encoder.h"
#include "video/nv12_converter.h"

namespace sorvan::capture_testing {
namespace {

using namespace std::chrono_literals;

// Ties capture, conversion, encoding and decoding together: the grid is checked exactly in the
// captured picture, and only within a tolerance once lossy coding has touched it.
TEST(CaptureEncodeDecode, DecodedStreamShowsTheCapturedWindow) {
  auto server = sorvan::testing::XServer::start_xvfb(800, 600);
  ASSERT_TRUE(server) << server.error();
  setenv("DISPLAY", server->display().c_str(), 1);
  PatternWindows windows(server->display());
  ASSERT_TRUE(windows.connected());
  // Parks the pointer in the far corner. The window covers 50 to 369 across and 50 to 289 down, so
  // no pointer pixels can land on a grid cell.
  windows.warp_pointer(799, 599);
  const auto window = windows.create(50, 50, 320, 240);
  auto capture = video::create_window_capture(static_cast<int64_t>(window));
  ASSERT_TRUE(capture) << capture.error().diagnostic();
  windows.paint(window, 320, 240);
  const auto picture = acquire_until(
      **capture,
      [](const video::BgraImage& f) { return grid_mismatches(f, 0, 0, 320, 240).empty(); }, 2s);
  ASSERT_TRUE(picture);

  // Output at another size, so the converter's scaling is on the path too.
  const uint32_t width = 640;
  const uint32_t height = 480;
  auto converter = video::create_nv12_converter(320, 240, width, height, 30);
  ASSERT_TRUE(converter) << converter.error().diagnostic();
  auto encoder = video::open_h264_encoder(video::GpuDevice{"software", 0, {}, false, {}}, 0,
                                          {width, height, 30, 2'000'000, 1});
  ASSERT_TRUE(encoder) << encoder.error().diagnostic();

  H264Decoder decoder;
  ASSERT_TRUE(decoder.ready());
  for (int i = 0; i < 15; ++i) {
    // Nothing repaints the window during the loop, so a poll without waiting may bring no new
    // picture. The verified one is then encoded again, which gives the encoder 15 inputs either
    // way.
    auto frame = (*capture)->acquire(0);
    const video::BgraImage source = frame && *frame ? **frame : *picture;
    auto nv12 = video::convert_to_nv12(*converter, source);
    ASSERT_TRUE(nv12) << nv12.error().diagnostic();
    // Each start time is the previous one plus the duration passed, so frames neither overlap nor
    // leave gaps: frame 2 starts at 666666.
    auto packets = video::encode_frame(*encoder, *nv12, i * 333333, 333333);
    ASSERT_TRUE(packets) << packets.error().diagnostic();
    for (const auto& p : *packets) decoder.feed(&p);
  }
  // The order matters: packets the encoder still holds must reach the decoder before the null
  // unit, which ends the stream and releases the decoder's delayed pictures.
  auto rest = video::drain_encoder(*encoder);
  ASSERT_TRUE(rest);
  for (const auto& p : *rest) decoder.feed(&p);
  decoder.feed(nullptr);
  ASSERT_GT(decoder.decoded(), 0);

  ASSERT_EQ(decoder.width(), static_cast<int>(width));
  ASSERT_EQ(decoder.height(), static_cast<int>(height));
  ASSERT_TRUE(decoder.is_yuv420p());
  EXPECT_EQ(
      decoded_grid_mismatches(decoder, 0, 0, static_cast<int>(width), static_cast<int>(height), 24),
      "");
}

}  // namespace
}  // namespace sorvan::capture_testing
