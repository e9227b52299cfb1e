#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "media/producer_contracts.h"
#include "whip/turn_server.h"

namespace sorvan::session {

// The parameters of one session, as its caller gave them; the session applies its own limits
// when it starts the video pipeline.
struct StreamConfig {
  media::CaptureTarget target;
  std::string room;                     // as supplied; sanitised by the session
  std::string origin;                   // blank means the built-in service origin
  std::optional<uint32_t> max_seconds;  // counted from the connection; absent: until stopped
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t fps = 60;
  uint32_t bitrate = 4'000'000;  // bits per second; also the adaptation ceiling
  uint32_t pid = 0;              // whose sound; 0 is the whole system
  bool audio = true;
  // Reaching viewers through relays and services beyond the built-in one. Left empty, the
  // session is exactly the built-in one's.
  std::vector<whip::TurnServer> turn_servers;
  bool relay_only = false;  // offer relayed candidates only
  std::string whip_url;     // the full endpoint; blank: origin + "/obs/" + room + "/whip"
  std::string whip_token;   // sent as a bearer token; never printed
};

}  // namespace sorvan::session
