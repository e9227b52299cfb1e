/*
 * Wraps OpenH264 as an encoder that takes NV12 frames and returns H.264 access units. Opening
 * creates the library object, configures a single layer at a fixed target rate and hands the state
 * to the wrapper. Encoding splits the interleaved chroma into planes held in that state, runs the
 * library and joins the NAL units of all layers into one buffer. Errors from the library are
 * returned as text with its code.
 */
#include "openh264_encoder.h"

#include <wels/codec_api.h>

#include <fmt/core.h>

namespace sorvan::bench {

// Owns the library object. The destructor also covers a failed open, where the pointer may still
// be null, and uninitializes the encoder before destroying it.
struct OpenH264Encoder::State {
  ISVCEncoder* encoder = nullptr;
  uint32_t fps = 60;
  std::vector<uint8_t> y, u, v;  // I420 copy of the NV12 input
  ~State() {
    if (encoder) {
      encoder->Uninitialize();
      WelsDestroySVCEncoder(encoder);
    }
  }
};

// These members are defined after State because unique_ptr needs the complete type in order to
// delete it.
OpenH264Encoder::OpenH264Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpenH264Encoder::OpenH264Encoder(OpenH264Encoder&&) noexcept = default;
OpenH264Encoder& OpenH264Encoder::operator=(OpenH264Encoder&&) noexcept = default;
OpenH264Encoder::~OpenH264Encoder() = default;

std::expected<OpenH264Encoder, std::string> OpenH264Encoder::open(
    const OpenH264Setting& setting, uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
    uint32_t keyframe_interval_frames) {
  auto state = std::make_unique<State>();
  if (WelsCreateSVCEncoder(&state->encoder) != 0 || !state->encoder)
    return std::unexpected("WelsCreateSVCEncoder failed");
  state->fps = fps;
  int quiet = WELS_LOG_QUIET;  // its warnings would break the table
  state->encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  SEncParamExt p{};
  // Fills every field with the library's defaults, so it must come before the settings below or it
  // would overwrite them.
  state->encoder->GetDefaultParams(&p);
  p.iUsageType = setting.screen_content ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = static_cast<int>(width);
  p.iPicHeight = static_cast<int>(height);
  p.iTargetBitrate = static_cast<int>(bitrate);
  p.iMaxBitrate = static_cast<int>(bitrate);
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = static_cast<float>(fps);
  p.bEnableFrameSkip = false;  // as the program's encoders: every frame is encoded
  p.uiIntraPeriod = keyframe_interval_frames;
  p.iComplexityMode = static_cast<ECOMPLEXITY_MODE>(setting.complexity);
  p.iMultipleThreadIdc = static_cast<unsigned short>(setting.threads);
  // Selects CABAC, which the Baseline profile does not allow; the layer below is set to High.
  p.iEntropyCodingModeFlag = 1;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.iNumRefFrame = 1;
  p.bEnableDenoise = false;
  // The single spatial layer has its own size, rate and frame rate, which repeat the overall
  // values.
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = p.iMaxBitrate;
  layer.uiProfileIdc = PRO_HIGH;
  // One slice per thread, so that threads can share a picture: 4 threads give 4 slices, 1 thread
  // gives one slice per picture.
  layer.sSliceArgument.uiSliceMode = setting.threads > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = static_cast<unsigned int>(setting.threads);
  if (const int err = state->encoder->InitializeExt(&p); err != 0)
    return std::unexpected(fmt::format("InitializeExt failed ({})", err));
  int format = videoFormatI420;
  state->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return OpenH264Encoder(std::move(state));
}

std::expected<std::vector<std::vector<uint8_t>>, std::string> OpenH264Encoder::encode(
    const Nv12Frame& frame, uint64_t index) {
  State& s = *state_;
  const size_t cw = frame.width / 2, ch = frame.height / 2;
  // The planes live in the state, so after the first frame of a given size no memory is allocated.
  // At 1920x1080 each holds 960 x 540 = 518,400 samples.
  s.u.resize(cw * ch);
  s.v.resize(cw * ch);
  for (size_t i = 0; i < cw * ch; ++i) {
    s.u[i] = frame.uv[2 * i];
    s.v[i] = frame.uv[2 * i + 1];
  }
  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = static_cast<int>(frame.width);
  pic.iPicHeight = static_cast<int>(frame.height);
  pic.iStride[0] = static_cast<int>(frame.width);
  pic.iStride[1] = pic.iStride[2] = static_cast<int>(cw);
  // Luma is passed without a copy, and the stride equals the width, so its rows must be stored
  // without padding. The cast is needed because the library's field is not const.
  pic.pData[0] = const_cast<uint8_t*>(frame.y.data());
  pic.pData[1] = s.u.data();
  pic.pData[2] = s.v.data();
  // In milliseconds, multiplied before dividing: at 60 fps, index 90 gives 1500.
  pic.uiTimeStamp = static_cast<long long>(index * 1000 / s.fps);
  SFrameBSInfo info{};
  if (const int err = s.encoder->EncodeFrame(&pic, &info); err != 0)
    return std::unexpected(fmt::format("EncodeFrame failed ({})", err));
  std::vector<std::vector<uint8_t>> out;
  // A skipped frame is an empty result, not an error.
  if (info.eFrameType == videoFrameTypeSkip) return out;
  std::vector<uint8_t> unit;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    // The layer gives only the length of each NAL unit. They lie back to back in pBsBuf, so the
    // sum is the layer's size.
    size_t bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
    unit.insert(unit.end(), layer.pBsBuf, layer.pBsBuf + bytes);
  }
  if (!unit.empty()) out.push_back(std::move(unit));
  return out;
}

}  // namespace sorvan::bench
