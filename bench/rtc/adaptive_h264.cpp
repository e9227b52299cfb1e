/*
 * Generates a noisy moving picture and encodes it with libx264, one picture per call to next.
 * Opening allocates the codec context, one frame and one packet, which are reused for every
 * picture. A rate change only rewrites fields of the open context, so it takes effect through the
 * following encode and needs no restart. The picture index drives both the motion and the
 * timestamps, and failures come back as text in the expected result.
 */
#include "adaptive_h264.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

namespace sorvan::bench {

// The libav free functions take the address of a pointer and null it. Here that is the local
// parameter, which is enough because unique_ptr has already given up its own copy.
void AdaptiveH264::Free::operator()(AVCodecContext* c) const {
  avcodec_free_context(&c);
}
void AdaptiveH264::Free::operator()(AVFrame* f) const {
  av_frame_free(&f);
}
void AdaptiveH264::Free::operator()(AVPacket* p) const {
  av_packet_free(&p);
}

namespace {

// Shared by open and set_bitrate, so the buffer keeps its length in time at any rate: 8,000,000
// bit/s gives 2,000,000 bits, or 250 ms.
void apply_rate(AVCodecContext* c, uint32_t bitrate, int fps) {
  c->bit_rate = bitrate;
  c->rc_max_rate = bitrate;
  // About a quarter second of buffer: a key frame may be large, but not a whole second.
  c->rc_buffer_size = static_cast<int>(bitrate / 4);
  (void)fps;
}

}  // namespace

std::expected<AdaptiveH264, std::string> AdaptiveH264::open(int width, int height, int fps,
                                                            const std::string& profile,
                                                            uint32_t bitrate) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return std::unexpected("libavcodec has no libx264 encoder");
  AdaptiveH264 e;
  e.context_.reset(avcodec_alloc_context3(codec));
  e.frame_.reset(av_frame_alloc());
  e.packet_.reset(av_packet_alloc());
  if (!e.context_ || !e.frame_ || !e.packet_) return std::unexpected("out of memory");
  AVCodecContext* c = e.context_.get();
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  c->gop_size = fps * 4;
  // Without B-frames, packets leave in display order and no picture waits for a later one.
  c->max_b_frames = 0;
  apply_rate(c, bitrate, fps);
  // These are private options of the encoder and must be set before avcodec_open2, which reads
  // them.
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "profile", profile.c_str(), 0);
  av_opt_set(c->priv_data, "forced-idr", "1", 0);
  if (const int r = avcodec_open2(c, codec, nullptr); r < 0) {
    return std::unexpected(fmt::format("libx264 did not open ({})", r));
  }
  AVFrame* f = e.frame_.get();
  // av_frame_get_buffer sizes its planes from format, width and height, so these come first.
  f->format = c->pix_fmt;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f, 0) < 0) return std::unexpected("no frame buffer");
  e.width_ = width;
  e.height_ = height;
  e.fps_ = fps;
  return e;
}

void AdaptiveH264::set_bitrate(uint32_t bits_per_second) {
  // libavcodec hands a changed rate to x264 (reconfiguration) with the next frame.
  apply_rate(context_.get(), bits_per_second, fps_);
}

std::expected<std::vector<uint8_t>, std::string> AdaptiveH264::next(bool force_keyframe) {
  AVFrame* f = frame_.get();
  // The encoder may still hold a reference to the last picture's buffer. This call swaps in a
  // private copy if so, before the pixels are overwritten.
  if (av_frame_make_writable(f) < 0) return std::unexpected("frame not writable");
  const int t = static_cast<int>(index_);
  // A scrolling gradient with fresh noise: costly enough that any target is spent.
  std::uniform_int_distribution<int> noise(0, 47);
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < width_; ++x) {
      // The sum lies between 16 and 16 + 159 + 47 = 222, so the cast to 8 bits never wraps.
      row[x] = static_cast<uint8_t>(16 + ((x + y + t * 5) % 160) + noise(random_));
    }
  }
  for (int plane = 1; plane <= 2; ++plane) {
    for (int y = 0; y < height_ / 2; ++y) {
      uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
      for (int x = 0; x < width_ / 2; ++x) row[x] = static_cast<uint8_t>(96 + (x + y + t) % 64);
    }
  }
  f->pts = index_++;
  // The frame object is reused, so the type is set each time; otherwise one forced key frame would
  // force all that follow.
  f->pict_type = force_keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (const int r = avcodec_send_frame(context_.get(), f); r < 0) {
    return std::unexpected(fmt::format("libx264 refused a frame ({})", r));
  }
  std::vector<uint8_t> out;
  // One picture may yield no packet or several, so the encoder is drained until it asks for more
  // input. Each packet's bytes are copied before its reference is dropped.
  for (;;) {
    const int r = avcodec_receive_packet(context_.get(), packet_.get());
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return std::unexpected(fmt::format("libx264 failed ({})", r));
    out.insert(out.end(), packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_.get());
  }
  return out;
}

}  // namespace sorvan::bench
