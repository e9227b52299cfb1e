/*
 * Encodes NV12 pictures to H.264 with OpenH264. open creates the library's encoder, overlays the
 * values of openh264_config on its defaults and initialises it; the destructor undoes this. encode
 * converts each picture into the reused I420 frame, passes pointers into it to the library and
 * gathers the resulting NAL units into one packet. Failed steps that are checked come back as
 * errors carrying the library's code and the step's name.
 */
#include "video/openh264_encoder_openh264.h"

#include <fmt/core.h>
#include <wels/codec_api.h>

#include <cstring>

namespace sorvan::video {
namespace {

base::PlatformError openh264_error(int code, std::string_view step) {
  return base::PlatformError{"OpenH264", code, fmt::format("{} failed", step)};
}

// Overwrites only the fields named here, so p must already hold the library's defaults.
void fill_params(const OpenH264Config& c, SEncParamExt& p) {
  p.iUsageType = static_cast<EUsageType>(c.usage);
  p.iPicWidth = c.width;
  p.iPicHeight = c.height;
  p.iTargetBitrate = c.target_bitrate;
  p.iMaxBitrate = c.max_bitrate;
  p.iRCMode = static_cast<RC_MODES>(c.rc_mode);
  p.fMaxFrameRate = c.frame_rate;
  p.bEnableFrameSkip = c.frame_skip;
  p.uiIntraPeriod = c.intra_period;
  p.iEntropyCodingModeFlag = c.cabac ? 1 : 0;
  p.iMultipleThreadIdc = static_cast<unsigned short>(c.threads);
  p.iMaxQp = c.max_qp;
  p.iMinQp = c.min_qp;
  p.iNumRefFrame = c.ref_frames;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  // Every SPS and PPS keeps id 0, so the last ones seen always describe the next IDR frame.
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  // IDR frames come at the GOP's end or when asked for, never on a scene cut of its own
  // choosing: each costs several frames' worth of the stream's budget.
  p.bEnableSceneChangeDetect = false;
  // With one spatial layer, its size, rate and bitrates repeat those of the whole stream.
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = c.width;
  layer.iVideoHeight = c.height;
  layer.fFrameRate = c.frame_rate;
  layer.iSpatialBitrate = c.target_bitrate;
  layer.iMaxSpatialBitrate = c.max_bitrate;
  layer.uiProfileIdc = static_cast<EProfileIdc>(c.profile_idc);
  layer.uiLevelIdc = static_cast<ELevelIdc>(c.level_idc);
  // The slice count matters only in the fixed-count mode, so a single slice leaves it at its
  // default.
  if (c.slices > 1) {
    layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    layer.sSliceArgument.uiSliceNum = c.slices;
  } else {
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  }
}

}  // namespace

std::string openh264_name() {
  const OpenH264Version v = WelsGetCodecVersion();
  return fmt::format("OpenH264 {}.{}.{}", v.uMajor, v.uMinor, v.uRevision);
}

base::PlatformResult<std::unique_ptr<OpenH264Encoder>> OpenH264Encoder::open(
    const EncoderSettings& limited, uint32_t cores) {
  std::unique_ptr<OpenH264Encoder> e(new OpenH264Encoder);
  if (const int rc = WelsCreateSVCEncoder(&e->encoder_); rc != 0 || e->encoder_ == nullptr) {
    // The unique_ptr destroys the object on return, and a null encoder_ makes the destructor skip
    // the library calls.
    e->encoder_ = nullptr;
    return std::unexpected(openh264_error(rc, "WelsCreateSVCEncoder"));
  }
  // Its log lines would break the one-line warnings of standard error.
  int level = WELS_LOG_QUIET;
  (void)e->encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
  SEncParamExt params;
  std::memset(&params, 0, sizeof params);
  // From here on a failure returns with encoder_ set, and the destructor releases it. The defaults
  // have to be fetched before fill_params, or they would overwrite the stream's settings.
  if (const int rc = e->encoder_->GetDefaultParams(&params); rc != cmResultSuccess)
    return std::unexpected(openh264_error(rc, "GetDefaultParams"));
  fill_params(openh264_config(limited, cores), params);
  if (const int rc = e->encoder_->InitializeExt(&params); rc != cmResultSuccess)
    return std::unexpected(openh264_error(rc, "InitializeExt"));
  int format = videoFormatI420;
  (void)e->encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return e;
}

OpenH264Encoder::~OpenH264Encoder() {
  if (encoder_ == nullptr) return;
  // Uninitialize releases what InitializeExt set up and has to come before the encoder itself is
  // destroyed.
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
}

base::PlatformResult<std::vector<EncodedPacket>> OpenH264Encoder::encode(const Nv12Image& picture,
                                                                         int64_t sample_time,
                                                                         bool idr) {
  // source below points into frame_, which therefore must not change until EncodeFrame returns.
  copy_nv12_to_i420(picture, frame_);
  SSourcePicture source;
  std::memset(&source, 0, sizeof source);
  source.iColorFormat = videoFormatI420;
  source.iPicWidth = static_cast<int>(frame_.width);
  source.iPicHeight = static_cast<int>(frame_.height);
  source.iStride[0] = static_cast<int>(frame_.y_stride());
  source.iStride[1] = static_cast<int>(frame_.uv_stride());
  source.iStride[2] = static_cast<int>(frame_.uv_stride());
  source.pData[0] = frame_.y();
  source.pData[1] = frame_.u();
  source.pData[2] = frame_.v();
  // sample_time counts units of 100 ns, and the division drops the remainder: 333333 becomes 33.
  source.uiTimeStamp = sample_time / 10000;  // milliseconds
  // Has to precede EncodeFrame so that the request applies to this picture.
  if (idr) (void)encoder_->ForceIntraFrame(true);
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof info);
  if (const int rc = encoder_->EncodeFrame(&source, &info); rc != cmResultSuccess)
    return std::unexpected(openh264_error(rc, "EncodeFrame"));
  std::vector<EncodedPacket> out;
  // A skipped picture is a success with an empty vector, so callers must not take the first packet
  // for granted.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return out;
  // The NAL units of every layer, with their start codes, make one access unit.
  EncodedPacket packet;
  // The max keeps a negative size from turning into a huge size_t.
  packet.reserve(static_cast<size_t>(std::max(info.iFrameSizeInBytes, 0)));
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    // A layer's NAL units lie back to back in pBsBuf, so their summed lengths give the bytes to
    // copy: 20, 8 and 5000 make 5028. The copy is needed because the buffer belongs to the
    // encoder, which reuses it.
    size_t bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
    packet.insert(packet.end(), layer.pBsBuf, layer.pBsBuf + bytes);
  }
  if (!packet.empty()) out.push_back(std::move(packet));
  return out;
}

void OpenH264Encoder::set_bitrate(uint32_t bitrate) {
  // Maximum and target get the same value, as openh264_config sets them at the start, and apply to
  // all spatial layers.
  SBitrateInfo info{SPATIAL_LAYER_ALL, static_cast<int>(bitrate)};
  (void)encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &info);
  (void)encoder_->SetOption(ENCODER_OPTION_BITRATE, &info);
}

}  // namespace sorvan::video
