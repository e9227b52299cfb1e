#include "ui/encoder_probe_libav.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ui/desktop_ui.h"

namespace sorvan::ui {

std::string first_libav_h264_encoder_name() {
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (codec->id == AV_CODEC_ID_H264 && av_codec_is_encoder(codec) != 0) return codec->name;
  }
  return std::string(kEncoderProbeFallbackName);
}

}  // namespace sorvan::ui
