/*
 * Decodes H.264 access units with libavcodec and compares the newest picture with the test grid.
 * The constructor leaves a context only if the decoder opened, so ready() has to be checked before
 * feeding. Each feed sends one unit and then collects whatever pictures are available, keeping the
 * last one. The size, format and colour queries all read that kept picture, and the grid check
 * samples it at the cell centres.
 */
#include "capture/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace sorvan::capture_testing {

H264Decoder::H264Decoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return;
  context_ = avcodec_alloc_context3(codec);
  // A failed open frees the context and sets the pointer back to null, which is what makes ready()
  // return false.
  if (context_ && avcodec_open2(context_, codec, nullptr) != 0) avcodec_free_context(&context_);
}

H264Decoder::~H264Decoder() {
  av_frame_free(&last_);
  avcodec_free_context(&context_);
}

void H264Decoder::feed(const std::vector<uint8_t>* unit) {
  AVPacket* packet = av_packet_alloc();
  // av_new_packet allocates the padding that the decoder may read beyond the data, which the
  // caller's vector does not provide.
  if (unit && av_new_packet(packet, static_cast<int>(unit->size())) == 0) {
    std::copy(unit->begin(), unit->end(), packet->data);
  }
  avcodec_send_packet(context_, unit ? packet : nullptr);
  av_packet_free(&packet);
  // One unit can release no picture or several, so frames are taken until the decoder has none to
  // give, either for want of input or at the end of the stream.
  for (;;) {
    AVFrame* frame = av_frame_alloc();
    if (avcodec_receive_frame(context_, frame) != 0) {
      av_frame_free(&frame);
      break;
    }
    av_frame_free(&last_);
    // Ownership of the frame passes to last_, so the earlier picture is freed first and this one
    // is not freed here.
    last_ = frame;
    ++decoded_;
  }
}

int H264Decoder::width() const {
  return last_ ? last_->width : 0;
}
int H264Decoder::height() const {
  return last_ ? last_->height : 0;
}
bool H264Decoder::is_yuv420p() const {
  return last_ && last_->format == AV_PIX_FMT_YUV420P;
}

// Needs a decoded YUV420P picture and a position inside it. Each chroma sample serves a 2 × 2
// block, hence the halved coordinates. Luma 235 with neutral chroma 128 gives 1.164 × 219 = 254.9,
// rounded to 255.
Rgb H264Decoder::rgb_at(int x, int y) const {
  const int luma = last_->data[0][y * last_->linesize[0] + x];
  const int u = last_->data[1][(y / 2) * last_->linesize[1] + x / 2];
  const int v = last_->data[2][(y / 2) * last_->linesize[2] + x / 2];
  const double c = 1.164 * (luma - 16);
  auto clamp = [](double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
  };
  return Rgb{clamp(c + 1.793 * (v - 128)), clamp(c - 0.213 * (u - 128) - 0.533 * (v - 128)),
             clamp(c + 2.112 * (u - 128))};
}

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string decoded_grid_mismatches(const H264Decoder& decoder, int left, int top, int width,
                                    int height, int tolerance) {
  std::string out;
  for (int row = 0; row < kCells; ++row) {
    for (int column = 0; column < kCells; ++column) {
      const int x = left + (2 * column + 1) * width / (2 * kCells);
      const int y = top + (2 * row + 1) * height / (2 * kCells);
      if (x >= decoder.width() || y >= decoder.height()) {
        out += " cell outside;";
        continue;
      }
      const Rgb got = decoder.rgb_at(x, y);
      const Rgb want = cell_colour(column, row);
      if (!near(got, want, tolerance)) {
        out += " cell " + std::to_string(column) + "," + std::to_string(row) + " (" +
               std::to_string(got.r) + ", " + std::to_string(got.g) + ", " + std::to_string(got.b) +
               ");";
      }
    }
  }
  return out;
}

}  // namespace sorvan::capture_testing
