#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "media/producer_contracts.h"

struct OpusEncoder;

namespace sorvan::session {

inline constexpr int kOpusSampleRate = 48'000;
inline constexpr int kOpusChannels = 2;
inline constexpr int kOpusBitrate = 128'000;
inline constexpr int kOpusFrameSamplesPerChannel = 960;  // 20 ms

// The session's Opus encoder: 48 kHz stereo, general audio, 128 kbit/s, 20 ms frames; every
// other setting at the library's default.
class SessionOpusEncoder {
 public:
  // Error: "Failed to initialise the Opus encoder: {}" with the library's reason.
  static std::expected<SessionOpusEncoder, std::string> create();

  // One 20 ms block into `out`; the number of bytes written.
  std::expected<size_t, std::string> encode(
      std::span<const int16_t, media::kAudioPacketSamples> samples, std::span<uint8_t> out);

 private:
  struct Deleter {
    void operator()(OpusEncoder* encoder) const;
  };
  explicit SessionOpusEncoder(OpusEncoder* encoder) : encoder_(encoder) {}
  std::unique_ptr<OpusEncoder, Deleter> encoder_;
};

}  // namespace sorvan::session
