// A captured window goes through the real converter and encoder, and libavcodec's decoder must
// give back the window's grid.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "capture/capture_test_support.h"
#include "support/x_server.h"
#include "video/capture_backend.h"
#include "video/h264_encoder.h"
#include "video/nv12_converter.h"

namespace sorvan::capture_testing {
namespace {

using namespace std::chrono_literals;

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// BT.709 limited range back to RGB.
Rgb rgb_of(int y, int u, int v) {
  const double c = 1.164 * (y - 16);
  auto clamp = [](double x) { return static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L)); };
  return Rgb{clamp(c + 1.793 * (v - 128)), clamp(c - 0.213 * (u - 128) - 0.533 * (v - 128)),
             clamp(c + 2.112 * (u - 128))};
}

class Decoder {
 public:
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec) context_.reset(avcodec_alloc_context3(codec));
    if (context_ && avcodec_open2(context_.get(), codec, nullptr) != 0) context_.reset();
  }
  bool ready() const { return context_ != nullptr; }
  // Feeds one access unit (nullptr to drain) and keeps the newest decoded picture.
  void feed(const std::vector<uint8_t>* unit) {
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (unit) {
      av_new_packet(packet.get(), static_cast<int>(unit->size()));
      std::copy(unit->begin(), unit->end(), packet->data);
    }
    avcodec_send_packet(context_.get(), unit ? packet.get() : nullptr);
    for (;;) {
      std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
      if (avcodec_receive_frame(context_.get(), frame.get()) != 0) break;
      last_ = std::move(frame);
      ++decoded_;
    }
  }
  int decoded() const { return decoded_; }
  const AVFrame* last() const { return last_.get(); }

 private:
  std::unique_ptr<AVCodecContext, CodecContextFree> context_;
  std::unique_ptr<AVFrame, FrameFree> last_;
  int decoded_ = 0;
};

TEST(CaptureEncodeDecode, DecodedStreamShowsTheCapturedWindow) {
  auto server = sorvan::testing::XServer::start_xvfb(800, 600);
  ASSERT_TRUE(server) << server.error();
  setenv("DISPLAY", server->display().c_str(), 1);
  PatternWindows windows(server->display());
  ASSERT_TRUE(windows.connected());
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
  auto encoder = video::open_h264_encoder(video::GpuDevice{"software", 0, {}, false}, 0,
                                          {width, height, 30, 2'000'000, 1});
  ASSERT_TRUE(encoder) << encoder.error().diagnostic();

  Decoder decoder;
  ASSERT_TRUE(decoder.ready());
  for (int i = 0; i < 15; ++i) {
    auto frame = (*capture)->acquire(0);
    const video::BgraImage source = frame && *frame ? **frame : *picture;
    auto nv12 = video::convert_to_nv12(*converter, source);
    ASSERT_TRUE(nv12) << nv12.error().diagnostic();
    auto packets = video::encode_frame(*encoder, *nv12, i * 333333, 333333);
    ASSERT_TRUE(packets) << packets.error().diagnostic();
    for (const auto& p : *packets) decoder.feed(&p);
  }
  auto rest = video::drain_encoder(*encoder);
  ASSERT_TRUE(rest);
  for (const auto& p : *rest) decoder.feed(&p);
  decoder.feed(nullptr);
  ASSERT_GT(decoder.decoded(), 0);

  const AVFrame* out = decoder.last();
  ASSERT_EQ(out->width, static_cast<int>(width));
  ASSERT_EQ(out->height, static_cast<int>(height));
  ASSERT_EQ(out->format, AV_PIX_FMT_YUV420P);
  for (int row = 0; row < kCells; ++row) {
    for (int column = 0; column < kCells; ++column) {
      const int x = (2 * column + 1) * static_cast<int>(width) / (2 * kCells);
      const int y = (2 * row + 1) * static_cast<int>(height) / (2 * kCells);
      const Rgb got = rgb_of(out->data[0][y * out->linesize[0] + x],
                             out->data[1][(y / 2) * out->linesize[1] + x / 2],
                             out->data[2][(y / 2) * out->linesize[2] + x / 2]);
      const Rgb want = cell_colour(column, row);
      EXPECT_LE(std::abs(got.r - want.r), 24) << column << "," << row << " " << describe(got);
      EXPECT_LE(std::abs(got.g - want.g), 24) << column << "," << row << " " << describe(got);
      EXPECT_LE(std::abs(got.b - want.b), 24) << column << "," << row << " " << describe(got);
    }
  }
}

}  // namespace
}  // namespace sorvan::capture_testing
