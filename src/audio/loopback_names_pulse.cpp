#include "audio/loopback_capture.h"

namespace sorvan::audio {

const LoopbackNames& loopback_names() {
  static constexpr LoopbackNames kNames{"PulseAudio process loopback", "pulse_system_loopback",
                                        "pulse_process_loopback"};
  return kNames;
}

}  // namespace sorvan::audio
