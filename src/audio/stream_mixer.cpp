#include "audio/stream_mixer.h"

#include <algorithm>
#include <limits>

namespace sorvan::audio {
namespace {

int16_t saturating_add(int16_t a, int16_t b) {
  const int32_t sum = int32_t{a} + int32_t{b};
  return static_cast<int16_t>(std::clamp<int32_t>(sum, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

}  // namespace

void StreamMixer::add_stream(uint32_t id) {
  streams_.try_emplace(id);
}

void StreamMixer::remove_stream(uint32_t id) {
  streams_.erase(id);
}

void StreamMixer::reserve_to(size_t end) {
  if (mix_.size() < end) mix_.resize(end, 0);
}

void StreamMixer::add_samples(uint32_t id, std::span<const int16_t> interleaved) {
  const auto it = streams_.find(id);
  if (it == streams_.end()) return;
  StreamState& s = it->second;
  reserve_to(s.cursor + interleaved.size());
  for (size_t i = 0; i < interleaved.size(); ++i) {
    mix_[s.cursor + i] = saturating_add(mix_[s.cursor + i], interleaved[i]);
  }
  s.cursor += interleaved.size();
  s.wrote = true;
}

void StreamMixer::add_silence(uint32_t id, size_t samples) {
  const auto it = streams_.find(id);
  if (it == streams_.end()) return;
  StreamState& s = it->second;
  reserve_to(s.cursor + samples);
  s.cursor += samples;
  s.wrote = true;
}

void StreamMixer::take_ready(std::vector<int16_t>& out) {
  size_t ready = std::numeric_limits<size_t>::max();
  for (auto& [id, s] : streams_) {
    s.idle_drains = s.wrote ? 0 : s.idle_drains + 1;
    s.wrote = false;
    if (s.idle_drains < kIdleDrainsBeforeIgnored) ready = std::min(ready, s.cursor);
  }
  // With no live stream, everything written so far is ready.
  if (ready == std::numeric_limits<size_t>::max()) ready = mix_.size();
  if (mix_.size() > kMaxHoldSamples) ready = std::max(ready, mix_.size() - kMaxHoldSamples);
  ready = std::min(ready, mix_.size());
  out.insert(out.end(), mix_.begin(), mix_.begin() + ready);
  mix_.erase(mix_.begin(), mix_.begin() + ready);
  for (auto& [id, s] : streams_) s.cursor = s.cursor > ready ? s.cursor - ready : 0;
}

}  // namespace sorvan::audio
