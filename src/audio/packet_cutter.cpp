#include "audio/packet_cutter.h"

#include <algorithm>

namespace sorvan::audio {

media::AudioPacket cut_packet(std::vector<int16_t>& pending) {
  if (pending.size() > kMaxPendingSamples) {
    pending.erase(pending.begin(), pending.end() - kMaxPendingSamples);
  }
  media::AudioPacket packet;
  const size_t taken = std::min(pending.size(), media::kAudioPacketSamples);
  std::copy_n(pending.begin(), taken, packet.samples.begin());
  pending.erase(pending.begin(), pending.begin() + taken);
  return packet;
}

}  // namespace sorvan::audio
