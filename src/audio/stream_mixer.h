#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace sorvan::audio {

// Mixes several capture streams that deliver at their own pace into one, by saturating
// addition. Each stream writes at its own position; what every live stream has reached is
// ready. A stream that has delivered nothing for a few drains (paused, corked) no longer holds
// the others back, and no stream holds them back by more than 100 ms.
class StreamMixer {
 public:
  static constexpr int kIdleDrainsBeforeIgnored = 3;
  static constexpr size_t kMaxHoldSamples = 9600;

  void add_stream(uint32_t id);
  // What the stream wrote stays in the mix.
  void remove_stream(uint32_t id);
  bool has_stream(uint32_t id) const { return streams_.contains(id); }
  size_t stream_count() const { return streams_.size(); }

  void add_samples(uint32_t id, std::span<const int16_t> interleaved);
  void add_silence(uint32_t id, size_t samples);

  // Called once per drain: moves the ready part of the mix to the end of `out`.
  void take_ready(std::vector<int16_t>& out);

 private:
  struct StreamState {
    size_t cursor = 0;
    int idle_drains = 0;
    bool wrote = false;
  };
  void reserve_to(size_t end);

  std::map<uint32_t, StreamState> streams_;
  std::vector<int16_t> mix_;
};

}  // namespace sorvan::audio
