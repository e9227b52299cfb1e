#pragma once

// The outputs a Wayland compositor announces (wl_output, with xdg-output's name and position).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace sorvan::sources {

struct WaylandOutput {
  uint32_t global_name = 0;  // the registry's name of the wl_output global
  std::string name;          // "HEADLESS-1", "DP-2"…
  std::string description;
  int32_t x = 0;  // position in the compositor's layout
  int32_t y = 0;
  int32_t width = 0;  // the current mode, in pixels
  int32_t height = 0;
};

// Connects to the session's compositor, reads its outputs in announcement order and disconnects.
std::expected<std::vector<WaylandOutput>, std::string> read_wayland_outputs();

}  // namespace sorvan::sources
