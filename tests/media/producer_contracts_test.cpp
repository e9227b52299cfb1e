/*
 * Fixes the constants and the ownership rules shared by the capture side and the session. One test
 * compares the figures; the other moves a full set of pipeline arguments into a thread, lets it
 * overfill the video channel, then drains the receiver after the thread has ended.
 */
#include <gtest/gtest.h>

#include <thread>

#include "media/producer_contracts.h"

namespace sorvan::media {
namespace {

TEST(ProducerContracts, FixedFigures) {
  // The numeric values of the kinds are pinned, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(CaptureKind::monitor), 0);
  EXPECT_EQ(static_cast<int>(CaptureKind::window), 1);
  EXPECT_EQ(static_cast<int>(CaptureKind::synthetic), 2);
  EXPECT_EQ(AudioPacket{}.samples.size(), 1920u);
  EXPECT_EQ(kVideoChannelCapacity, 8u);
  EXPECT_EQ(kAudioChannelCapacity, 16u);
  EXPECT_EQ(kSessionKeyframeIntervalSeconds, 4u);
  EXPECT_EQ(CaptureTarget::window(0x1234), (CaptureTarget{CaptureKind::window, 0x1234}));
}

// The video thread owns its sending end: when it returns, the session's receiver sees what it
// queued and then a closed channel. A keyframe request set meanwhile is consumed exactly once.
TEST(ProducerContracts, PipelineArgsMoveIntoTheProducerThread) {
  auto [tx, rx] = base::make_bounded_channel<EncodedVideoFrame>(kVideoChannelCapacity);
  auto keyframe = std::make_shared<std::atomic<bool>>(true);
  VideoPipelineArgs args{.target = CaptureTarget::synthetic(),
                         .stats = std::make_shared<SharedVideoStats>(),
                         .producer_stop = std::make_shared<std::atomic<bool>>(false),
                         .keyframe_request = keyframe,
                         .target_bitrate = nullptr,
                         .frame_sender = std::move(tx)};
  // This shared pointer has to be copied before args is moved into the thread, since args.stats is
  // empty afterwards.
  auto stats = args.stats;
  std::thread video([a = std::move(args)]() mutable {
    // Nothing receives while this runs, so of 20 frames the first 8 fill the channel and the other
    // 12 are not queued. A full channel doesn't end the loop; a closed one does.
    for (int i = 0; i < 20; ++i) {
      EncodedVideoFrame f;
      // The first exchange returns true and clears the flag, so frame 0 is the keyframe and is
      // among the queued ones.
      f.is_keyframe = a.keyframe_request->exchange(false);
      f.data = {0, 0, 0, 1, static_cast<uint8_t>(f.is_keyframe ? 0x65 : 0x41)};
      f.capture_time = base::monotonic_now();
      if (a.frame_sender.try_send(std::move(f)) == base::SendResult::closed) break;
    }
    std::lock_guard lock(a.stats->mutex);
    a.stats->stats.capture_backend = "SYNTHETIC";
  });
  // Joining before draining keeps the count exact; a concurrent receiver would free slots and let
  // more than 8 frames through.
  video.join();
  int frames = 0;
  int keyframes = 0;
  for (auto r = rx.try_receive(); r.status == base::ReceiveStatus::item; r = rx.try_receive()) {
    ++frames;
    keyframes += r.item->is_keyframe ? 1 : 0;
  }
  EXPECT_EQ(frames, 8);
  EXPECT_EQ(keyframes, 1);
  EXPECT_EQ(rx.try_receive().status, base::ReceiveStatus::closed);
  std::lock_guard lock(stats->mutex);
  EXPECT_EQ(stats->stats.capture_backend, "SYNTHETIC");
}

}  // namespace
}  // namespace sorvan::media
