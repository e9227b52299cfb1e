// The encoder on libavcodec. Hardware encoders are tried before the software ones; every
// candidate gets the same rate control and latency settings in its own option names.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "base/thread_name.h"
#include "video/h264_encoder.h"
#include "video/rate_compensation.h"

namespace sorvan::video {
namespace {

// Distinct ring surfaces the encoder wraps without copying; the converter has six.
constexpr size_t kWrappedSurfaces = 8;

// av_strerror writes a generic text even for a code it doesn't know, and the zeroed array keeps
// the string terminated. The raw code is kept beside the text, so callers can still compare it
// with AVERROR values.
base::PlatformError av_error(int code, std::string_view step) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return base::PlatformError{"libav", code, fmt::format("{}: {}", step, text.data())};
}

// The libav free functions take the address of a pointer and null it. Here that is the deleter's
// own copy, which is enough because unique_ptr drops its pointer itself.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferUnref {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

// av_buffer_create needs a real callback even though there is nothing to free: given null it
// installs its default, which would call av_free on the converter's memory.
void keep_buffer(void*, uint8_t*) {}  // the converter owns the memory

// Library chatter would break the one-line warnings of standard error.
void quiet_libav() {
  // The log level is global to the process, so one call covers all encoders, and call_once keeps
  // encoders opened on different threads from racing on it.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string friendly_name(const AVCodec* codec) {
  if (codec->long_name == nullptr) return codec->name;
  return fmt::format("{} ({})", codec->long_name, codec->name);
}

bool is_software_codec(std::string_view name) {
  return name == "libx264" || name == "libopenh264";
}

// The capability flags come first; the name suffixes also admit VAAPI and NVENC wrappers that
// don't set either flag. HYBRID marks encoders that may fall back to software, and they count as
// hardware here.
bool is_hardware_codec(const AVCodec* c) {
  return (c->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID)) != 0 ||
         std::string_view(c->name).ends_with("_vaapi") ||
         std::string_view(c->name).ends_with("_nvenc");
}

}  // namespace

// Everything one open encoder needs between calls. Members are destroyed in reverse order, so
// `wrapped` goes before `upload` and `frame`, and the codec context goes last. `opened_bps` stays
// fixed after opening, while `asked_bps` follows set_encoder_bitrate and the compensation.
struct EncoderSession {
  std::unique_ptr<AVCodecContext, CodecContextFree> context;
  std::unique_ptr<AVFrame, FrameFree> frame;   // points at a ring surface, never owns it
  std::unique_ptr<AVFrame, FrameFree> upload;  // hardware or planar copy, when needed
  std::unique_ptr<AVPacket, PacketFree> packet;
  BufferPtr hw_device;
  std::array<std::pair<const uint8_t*, BufferPtr>, kWrappedSurfaces> wrapped{};
  size_t next_wrap = 0;
  bool planar_input = false;                     // the encoder takes YUV420P, not NV12
  bool hw_input = false;                         // frames go through a hardware frames pool
  std::optional<RateCompensation> compensation;  // libx264 only
  uint32_t opened_bps = 0;
  uint32_t asked_bps = 0;  // what rate control is set to now

  // Runs before the members are destroyed. `wrapped` then releases its buffers first, so a pointer
  // left in `frame->buf[0]` would make av_frame_free unreference the same buffer a second time.
  ~EncoderSession() {
    if (frame) {
      frame->buf[0] = nullptr;  // borrowed from `wrapped`
      for (auto& d : frame->data) d = nullptr;
    }
  }
};

void EncoderSessionDeleter::operator()(EncoderSession* s) const {
  delete s;
}

// Walks the encoders registered in libavcodec in its own order, which rank_encoder_candidates
// keeps for equal scores. Being listed means only that the library has the encoder; whether the
// machine can run it shows in open_candidate.
std::vector<EncoderCandidate> hardware_encoder_candidates() {
  std::vector<EncoderCandidate> out;
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    if (!av_codec_is_encoder(c) || c->id != AV_CODEC_ID_H264) continue;
    if (is_software_codec(c->name) || !is_hardware_codec(c)) continue;
    out.push_back({friendly_name(c), c->name});
  }
  return out;
}

// The order of the names is the order of trying: libx264 first, then libopenh264. A name this
// libavcodec build lacks is left out, so the list may be empty.
std::vector<EncoderCandidate> software_encoder_candidates() {
  std::vector<EncoderCandidate> out;
  for (const char* name : {"libx264", "libopenh264"}) {
    if (const AVCodec* c = avcodec_find_encoder_by_name(name))
      out.push_back({friendly_name(c), c->name});
  }
  return out;
}

namespace {

// Works on the encoder's private options, so the context must have been allocated for that
// encoder. The result of av_opt_set is ignored, which also means that a misspelt key or value goes
// unnoticed.
void set_option(AVCodecContext* ctx, const char* key, const char* value) {
  av_opt_set(ctx->priv_data, key, value, 0);  // an encoder without the option keeps its default
}

// Constrained High is requested as plain High. What sets it apart are constraint flags in the SPS,
// which receive_all passes to mark_sps_constraints for each packet.
int libav_profile(H264Profile profile) {
  switch (profile) {
    case H264Profile::constrained_baseline:
      return FF_PROFILE_H264_CONSTRAINED_BASELINE;
    case H264Profile::main:
      return FF_PROFILE_H264_MAIN;
    case H264Profile::high:
    case H264Profile::constrained_high:
      break;
  }
  return FF_PROFILE_H264_HIGH;
}

// The encoders' own profile names; Baseline here always means its constrained subset, which
// they all produce.
const char* profile_option(H264Profile profile, bool constrained_name) {
  switch (profile) {
    case H264Profile::constrained_baseline:
      return constrained_name ? "constrained_baseline" : "baseline";
    case H264Profile::main:
      return "main";
    case H264Profile::high:
    case H264Profile::constrained_high:
      break;
  }
  return "high";
}

// Baseline has no CABAC.
const char* entropy_coder(H264Profile profile) {
  return profile == H264Profile::constrained_baseline ? "cavlc" : "cabac";
}

// libx264 and nvenc compare these with their running configuration on the next frame.
void set_rate_control(AVCodecContext* ctx, uint32_t bitrate) {
  // The peak equals the average, which is what makes the rate constant. The buffer size is
  // converted from bytes to bits: 8,000,000 bit/s gives 500,000 bytes, or 4,000,000 bits, half a
  // second of stream; 1,000,000 bit/s would give 62,500 bytes, so the floor of 65,536 applies, or
  // 524,288 bits.
  ctx->bit_rate = bitrate;
  ctx->rc_max_rate = bitrate;
  ctx->rc_buffer_size = static_cast<int>(vbv_buffer_bytes(bitrate)) * 8;
}

// Fills the fields all encoders share and must run before apply_codec_options, which reads the
// level and may replace the pixel format. It expects settings that have been through
// limit_encoder_settings.
void apply_common_settings(AVCodecContext* ctx, const EncoderSettings& s) {
  ctx->width = static_cast<int>(s.width);
  ctx->height = static_cast<int>(s.height);
  // One tick is one frame, so encode_frame has to hand over timestamps as frame counts, not in
  // 100-nanosecond units.
  ctx->time_base = AVRational{1, static_cast<int>(s.fps)};
  ctx->framerate = AVRational{static_cast<int>(s.fps), 1};
  ctx->sample_aspect_ratio = AVRational{1, 1};
  set_rate_control(ctx, s.bitrate);
  ctx->gop_size = static_cast<int>(gop_length(s));
  ctx->max_b_frames = 0;
  ctx->qmax = 51;
  ctx->profile = libav_profile(s.profile);
  ctx->level = h264_level_for(s.width, s.height, s.fps, s.bitrate, s.profile);
  // These four fields only label the stream as limited-range BT.709. The samples pass through
  // input_frame unconverted, so the labels have to agree with what the converter produced.
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  // The default for encoders that read NV12 from system memory. apply_codec_options replaces it
  // for libopenh264 and VAAPI, and open_candidate picks the input path from the final value.
  ctx->pix_fmt = AV_PIX_FMT_NV12;
}

void apply_codec_options(AVCodecContext* ctx, std::string_view codec, const SoftwareTuning& tuning,
                         H264Profile profile) {
  // At least 1, because 0 would let the encoder choose its own thread count.
  ctx->thread_count = static_cast<int>(std::max<uint32_t>(tuning.threads, 1));
  // libavcodec's default asks for both kinds, which libx264 takes as frame threads.
  ctx->thread_type = tuning.slice_threads ? FF_THREAD_SLICE : FF_THREAD_FRAME;
  const std::string level = h264_level_name(static_cast<uint8_t>(ctx->level));
  if (codec == "libx264") {
    set_option(ctx, "preset", tuning.preset.c_str());
    set_option(ctx, "tune", tuning.tune.c_str());
    set_option(ctx, "profile", profile_option(profile, false));
    set_option(ctx, "coder", entropy_coder(profile));
    // encode_frame asks for a keyframe by marking the picture as type I. This option turns that
    // request into an IDR frame, from which a receiver can start decoding.
    set_option(ctx, "forced-idr", "1");
    // Screen content scrolls by any number of pixels. At the high quantisers a low rate needs,
    // the loop filter smears the reference anew each frame, so blocks stop being skippable and
    // a frame costs more as the quantiser rises: rate control then runs away to qmax at two to
    // four times the target. Without the filter the cost falls with the quantiser again.
    //
    // Adaptive quantisation moves bits from flat areas into textured ones; on screen content
    // the flat areas are the page around the text, and without it text is sharper at the same
    // rate (higher PSNR and SSIM alike on text, UI and video in a window).
    set_option(ctx, "x264-params",
               tuning.adaptive_quantisation ? "no-deblock=1" : "no-deblock=1:aq-mode=0");
  } else if (codec == "libopenh264") {
    // Takes three separate planes, so open_candidate allocates an upload frame and input_frame
    // splits the interleaved chroma for each picture.
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    set_option(ctx, "profile", profile_option(profile, true));
    set_option(ctx, "coder", entropy_coder(profile));
    set_option(ctx, "rc_mode", "bitrate");
    // Skipping would hold the rate by dropping pictures; rate control has to work through the
    // quantiser instead.
    set_option(ctx, "allow_skip_frames", "0");
  } else if (codec.ends_with("_nvenc")) {
    set_option(ctx, "preset", "p4");
    set_option(ctx, "tune", "ll");
    set_option(ctx, "rc", "cbr");
    // Together with a delay of 0 this lets the packet of a picture come back without waiting for
    // later pictures, so receive_all can collect it in the same encode_frame call.
    set_option(ctx, "zerolatency", "1");
    set_option(ctx, "delay", "0");
    set_option(ctx, "profile", profile_option(profile, false));
    set_option(ctx, "level", level.c_str());
    set_option(ctx, "coder", entropy_coder(profile));
    set_option(ctx, "forced-idr", "1");
  } else if (codec.ends_with("_vaapi")) {
    // Pictures must arrive as VAAPI surfaces. This value is what makes open_candidate call
    // attach_vaapi before opening the codec.
    ctx->pix_fmt = AV_PIX_FMT_VAAPI;
    set_option(ctx, "rc_mode", "CBR");
    set_option(ctx, "coder", entropy_coder(profile));
    set_option(ctx, "async_depth", "1");
  } else if (codec.ends_with("_qsv")) {
    set_option(ctx, "preset", "medium");
    set_option(ctx, "profile", profile_option(profile, false));
    set_option(ctx, "look_ahead", "0");
    // One picture in flight and no look-ahead: a deeper queue would raise throughput, but each
    // queued picture adds delay.
    set_option(ctx, "async_depth", "1");
    set_option(ctx, "forced_idr", "1");
  } else if (codec.ends_with("_amf")) {
    set_option(ctx, "usage", "ultralowlatency");
    set_option(ctx, "rc", "cbr");
    set_option(ctx, "quality", "balanced");
    set_option(ctx, "profile", profile_option(profile, true));
    set_option(ctx, "level", level.c_str());
    set_option(ctx, "coder", entropy_coder(profile));
  }
}

// Opens the VAAPI device on the adapter's render node and gives the codec context a pool of
// surfaces. Must run after the size is set on the context, since the pool copies it, and before
// avcodec_open2, which needs the pool. On failure the session's deleters release whatever was
// created.
base::PlatformResult<void> attach_vaapi(EncoderSession& s, const GpuDevice& device) {
  if (device.render_node.empty()) {
    return std::unexpected(base::PlatformError{"libav", AVERROR(ENODEV), "no DRM render node"});
  }
  AVBufferRef* dev = nullptr;
  int err =
      av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, device.render_node.c_str(), nullptr, 0);
  if (err < 0) return std::unexpected(av_error(err, "av_hwdevice_ctx_create"));
  // Ownership is taken at once, so the error returns below release the device.
  s.hw_device.reset(dev);
  BufferPtr frames(av_hwframe_ctx_alloc(dev));
  if (!frames) return std::unexpected(av_error(AVERROR(ENOMEM), "av_hwframe_ctx_alloc"));
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  // The same layout as the converter's pictures, so the upload in input_frame needs no pixel
  // conversion.
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = s.context->width;
  fc->height = s.context->height;
  fc->initial_pool_size = 8;
  err = av_hwframe_ctx_init(frames.get());
  if (err < 0) return std::unexpected(av_error(err, "av_hwframe_ctx_init"));
  // The context gets a reference of its own and releases it when freed; the local one ends with
  // this function.
  s.context->hw_frames_ctx = av_buffer_ref(frames.get());
  s.hw_input = true;
  return {};
}

// Builds a session in a fixed order: shared settings, the encoder's own options, the VAAPI pool if
// needed, then avcodec_open2, then the upload frame. Each early return destroys the partly built
// session, so a failed candidate leaves nothing behind for the next one.
base::PlatformResult<std::unique_ptr<EncoderSession, EncoderSessionDeleter>> open_candidate(
    const EncoderCandidate& candidate, const GpuDevice& device, const EncoderSettings& s,
    const SoftwareTuning& tuning) {
  const AVCodec* codec = avcodec_find_encoder_by_name(candidate.codec.c_str());
  if (codec == nullptr) {
    return std::unexpected(av_error(AVERROR_ENCODER_NOT_FOUND, "avcodec_find_encoder_by_name"));
  }
  std::unique_ptr<EncoderSession, EncoderSessionDeleter> session(new EncoderSession);
  session->context.reset(avcodec_alloc_context3(codec));
  session->frame.reset(av_frame_alloc());
  session->packet.reset(av_packet_alloc());
  if (!session->context || !session->frame || !session->packet) {
    return std::unexpected(av_error(AVERROR(ENOMEM), "avcodec_alloc_context3"));
  }
  AVCodecContext* ctx = session->context.get();
  apply_common_settings(ctx, s);
  apply_codec_options(ctx, candidate.codec, tuning, s.profile);
  if (ctx->pix_fmt == AV_PIX_FMT_VAAPI) {
    if (auto r = attach_vaapi(*session, device); !r) return std::unexpected(r.error());
  }
  // Read only after apply_codec_options, which settles the pixel format.
  session->planar_input = ctx->pix_fmt == AV_PIX_FMT_YUV420P;
  session->asked_bps = session->opened_bps = s.bitrate;
  if (candidate.codec == "libx264" && tuning.compensate_rate) session->compensation.emplace(s.fps);
  {
    // The encoder starts its threads here; they inherit this name.
    const base::ScopedThreadName name(candidate.codec == "libx264" ? "x264" : candidate.codec);
    // No option dictionary is passed because the options were already set on the context; most of
    // them can't be changed once it is open.
    if (const int err = avcodec_open2(ctx, codec, nullptr); err < 0) {
      return std::unexpected(av_error(err, "avcodec_open2"));
    }
  }
  if (session->planar_input) {
    session->upload.reset(av_frame_alloc());
    if (!session->upload) return std::unexpected(av_error(AVERROR(ENOMEM), "av_frame_alloc"));
    session->upload->format = AV_PIX_FMT_YUV420P;
    session->upload->width = ctx->width;
    session->upload->height = ctx->height;
    // One buffer serves all pictures. With an alignment of 64 a row may be longer than the picture
    // is wide, which is why input_frame copies row by row using linesize.
    if (const int err = av_frame_get_buffer(session->upload.get(), 64); err < 0) {
      return std::unexpected(av_error(err, "av_frame_get_buffer"));
    }
  }
  // Only the empty frame is allocated here; input_frame takes a surface from the pool for each
  // picture.
  if (session->hw_input) {
    session->upload.reset(av_frame_alloc());
    if (!session->upload) return std::unexpected(av_error(AVERROR(ENOMEM), "av_frame_alloc"));
  }
  return session;
}

// A refcounted frame over a ring surface, so libavcodec takes it without copying the pixels.
AVBufferRef* wrapped_surface(EncoderSession& s, const Nv12Image& picture) {
  // Surfaces are recognised by the address of their luma plane. The converter's six fit in the
  // eight slots, so after each has been seen once this lookup succeeds and nothing is evicted. A
  // slot whose buffer couldn't be created is not matched, so creation is tried again.
  for (auto& [ptr, buf] : s.wrapped) {
    if (ptr == picture.y && buf) return buf.get();
  }
  // Assumes chroma follows luma in one allocation. For 1920 × 1080 with tightly packed rows:
  // 2,073,600 bytes to the chroma plane plus 1920 × 540 = 1,036,800, so 3,110,400.
  const size_t bytes =
      static_cast<size_t>(picture.uv - picture.y) + picture.uv_stride * (picture.height / 2);
  auto& slot = s.wrapped[s.next_wrap];
  s.next_wrap = (s.next_wrap + 1) % s.wrapped.size();
  // Resetting the slot below releases its old buffer, and the frame may still point at it from the
  // previous picture.
  if (s.frame->buf[0] == slot.second.get()) s.frame->buf[0] = nullptr;
  slot.first = picture.y;
  // The read-only flag makes libavcodec copy the buffer before writing to it, so the const_cast
  // doesn't lead to writes into the converter's surface. The slot owns the reference; the caller
  // only borrows it.
  slot.second.reset(av_buffer_create(const_cast<uint8_t*>(picture.y), bytes, keep_buffer, nullptr,
                                     AV_BUFFER_FLAG_READONLY));
  return slot.second.get();
}

// Returns the frame to send: the ring surface itself, a planar copy or a hardware surface. All
// belong to the session and are reused for the next picture. Timestamp and picture type are left
// to encode_frame, which must set them on the returned frame.
base::PlatformResult<AVFrame*> input_frame(EncoderSession& s, const Nv12Image& picture) {
  AVFrame* f = s.frame.get();
  f->format = AV_PIX_FMT_NV12;
  f->width = static_cast<int>(picture.width);
  f->height = static_cast<int>(picture.height);
  f->data[0] = const_cast<uint8_t*>(picture.y);
  f->data[1] = const_cast<uint8_t*>(picture.uv);
  f->linesize[0] = static_cast<int>(picture.y_stride);
  f->linesize[1] = static_cast<int>(picture.uv_stride);
  // With a reference-counted buffer avcodec_send_frame only adds a reference; without one it would
  // copy the picture.
  f->buf[0] = wrapped_surface(s, picture);
  if (f->buf[0] == nullptr) return std::unexpected(av_error(AVERROR(ENOMEM), "av_buffer_create"));
  if (s.planar_input) {
    AVFrame* u = s.upload.get();
    // The encoder may still hold a reference to the previous picture's buffer. In that case this
    // gives the frame a new buffer, so the copy below doesn't alter a picture being encoded.
    if (const int err = av_frame_make_writable(u); err < 0) {
      return std::unexpected(av_error(err, "av_frame_make_writable"));
    }
    for (uint32_t row = 0; row < picture.height; ++row) {
      std::memcpy(u->data[0] + row * u->linesize[0], picture.y + row * picture.y_stride,
                  picture.width);
    }
    for (uint32_t row = 0; row < picture.height / 2; ++row) {
      const uint8_t* uv = picture.uv + row * picture.uv_stride;
      uint8_t* cb = u->data[1] + row * u->linesize[1];
      uint8_t* cr = u->data[2] + row * u->linesize[2];
      // Splits CbCr pairs: the bytes 10 20 30 40 become 10 30 in cb and 20 40 in cr. A row 1920
      // wide yields 960 samples of each.
      for (uint32_t x = 0; x < picture.width / 2; ++x) {
        cb[x] = uv[2 * x];
        cr[x] = uv[2 * x + 1];
      }
    }
    return u;
  }
  if (s.hw_input) {
    AVFrame* u = s.upload.get();
    // Gives up the previous surface, which returns to the pool once the encoder has dropped its
    // reference too. It also resets the frame, as av_hwframe_get_buffer expects.
    av_frame_unref(u);
    if (const int err = av_hwframe_get_buffer(s.context->hw_frames_ctx, u, 0); err < 0) {
      return std::unexpected(av_error(err, "av_hwframe_get_buffer"));
    }
    if (const int err = av_hwframe_transfer_data(u, f, 0); err < 0) {
      return std::unexpected(av_error(err, "av_hwframe_transfer_data"));
    }
    return u;
  }
  return f;
}

// `constraint_flags` go into every SPS: encoders set only some of them, if any.
base::PlatformResult<void> receive_all(EncoderSession& s, uint8_t constraint_flags,
                                       std::vector<EncodedPacket>& out) {
  for (;;) {
    const int err = avcodec_receive_packet(s.context.get(), s.packet.get());
    // Both are normal ends: EAGAIN means the encoder wants another picture, EOF that a drain is
    // complete. Reading until then also keeps the next avcodec_send_frame from being refused
    // because output is waiting.
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return {};
    if (err < 0) return std::unexpected(av_error(err, "avcodec_receive_packet"));
    const AVPacket* p = s.packet.get();
    if (p->size > 0) {
      // The bytes are copied because the packet is released below, and the SPS is then edited in
      // that copy, not in memory the encoder may share.
      out.emplace_back(p->data, p->data + p->size);
      mark_sps_constraints(out.back(), constraint_flags);
    }
    av_packet_unref(s.packet.get());
  }
}

// Below the rate it was opened with the estimate holds the encoder back, the link is near full,
// and what libx264 leaves unused is headroom the estimate does not see: none is asked then.
RateCompensation* active_compensation(H264Encoder& encoder) {
  EncoderSession& s = *encoder.session;
  // Opened at 8,000,000 and lowered to 6,000,000, the encoder gets no compensation; back at
  // 8,000,000 or above, it does again. Null also stands for encoders without compensation.
  if (!s.compensation || encoder.settings.bitrate < s.opened_bps) return nullptr;
  return &*s.compensation;
}

}  // namespace

base::PlatformResult<H264Encoder> open_h264_encoder_from(
    const GpuDevice& device, const std::vector<EncoderCandidate>& hardware,
    const std::vector<EncoderCandidate>& software, EncoderSettings settings) {
  quiet_libav();
  // The limited values are used for opening and also stored in the result, so they, not the
  // caller's request, are the size encode_frame checks pictures against.
  const EncoderSettings limited = limit_encoder_settings(settings);
  const SoftwareTuning tuning = software_tuning(limited.width, limited.height, limited.fps,
                                                std::thread::hardware_concurrency());
  std::optional<base::PlatformError> last_error;
  auto try_list = [&](const std::vector<EncoderCandidate>& list,
                      bool is_hardware) -> std::optional<H264Encoder> {
    for (const EncoderCandidate& c : list) {
      auto session = open_candidate(c, device, limited, tuning);
      if (!session) {
        fmt::print(stderr, "[sorvan-native] encoder '{}' skipped: {}\n", c.name,
                   session.error().diagnostic());
        std::fflush(stderr);
        // Overwritten by each failure, so if libx264 fails after a hardware encoder, the caller
        // gets libx264's error; the earlier ones appear only in the "skipped" lines.
        last_error = session.error();
        continue;
      }
      H264Encoder e;
      e.name = c.name;
      e.codec = c.codec;
      e.is_hardware = is_hardware;
      e.streaming = true;
      e.settings = limited;
      e.session = std::move(*session);
      return e;
    }
    return std::nullopt;
  };
  if (auto e = try_list(hardware, true)) return std::move(*e);
  // Also reached when the hardware list was empty. The line names the first software candidate
  // before it has been tried.
  if (!software.empty()) {
    fmt::print(stderr,
               "[sorvan-native] no hardware H.264 encoder opened, encoding in software with {}\n",
               software.front().codec);
    std::fflush(stderr);
  }
  if (auto e = try_list(software, false)) return std::move(*e);
  if (last_error) return std::unexpected(*last_error);
  // Reached only when both lists were empty, as any failed candidate would have set last_error.
  return std::unexpected(base::PlatformError{"libav", AVERROR_ENCODER_NOT_FOUND,
                                             "No compatible H.264 encoder found in libavcodec"});
}

base::PlatformResult<H264Encoder> open_h264_encoder(const GpuDevice& device, uint32_t vendor_id,
                                                    EncoderSettings settings) {
  return open_h264_encoder_from(device,
                                rank_encoder_candidates(hardware_encoder_candidates(), vendor_id),
                                software_encoder_candidates(), settings);
}

// Uses the given tuning as it is instead of deriving one from the size and the cores. A failure is
// returned without a "skipped" line, and no other candidate is tried.
base::PlatformResult<H264Encoder> open_software_encoder(const EncoderCandidate& candidate,
                                                        EncoderSettings settings,
                                                        const SoftwareTuning& tuning) {
  quiet_libav();
  const EncoderSettings limited = limit_encoder_settings(settings);
  auto session = open_candidate(candidate, GpuDevice{}, limited, tuning);
  if (!session) return std::unexpected(session.error());
  H264Encoder e;
  e.name = candidate.name;
  e.codec = candidate.codec;
  e.streaming = true;
  e.settings = limited;
  e.session = std::move(*session);
  return e;
}

std::string probe_encoder_name() {
  const auto adapters = order_adapters(enumerate_adapters());
  // Without an adapter no hardware name is offered, even if libavcodec lists such encoders. Names
  // alone decide here, without the vendor or an attempt to open.
  if (!adapters.empty()) {
    const auto hardware = hardware_encoder_candidates();
    const int best = best_probe_candidate(hardware);
    if (best >= 0) return hardware[static_cast<size_t>(best)].name;
  }
  const auto software = software_encoder_candidates();
  return software.empty() ? "H.264 encoder" : software.front().name;
}

// Sends one picture and returns whatever packets are ready, possibly none. The order matters: the
// rate is set before the picture is sent so that it applies to it, and the output is measured
// afterwards to teach the compensation.
base::PlatformResult<std::vector<EncodedPacket>> encode_frame(H264Encoder& encoder,
                                                              const Nv12Image& picture,
                                                              int64_t sample_time,
                                                              int64_t sample_duration) {
  std::vector<EncodedPacket> out;
  if (!encoder.streaming || !encoder.session) return out;
  EncoderSession& s = *encoder.session;
  // The upload buffers and the surface pool were sized at opening, so a larger picture would be
  // copied past their end.
  if (picture.width != encoder.settings.width || picture.height != encoder.settings.height) {
    return std::unexpected(
        base::PlatformError{"libav", AVERROR(EINVAL), "picture size differs from the encoder's"});
  }
  auto frame = input_frame(s, picture);
  if (!frame) return std::unexpected(frame.error());
  AVFrame* f = *frame;
  // Turns the time into a frame count to match the time base: 1,666,670 / 166,667 = 10 at 60
  // frames a second. The division drops any remainder; with no duration the time is passed on as
  // it is.
  f->pts = sample_duration > 0 ? sample_time / sample_duration : sample_time;
  // The frame may be the one used for the last picture, so NONE has to be written explicitly or an
  // earlier keyframe request would stick.
  f->pict_type = encoder.keyframe_pending ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  encoder.keyframe_pending = false;
  RateCompensation* const compensation = active_compensation(encoder);
  if (compensation) {
    const uint32_t ask = compensation->ask(encoder.settings.bitrate, s.asked_bps);
    // asked_bps is updated in the same step, so the comparison for the next picture uses the rate
    // the context really has.
    if (ask != s.asked_bps) set_rate_control(s.context.get(), s.asked_bps = ask);
  }
  if (const int err = avcodec_send_frame(s.context.get(), f); err < 0) {
    return std::unexpected(av_error(err, "avcodec_send_frame"));
  }
  if (auto r = receive_all(s, h264_constraint_flags(encoder.settings.profile), out); !r)
    return std::unexpected(r.error());
  if (compensation) {
    // The size of this call's output, judged against the asked rate and not the target, since the
    // asked rate is what the encoder was working to.
    size_t bytes = 0;
    for (const EncodedPacket& p : out) bytes += p.size();
    compensation->frame(bytes, s.asked_bps);
  }
  return out;
}

base::PlatformResult<std::vector<EncodedPacket>> drain_encoder(H264Encoder& encoder) {
  std::vector<EncodedPacket> out;
  if (!encoder.streaming || !encoder.session) return out;
  // Cleared before flushing, so later encode and drain calls return empty lists even if this one
  // fails. The flush can't be undone; more pictures need a newly opened encoder.
  encoder.streaming = false;
  // A null frame tells libavcodec that no more input follows. EOF here means it was already
  // flushed, which isn't an error.
  const int err = avcodec_send_frame(encoder.session->context.get(), nullptr);
  if (err < 0 && err != AVERROR_EOF) return std::unexpected(av_error(err, "avcodec_send_frame"));
  if (auto r = receive_all(*encoder.session, h264_constraint_flags(encoder.settings.profile), out);
      !r)
    return std::unexpected(r.error());
  return out;
}

// Takes effect with the next picture sent. The opening rate stays as it was, so this call also
// decides whether active_compensation applies. Without a session only the setting is recorded.
void set_encoder_bitrate(H264Encoder& encoder, uint32_t bitrate) {
  encoder.settings.bitrate = bitrate;
  if (!encoder.session) return;
  EncoderSession& s = *encoder.session;
  // How much of its rate libx264 leaves unused depends on the rate: learnt anew at each one.
  if (s.compensation) s.compensation->reset();
  // Drops any extra the compensation had asked for, so the next picture starts again from the
  // plain target.
  s.asked_bps = bitrate;
  set_rate_control(s.context.get(), bitrate);
}

void force_keyframe(H264Encoder& encoder) {
  // Only a flag, taken up by the next encode_frame that reaches the encoder; several requests
  // before that picture yield one keyframe.
  encoder.keyframe_pending = true;
}

}  // namespace sorvan::video
