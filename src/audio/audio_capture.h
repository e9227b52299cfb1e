#pragma once

#include <cstdint>

#include "base/bounded_channel.h"
#include "media/producer_contracts.h"

namespace sorvan::audio {

// The audio thread of a session: captures `pid`'s process tree (0: the whole system) and
// offers one 20 ms packet every tick until `stop` is set or the receiver is gone.
void run_audio_capture(base::Sender<media::AudioPacket> sender, media::SharedFlag stop,
                       uint32_t pid);

}  // namespace sorvan::audio
