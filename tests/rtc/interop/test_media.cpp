/*
 * Produces test media without files or devices: H.264 access units from a drawn moving picture,
 * and Opus packets from a 440 Hz sine. Both sources are opened through a factory that returns an
 * error text on failure, and each next() call makes one unit and advances a counter. That counter
 * is the only clock, so the content depends on the number of calls and not on when they happen.
 */
#include "rtc/interop/test_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
#include <opus/opus.h>

#include <fmt/format.h>

#include <cmath>
#include <numbers>

namespace sorvan::rtc::interop {

// FFmpeg's free functions take the address of the pointer and null it. Here that is the by-value
// parameter, so the owning smart pointer is not touched.
void H264TestSource::Free::operator()(AVCodecContext* c) const {
  avcodec_free_context(&c);
}
void H264TestSource::Free::operator()(AVFrame* f) const {
  av_frame_free(&f);
}
void H264TestSource::Free::operator()(AVPacket* p) const {
  av_packet_free(&p);
}

// The size, rate and private options have to be set before avcodec_open2, which reads them. On an
// early return the smart pointers in s release what was allocated.
std::expected<H264TestSource, std::string> H264TestSource::open(int width, int height, int fps,
                                                                const std::string& profile) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return std::unexpected("libavcodec has no libx264 encoder");
  H264TestSource s;
  s.context_.reset(avcodec_alloc_context3(codec));
  s.frame_.reset(av_frame_alloc());
  s.packet_.reset(av_packet_alloc());
  if (!s.context_ || !s.frame_ || !s.packet_) return std::unexpected("out of memory");
  AVCodecContext* c = s.context_.get();
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  // A regular key frame comes every two seconds, for example every 60 pictures at 30 fps.
  c->gop_size = fps * 2;
  // Without B-frames, coded order equals display order, so units can be sent as they come.
  c->max_b_frames = 0;
  c->bit_rate = 1'000'000;
  // No global header: x264 then writes SPS and PPS in front of every IDR.
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  // Turns off lookahead and frame delay, so a picture's data comes out in the same next() call
  // that drew it.
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "profile", profile.c_str(), 0);
  av_opt_set(c->priv_data, "forced-idr", "1", 0);
  if (const int e = avcodec_open2(c, codec, nullptr); e < 0) {
    return std::unexpected(fmt::format("libx264 did not open ({})", e));
  }
  AVFrame* f = s.frame_.get();
  f->format = c->pix_fmt;
  f->width = width;
  f->height = height;
  // The buffer is sized from the format and dimensions, so those are set first.
  if (av_frame_get_buffer(f, 0) < 0) return std::unexpected("no frame buffer");
  s.width_ = width;
  s.height_ = height;
  return s;
}

std::expected<std::vector<uint8_t>, std::string> H264TestSource::next(bool force_keyframe) {
  AVFrame* f = frame_.get();
  // The encoder may still hold a reference to the last picture's buffer; in that case this gives
  // the frame a new one to draw in.
  if (av_frame_make_writable(f) < 0) return std::unexpected("frame not writable");
  const int t = static_cast<int>(index_);
  const int box = height_ / 4;
  // At 640x360 the box is 90 pixels wide and moves 6 per picture, wrapping at 550: picture 92 puts
  // it at 552 % 550 = 2.
  const int box_x = (t * 6) % (width_ - box);
  const int box_y = (height_ - box) / 2;
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < width_; ++x) {
      const bool in_box = x >= box_x && x < box_x + box && y >= box_y && y < box_y + box;
      // The background runs from 16 to 215 and the box is 235, all within limited-range luma.
      row[x] = in_box ? 235 : static_cast<uint8_t>(16 + ((x + y + t * 4) % 200));
    }
  }
  for (int plane = 1; plane <= 2; ++plane) {
    // In 4:2:0 each chroma plane has half the width and height.
    for (int y = 0; y < height_ / 2; ++y) {
      uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane];
      for (int x = 0; x < width_ / 2; ++x) {
        row[x] = static_cast<uint8_t>(plane == 1 ? 64 + (x + t) % 128 : 64 + (y + t) % 128);
      }
    }
  }
  // Counts in units of the time base, 1/fps, and has to grow with each picture.
  f->pts = index_++;
  // The frame is reused, so the type is reset as well; otherwise one forced key frame would make
  // all later ones key frames too.
  f->pict_type = force_keyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (const int e = avcodec_send_frame(context_.get(), f); e < 0) {
    return std::unexpected(fmt::format("encoding failed ({})", e));
  }
  std::vector<uint8_t> out;
  // Collects packets until the encoder wants more input. The result may be empty, which callers
  // have to allow for.
  while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
    out.insert(out.end(), packet_->data, packet_->data + packet_->size);
    av_packet_unref(packet_.get());
  }
  return out;
}

void OpusTone::Free::operator()(OpusEncoder* e) const {
  opus_encoder_destroy(e);
}

std::expected<OpusTone, std::string> OpusTone::open() {
  int error = 0;
  OpusTone tone;
  tone.encoder_.reset(opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error));
  if (!tone.encoder_ || error != OPUS_OK) {
    return std::unexpected(fmt::format("opus encoder: {}", opus_strerror(error)));
  }
  opus_encoder_ctl(tone.encoder_.get(), OPUS_SET_BITRATE(64000));
  return tone;
}

std::expected<std::vector<uint8_t>, std::string> OpusTone::next() {
  std::vector<int16_t> pcm(kSamplesPerPacket * 2);
  for (int i = 0; i < kSamplesPerPacket; ++i) {
    // The phase continues from the sample count of earlier packets, so there is no jump at packet
    // borders.
    const double phase = 2 * std::numbers::pi * 440.0 * static_cast<double>(sample_ + i) / 48000.0;
    // Peaks at about 9830, well inside the 16-bit range. Both channels get the same sample.
    const auto v = static_cast<int16_t>(std::sin(phase) * 0.3 * 32767);
    pcm[static_cast<size_t>(2 * i)] = v;
    pcm[static_cast<size_t>(2 * i + 1)] = v;
  }
  sample_ += kSamplesPerPacket;
  std::vector<uint8_t> out(1500);
  // The frame size is given in samples per channel, half the length of pcm. The result is a byte
  // count, or negative on error.
  const int n = opus_encode(encoder_.get(), pcm.data(), kSamplesPerPacket, out.data(),
                            static_cast<opus_int32>(out.size()));
  if (n < 0) return std::unexpected(fmt::format("opus_encode: {}", opus_strerror(n)));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace sorvan::rtc::interop
