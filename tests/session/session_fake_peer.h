/*
 * Stands in for the network stack and the clock, so that a test decides what the session loop sees
 * and when. FakePeer answers polls from a script and records what the session passes to it;
 * FakeClock jumps where a real clock would wait. The recorded vectors and the control fields are
 * public: a test sets them up beforehand or changes them from on_poll while the loop runs.
 */
#pragma once

// A scripted WebRTC peer and a hand-driven clock for the session's loop tests.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "session/session_peer.h"

namespace sorvan::session::testing {

class FakeClock final : public base::TimeSource {
 public:
  explicit FakeClock(base::Instant start) : now_(start) {}
  base::Instant now() override { return now_; }
  // Returns at once with the clock moved to the target. A target that is not in the future changes
  // nothing, so time never runs backwards here.
  void sleep_until(base::Instant when) override {
    if (when <= now_) return;
    slept_ += when - now_;
    now_ = when;
  }
  // Leaves slept_ alone, so slept() counts only the time spent in sleep_until().
  void advance(base::Clock::duration d) { now_ += d; }
  base::Clock::duration slept() const { return slept_; }

 private:
  base::Instant now_;
  base::Clock::duration slept_{};
};

// Owns a copy of the payload, so a test can inspect it after the write call has returned.
struct WrittenMedia {
  std::string mid;
  uint8_t payload_type = 0;
  base::Instant wall_clock;
  uint64_t rtp_time = 0;
  uint32_t clock_rate = 0;
  std::vector<uint8_t> payload;
};

class FakePeer final : public SessionPeer {
 public:
  // Called at each poll before the script is consulted: the test's hand on the loop.
  std::function<void(FakePeer&, base::Instant now)> on_poll;
  // One entry is used up per poll that reaches it, front first. An entry holding an error makes
  // that poll fail.
  std::deque<std::expected<rtc::Output, std::string>> script;
  base::Clock::duration idle_timeout = std::chrono::milliseconds(5);
  // Two H.264 entries and two of other codecs, so a payload type cannot be picked by position or
  // mid alone.
  std::vector<NegotiatedPayload> params{{97, "0", rtc::Codec::other},
                                        {111, "1", rtc::Codec::opus},
                                        {96, "0", rtc::Codec::h264},
                                        {98, "0", rtc::Codec::h264},
                                        {63, "1", rtc::Codec::other}};
  bool alive = true;
  std::string failure;  // why it died
  bool refuse_writes = false;
  // Media packets the fake stack holds: one leaves per poll unless `stuck`. While any wait, the
  // last frame written is not yet sent.
  size_t queued = 0;
  bool stuck = false;
  // At zero, writes add nothing to `queued`.
  size_t packets_per_frame = 0;
  size_t transmitted = 0;
  std::string answer_error;

  std::vector<WrittenMedia> written;
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<rtc::SocketAddress> datagram_sources;
  std::vector<rtc::SocketAddress> datagram_destinations;
  std::vector<base::Instant> timeouts;
  std::vector<uint32_t> bitrates;
  std::vector<std::string> answers;
  int polls = 0;
  // A send queue: each video frame written is this many packets taken in; the test says when
  // they leave.
  uint64_t packets_per_video_frame = 0;
  VideoQueueCounts queue;

  std::expected<void, std::string> accept_answer(const std::string& sdp) override {
    // Recorded before the error check, so refused answers are listed too.
    answers.push_back(sdp);
    if (!answer_error.empty()) return std::unexpected(answer_error);
    return {};
  }
  // The order is on_poll, queued packets, script, idle timeout. The hook runs first so that what
  // it changes counts for the same poll. With queued = 2 and not stuck, a script entry waits for
  // two polls.
  std::expected<rtc::Output, std::string> poll_output(base::Instant now) override {
    ++polls;
    if (on_poll) on_poll(*this, now);
    if (queued > 0 && !stuck) {
      --queued;
      ++transmitted;
      return rtc::Output{rtc::Transmit{rtc::Protocol::udp,
                                       {},
                                       rtc::SocketAddress::v4(127, 0, 0, 1, 9),
                                       std::vector<uint8_t>{0x80}}};
    }
    if (!script.empty()) {
      auto next = std::move(script.front());
      script.pop_front();
      return next;
    }
    return rtc::Output{rtc::Timeout{now + idle_timeout}};
  }
  void handle_datagram(const rtc::SocketAddress& source, const rtc::SocketAddress& destination,
                       std::span<const uint8_t> bytes, base::Instant) override {
    datagrams.emplace_back(bytes.begin(), bytes.end());
    datagram_sources.push_back(source);
    datagram_destinations.push_back(destination);
  }
  void handle_timeout(base::Instant now) override { timeouts.push_back(now); }
  bool is_alive() const override { return alive; }
  std::string failure_reason() const override { return failure; }
  bool has_sender(const std::string& mid) override { return mid == "0" || mid == "1"; }
  std::vector<NegotiatedPayload> payload_params() override { return params; }
  bool write_media(const std::string& mid, const MediaWrite& frame) override {
    // A refused frame leaves no trace in `written` or the queue counts.
    if (refuse_writes) return false;
    written.push_back({mid, frame.payload_type, frame.wall_clock, frame.rtp_time, frame.clock_rate,
                       std::vector<uint8_t>(frame.payload.begin(), frame.payload.end())});
    if (mid == "0") {
      queue.taken += packets_per_video_frame;
      queued += packets_per_frame;
    }
    return true;
  }
  VideoQueueCounts video_queue_counts() override { return queue; }
  void set_current_bitrate(uint32_t bps) override { bitrates.push_back(bps); }
  size_t queued_media_packets() override { return queued; }
  uint64_t frames_sent(const std::string& mid) override {
    const uint64_t n = written_on(mid).size();
    // With three frames written and packets still queued, two count as sent. The n > 0 test keeps
    // the unsigned value from wrapping when nothing was written.
    return queued > 0 && n > 0 ? n - 1 : n;
  }

  std::vector<WrittenMedia> written_on(const std::string& mid) const {
    std::vector<WrittenMedia> out;
    for (const auto& w : written) {
      if (w.mid == mid) out.push_back(w);
    }
    return out;
  }
};

}  // namespace sorvan::session::testing
