#pragma once

// One ScreenCast portal session: CreateSession, SelectSources, Start and OpenPipeWireRemote, each
// answered asynchronously on a main context of its own that the owner drives, so a portal that is
// slow or gone never stalls the pipeline thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sources/screencast_offer_portal.h"

namespace sorvan::video {

struct PortalSelection {
  bool window = false;
  uint32_t cursor_mode = sources::kCursorHidden;
  std::string restore_token;  // empty: the chooser asks
};

// What a started session gives: PipeWire's socket (owned), the stream's node and what it said.
struct PortalStream {
  int pipewire_fd = -1;
  uint32_t node_id = 0;
  int32_t width = 0;  // 0 when the portal gave no size
  int32_t height = 0;
  std::string restore_token;
};

class ScreenCastSession {
 public:
  enum class Phase { starting, started, failed, closed };

  // Connects to the bus and sends CreateSession; the rest follows as the replies come.
  static std::expected<std::unique_ptr<ScreenCastSession>, std::string> begin(
      const sources::ScreenCastOffer& offer, PortalSelection selection);
  ~ScreenCastSession();
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  // Handles what the bus has delivered, without waiting.
  void dispatch();
  // Handles the bus until the session has started or ended, `limit` has passed or `stop`
  // returns true (asked every 50 ms).
  void wait_until_settled(std::chrono::milliseconds limit, const std::function<bool()>& stop);

  Phase phase() const;
  // Why the session failed or closed.
  const std::string& error() const;
  // The stream of a started session, once; its fd then belongs to the caller.
  std::optional<PortalStream> take_stream();

  struct State;

 private:
  explicit ScreenCastSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sorvan::video
