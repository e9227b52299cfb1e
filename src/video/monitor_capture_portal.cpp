// Capture through the ScreenCast portal and a PipeWire stream ("PORTAL"). A stream whose output,
// compositor or PipeWire went away pauses without an error, so the capture also checks a screen
// that stays still for long; a lost stream keeps its last picture and is set up again, with the
// restore token, once a second.

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "sources/capture_sources.h"
#include "sources/display_session_linux.h"
#include "sources/outputs_wayland.h"
#include "sources/platform_sources_linux.h"
#include "video/capture_backend.h"
#include "video/capture_portal.h"
#include "video/frame_exchange.h"
#include "video/restore_token_store_portal.h"
#include "video/screen_stream_pipewire.h"
#include "video/screencast_portal.h"

namespace sorvan::video {
namespace {

using namespace std::chrono_literals;

// A user may take a while to answer the portal's dialog.
constexpr auto kChooserLimit = 180s;
// A still screen sends nothing; after this long the capture checks that its source is alive.
constexpr auto kStillCheck = 3s;
constexpr auto kRetryInterval = 1s;

// Code 0 means there is no system error number; the text alone carries the reason.
base::PlatformError portal_failure(std::string what) {
  return base::PlatformError{"PORTAL", 0, std::move(what)};
}

// Prefers a cursor drawn into the picture, then one sent as metadata. Hidden is the fallback and
// is returned without looking at the offer. Both the session and the stream derive their mode from
// here, so they agree.
uint32_t cursor_mode_for(const sources::ScreenCastOffer& offer) {
  if (offer.cursor_modes & sources::kCursorEmbedded) return sources::kCursorEmbedded;
  if (offer.cursor_modes & sources::kCursorMetadata) return sources::kCursorMetadata;
  return sources::kCursorHidden;
}

// Has a live state, with `stream_` set, and a lost one without it. `start` must succeed first;
// from then on each `acquire` call either reads the stream or moves the recovery one step on.
class PortalCapture final : public CaptureBackend {
 public:
  PortalCapture(const sources::ScreenCastOffer& offer, bool window, std::string source_name,
                uint32_t width, uint32_t height)
      : offer_(offer),
        window_(window),
        source_name_(std::move(source_name)),
        width_(width),
        height_(height) {
    // The token file is keyed by kind and source name, so different sources don't share a token.
    // Without a directory `token_file_` stays unset and tokens are neither loaded nor saved.
    if (const auto dir = restore_token_dir()) {
      token_file_ = *dir / restore_token_file_name(window_ ? "window" : "monitor", source_name_);
    }
  }

  // Blocks until the portal settles, the chooser limit passes or `stop` says so. Only this first
  // attempt waits; later ones are polled by `retry`.
  base::PlatformResult<void> start(const std::function<bool()>& stop) {
    auto session = begin_session();
    if (!session) return std::unexpected(portal_failure(session.error()));
    (*session)->wait_until_settled(kChooserLimit, stop);
    session_ = std::move(*session);
    // Still starting after the wait means it was cut short, and `stop` is asked again to tell a
    // cancel from a timeout.
    if (session_->phase() == ScreenCastSession::Phase::starting) {
      return std::unexpected(portal_failure(stop() ? "stopped while the portal's dialog was open"
                                                   : "the portal did not answer"));
    }
    if (session_->phase() != ScreenCastSession::Phase::started)
      return std::unexpected(portal_failure(session_->error()));
    return open_stream(base::monotonic_now());
  }

  std::string_view backend_name() const override { return "PORTAL"; }
  uint32_t source_width() const override { return width_; }
  uint32_t source_height() const override { return height_; }

  // Losses are not reported as errors: no new picture, a lost stream and a pending retry all give
  // an empty result.
  base::PlatformResult<std::optional<BgraImage>> acquire(int timeout_ms) override {
    const base::Instant now = base::monotonic_now();
    if (session_) session_->dispatch();
    if (!stream_) {
      retry(now);
      return std::nullopt;
    }
    // The first reason found wins, and the check of a still source runs only when neither stream
    // nor session reports a fault.
    std::optional<std::string> why = stream_->fault();
    if (!why && session_ && session_->phase() == ScreenCastSession::Phase::closed)
      why = session_->error();
    if (!why) why = check_still_source(now);
    if (why) {
      lose(*why, now);
      return std::nullopt;
    }
    auto image = exchange_.take(std::chrono::milliseconds(std::max(timeout_ms, 0)));
    if (!image) return std::nullopt;
    // The clock is read again because `take` may have waited; `now` would make the picture look
    // older than it is.
    last_frame_ = base::monotonic_now();
    ping_sent_.reset();
    width_ = image->width;
    height_ = image->height;
    return image;
  }

 private:
  std::expected<std::unique_ptr<ScreenCastSession>, std::string> begin_session() {
    PortalSelection selection;
    selection.window = window_;
    selection.cursor_mode = cursor_mode_for(offer_);
    if (token_file_) selection.restore_token = load_restore_token(*token_file_).value_or("");
    return ScreenCastSession::begin(offer_, std::move(selection));
  }

  // Shared by the first start and by every retry. The new token is saved before the stream is
  // opened, so a failed open still leaves the next attempt a fresh one.
  base::PlatformResult<void> open_stream(base::Instant now) {
    auto stream = session_->take_stream();
    if (!stream) return std::unexpected(portal_failure("the portal gave no stream"));
    // A token is good for one use; the portal hands out the next one each time.
    if (token_file_ && !stream->restore_token.empty())
      (void)save_restore_token(*token_file_, stream->restore_token);
    // Without a usable size from the portal the earlier one stays until a picture brings its own.
    if (stream->width > 0 && stream->height > 0) {
      width_ = static_cast<uint32_t>(stream->width);
      height_ = static_cast<uint32_t>(stream->height);
    }
    auto opened =
        PipeWireStream::open(stream->pipewire_fd, stream->node_id,
                             cursor_mode_for(offer_) == sources::kCursorMetadata, exchange_);
    if (!opened) return std::unexpected(opened.error());
    stream_ = std::move(*opened);
    // Restarting both times gives a new stream the full three seconds before its first check.
    last_frame_ = now;
    last_check_ = now;
    ping_sent_.reset();
    return {};
  }

  // The reason a source that sent nothing for a while is gone, if it is.
  std::optional<std::string> check_still_source(base::Instant now) {
    // Checks run at most once per interval. If the last picture came at 0 s, the first check at 3
    // s sends a ping, and the next at 6 s reports a loss if it is unanswered.
    if (now - last_frame_ < kStillCheck || now - last_check_ < kStillCheck) return std::nullopt;
    last_check_ = now;
    // The earlier ping is judged before a new one goes out, so each has at least one interval to
    // be answered.
    if (ping_sent_ && !stream_->ping_answered()) return "PipeWire does not answer";
    stream_->ping();
    ping_sent_ = now;
    // A window has no output to look up by name, so the ping is its only test.
    if (window_) return std::nullopt;
    const auto outputs = sources::read_wayland_outputs();
    if (!outputs) return "the compositor went away: " + outputs.error();
    for (const sources::WaylandOutput& o : *outputs) {
      if (o.name == source_name_) return std::nullopt;
    }
    return fmt::format("the output {} went away", source_name_);
  }

  void lose(const std::string& why, base::Instant now) {
    fmt::print(stderr,
               "[sorvan-native] PORTAL capture lost ({}); keeping the last picture and "
               "retrying\n",
               why);
    // The exchange keeps the picture last taken; only the stream and its session go.
    stream_.reset();
    session_.reset();
    // Counts the loss as an attempt, which puts the first retry one interval later.
    last_attempt_ = now;
  }

  // Takes one step per call: begin a session, leave it while it is starting, then open its stream.
  // A failed step drops the session, and a later call begins anew. The interval runs from the
  // beginning of an attempt, not from its failure.
  void retry(base::Instant now) {
    if (!session_) {
      if (last_attempt_ && now - *last_attempt_ < kRetryInterval) return;
      last_attempt_ = now;
      auto session = begin_session();
      if (session) session_ = std::move(*session);
      return;
    }
    switch (session_->phase()) {
      case ScreenCastSession::Phase::starting:
        return;
      case ScreenCastSession::Phase::started:
        if (open_stream(now)) return;
        session_.reset();
        return;
      case ScreenCastSession::Phase::failed:
      case ScreenCastSession::Phase::closed:
        session_.reset();
        return;
    }
  }

  sources::ScreenCastOffer offer_;
  bool window_;
  std::string source_name_;
  std::optional<std::filesystem::path> token_file_;
  uint32_t width_;
  uint32_t height_;
  FrameExchange exchange_;  // outlives every stream that writes into it
  // Declared before `stream_`, so on destruction the stream goes first, then the session, then the
  // exchange.
  std::unique_ptr<ScreenCastSession> session_;
  std::unique_ptr<PipeWireStream> stream_;
  base::Instant last_frame_{};
  base::Instant last_check_{};
  // Set while a ping has had no picture after it; only its presence is tested, not the time.
  std::optional<base::Instant> ping_sent_;
  std::optional<base::Instant> last_attempt_;
};

}  // namespace

// `handle` is read for monitors only. A window starts nameless at 1x1 until the portal or a
// picture tells its size. Failures here reach the caller, unlike losses later on.
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_portal_capture(
    const sources::ScreenCastOffer& offer, bool window, int64_t handle,
    const std::function<bool()>& stop) {
  std::string name;
  uint32_t width = 1;
  uint32_t height = 1;
  if (!window) {
    const auto monitor = sources::monitor_by_handle(handle);
    if (!monitor) return std::unexpected(portal_failure("monitor not found"));
    name = monitor->name;
    // Clamped before the cast, as a negative size would turn into a huge unsigned one.
    width = static_cast<uint32_t>(std::max(monitor->width, 1));
    height = static_cast<uint32_t>(std::max(monitor->height, 1));
  }
  auto capture = std::make_unique<PortalCapture>(offer, window, std::move(name), width, height);
  if (auto started = capture->start(stop); !started) return std::unexpected(started.error());
  return capture;
}

}  // namespace sorvan::video
