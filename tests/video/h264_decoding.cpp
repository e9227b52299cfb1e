#include "video/h264_decoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace sorvan::video::testing {

struct H264Decoder::State {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
};

H264Decoder::H264Decoder() : state_(std::make_unique<State>()) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  state_->context = avcodec_alloc_context3(codec);
  state_->context->thread_count = 1;
  avcodec_open2(state_->context, codec, nullptr);
  state_->packet = av_packet_alloc();
  state_->frame = av_frame_alloc();
}

H264Decoder::~H264Decoder() = default;

namespace {

std::vector<uint8_t> plane(const AVFrame* f, int index, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int row = 0; row < h; ++row) {
    std::memcpy(out.data() + static_cast<size_t>(row) * static_cast<size_t>(w),
                f->data[index] + static_cast<ptrdiff_t>(row) * f->linesize[index],
                static_cast<size_t>(w));
  }
  return out;
}

bool receive(AVCodecContext* ctx, AVFrame* f, std::vector<DecodedFrame>& out) {
  for (;;) {
    const int err = avcodec_receive_frame(ctx, f);
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
    if (err < 0) return false;
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return false;
    DecodedFrame d;
    d.width = static_cast<uint32_t>(f->width);
    d.height = static_cast<uint32_t>(f->height);
    d.key_frame = f->key_frame != 0;
    d.picture_type = av_get_picture_type_char(f->pict_type);
    d.y = plane(f, 0, f->width, f->height);
    d.cb = plane(f, 1, f->width / 2, f->height / 2);
    d.cr = plane(f, 2, f->width / 2, f->height / 2);
    out.push_back(std::move(d));
    av_frame_unref(f);
  }
}

}  // namespace

bool H264Decoder::decode(std::span<const uint8_t> access_unit, std::vector<DecodedFrame>& out) {
  AVPacket* p = state_->packet;
  if (av_new_packet(p, static_cast<int>(access_unit.size())) < 0) return false;
  std::memcpy(p->data, access_unit.data(), access_unit.size());
  const int err = avcodec_send_packet(state_->context, p);
  av_packet_unref(p);
  if (err < 0) return false;
  return receive(state_->context, state_->frame, out);
}

bool H264Decoder::flush(std::vector<DecodedFrame>& out) {
  if (avcodec_send_packet(state_->context, nullptr) < 0) return false;
  return receive(state_->context, state_->frame, out);
}

int H264Decoder::profile() const {
  return state_->context->profile;
}

namespace {

// (unit begin, unit end) of every NAL unit.
std::vector<std::pair<size_t, size_t>> units(std::span<const uint8_t> p) {
  std::vector<std::pair<size_t, size_t>> starts;
  for (size_t i = 0; i + 2 < p.size();) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      const size_t code_begin = (i > 0 && p[i - 1] == 0) ? i - 1 : i;
      if (!starts.empty()) starts.back().second = code_begin;
      starts.emplace_back(i + 3, p.size());
      i += 3;
    } else {
      ++i;
    }
  }
  return starts;
}

}  // namespace

std::vector<int> nal_types(std::span<const uint8_t> packet) {
  std::vector<int> out;
  for (const auto& [b, e] : units(packet)) {
    if (b < e) out.push_back(packet[b] & 0x1F);
  }
  return out;
}

std::vector<uint8_t> first_nal(std::span<const uint8_t> packet, int type) {
  for (const auto& [b, e] : units(packet)) {
    if (b < e && (packet[b] & 0x1F) == type) return {packet.begin() + b, packet.begin() + e};
  }
  return {};
}

}  // namespace sorvan::video::testing
