#include <fmt/core.h>
#include <opus.h>

#include "session/opus_encoder.h"

namespace sorvan::session {

void SessionOpusEncoder::Deleter::operator()(OpusEncoder* encoder) const {
  opus_encoder_destroy(encoder);
}

std::expected<SessionOpusEncoder, std::string> SessionOpusEncoder::create() {
  int error = OPUS_OK;
  OpusEncoder* raw =
      opus_encoder_create(kOpusSampleRate, kOpusChannels, OPUS_APPLICATION_AUDIO, &error);
  if (raw == nullptr || error != OPUS_OK) {
    if (raw != nullptr) opus_encoder_destroy(raw);
    return std::unexpected(
        fmt::format("Failed to initialise the Opus encoder: {}", opus_strerror(error)));
  }
  SessionOpusEncoder encoder(raw);
  if (const int e = opus_encoder_ctl(raw, OPUS_SET_BITRATE(kOpusBitrate)); e != OPUS_OK) {
    return std::unexpected(
        fmt::format("Failed to initialise the Opus encoder: {}", opus_strerror(e)));
  }
  if (const int e = opus_encoder_ctl(raw, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
      e != OPUS_OK) {
    return std::unexpected(
        fmt::format("Failed to initialise the Opus encoder: {}", opus_strerror(e)));
  }
  return encoder;
}

std::expected<size_t, std::string> SessionOpusEncoder::encode(
    std::span<const int16_t, media::kAudioPacketSamples> samples, std::span<uint8_t> out) {
  const opus_int32 n = opus_encode(encoder_.get(), samples.data(), kOpusFrameSamplesPerChannel,
                                   out.data(), static_cast<opus_int32>(out.size()));
  if (n < 0) return std::unexpected(std::string(opus_strerror(n)));
  return static_cast<size_t>(n);
}

}  // namespace sorvan::session
