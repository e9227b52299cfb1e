#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "video/h264_decoding.h"
#include "video/synthetic_source.h"
#include "video/video_pipeline.h"

namespace sorvan::video {
namespace {

using namespace std::chrono_literals;
using media::EncodedVideoFrame;
using testing::nal_types;

bool has_type(const EncodedVideoFrame& f, int type) {
  const auto t = nal_types(f.data);
  return std::find(t.begin(), t.end(), type) != t.end();
}

// Time of the test's own for the pipeline thread: sleeping moves it to the wake-up instant at
// once, and every reading moves it on by a millisecond, so work takes time too.
class SteppedTime final : public base::TimeSource {
 public:
  base::Instant now() override {
    return base::Instant{ticks_.fetch_add(kStep) * 1ns + kStep * 1ns};
  }
  void sleep_until(base::Instant when) override {
    const int64_t target = (when - base::Instant{}) / 1ns;
    int64_t seen = ticks_.load();
    while (seen < target && !ticks_.compare_exchange_weak(seen, target)) {
    }
  }

 private:
  static constexpr int64_t kStep = 1'000'000;
  std::atomic<int64_t> ticks_{0};
};

// The real pipeline thread on the synthetic source, with the session's side played here.
class PipelineRun {
 public:
  PipelineRun(uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate, uint32_t keyframe_seconds,
              bool stop_at_once = false, std::shared_ptr<base::TimeSource> clock = nullptr) {
    auto [sender, receiver] =
        base::make_bounded_channel<EncodedVideoFrame>(media::kVideoChannelCapacity);
    receiver_.emplace(std::move(receiver));
    stop_->store(stop_at_once);
    media::VideoPipelineArgs args{
        w,      h,     fps,       bitrate,  keyframe_seconds,  media::CaptureTarget::synthetic(),
        stats_, stop_, keyframe_, bitrate_, std::move(sender), std::move(clock)};
    ::testing::internal::CaptureStderr();  // the software-encoder warning
    thread_ = std::thread([this, a = std::move(args)]() mutable {
      result_ = run_video_pipeline(std::move(a));
      finished_.store(true);
    });
  }
  ~PipelineRun() {
    stop_->store(true);
    if (thread_.joinable()) thread_.join();
    if (!stderr_taken_) ::testing::internal::GetCapturedStderr();
  }

  // Waits (bounded) for the next frame; nullopt when none came or the channel closed.
  std::optional<EncodedVideoFrame> next(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = receiver_->try_receive();
      if (r.status == base::ReceiveStatus::item) return std::move(r.item);
      if (r.status == base::ReceiveStatus::closed) return std::nullopt;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
  std::vector<EncodedVideoFrame> take(size_t n) {
    std::vector<EncodedVideoFrame> out;
    while (out.size() < n) {
      auto f = next();
      if (!f) break;
      out.push_back(std::move(*f));
    }
    return out;
  }
  // Everything queued right now, without waiting.
  std::vector<EncodedVideoFrame> take_queued() {
    std::vector<EncodedVideoFrame> out;
    for (auto r = receiver_->try_receive(); r.status == base::ReceiveStatus::item;
         r = receiver_->try_receive())
      out.push_back(std::move(*r.item));
    return out;
  }
  bool wait_finished(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished_.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    return finished_.load();
  }
  base::PlatformResult<void> stop_and_join() {
    stop_->store(true);
    thread_.join();
    stderr_ = ::testing::internal::GetCapturedStderr();
    stderr_taken_ = true;
    return *result_;
  }
  base::PlatformResult<void> join_finished() {
    thread_.join();
    stderr_ = ::testing::internal::GetCapturedStderr();
    stderr_taken_ = true;
    return *result_;
  }
  media::VideoStats stats() {
    std::lock_guard lock(stats_->mutex);
    return stats_->stats;
  }

  void close_receiver() { receiver_.reset(); }
  media::SharedFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  media::SharedFlag keyframe_ = std::make_shared<std::atomic<bool>>(false);
  media::SharedBitrate bitrate_ = std::make_shared<std::atomic<uint32_t>>(0);
  std::string stderr_;

 private:
  std::shared_ptr<media::SharedVideoStats> stats_ = std::make_shared<media::SharedVideoStats>();
  std::optional<base::Receiver<EncodedVideoFrame>> receiver_;
  std::optional<base::PlatformResult<void>> result_;
  std::atomic<bool> finished_{false};
  bool stderr_taken_ = false;
  std::thread thread_;
};

// BT.709 limited range from full-range RGB, in double precision.
double ref_y(double r, double g, double b) {
  return 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}
double ref_cb(double r, double g, double b) {
  return 128 + 224 * (b - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.8556 / 255;
}
double ref_cr(double r, double g, double b) {
  return 128 + 224 * (r - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.5748 / 255;
}

struct ColourError {
  double y = 0, cb = 0, cr = 0;  // mean absolute differences
};

// The decoded picture against the pattern scrolled for frame `index`, computed from the
// pattern's formulas, not from our converter.
ColourError compare_with_pattern(const testing::DecodedFrame& d, uint64_t index) {
  const uint32_t w = d.width;
  const uint32_t h = d.height;
  const uint32_t offset = static_cast<uint32_t>(index * 12 % w);
  auto rgb = [&](uint32_t x, uint32_t y) {
    const auto p = synthetic_pixel((x + offset) % w, y, h);
    return std::array<double, 3>{double(p[2]), double(p[1]), double(p[0])};
  };
  ColourError e;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const auto c = rgb(x, y);
      e.y += std::abs(d.y[size_t{y} * w + x] - ref_y(c[0], c[1], c[2]));
    }
  }
  for (uint32_t y = 0; y < h / 2; ++y) {
    for (uint32_t x = 0; x < w / 2; ++x) {
      std::array<double, 3> m{};
      for (uint32_t k = 0; k < 4; ++k) {
        const auto c = rgb(2 * x + (k & 1), 2 * y + (k >> 1));
        for (int i = 0; i < 3; ++i) m[i] += c[i] / 4;
      }
      e.cb += std::abs(d.cb[size_t{y} * (w / 2) + x] - ref_cb(m[0], m[1], m[2]));
      e.cr += std::abs(d.cr[size_t{y} * (w / 2) + x] - ref_cr(m[0], m[1], m[2]));
    }
  }
  e.y /= double(w) * h;
  e.cb /= double(w / 2) * (h / 2);
  e.cr /= double(w / 2) * (h / 2);
  return e;
}

TEST(VideoPipelineDecode, OutputDecodesToTheMovingPattern) {
  constexpr uint32_t kW = 640;
  constexpr uint32_t kH = 360;
  PipelineRun run(kW, kH, 30, 6'000'000, 4);
  std::vector<EncodedVideoFrame> frames = run.take(12);
  ASSERT_EQ(frames.size(), 12u);
  run.keyframe_->store(true);
  for (auto& f : run.take(12)) frames.push_back(std::move(f));
  ASSERT_EQ(frames.size(), 24u);
  ASSERT_TRUE(run.stop_and_join());

  // First frame: an IDR access unit that carries its parameter sets.
  ASSERT_TRUE(frames[0].is_keyframe);
  EXPECT_TRUE(has_type(frames[0], 7));
  EXPECT_TRUE(has_type(frames[0], 8));
  EXPECT_TRUE(has_type(frames[0], 5));
  // The request made after frame 12 gives exactly one more IDR, self-contained too.
  std::vector<size_t> keyframes;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].is_keyframe, has_type(frames[i], 5)) << i;
    if (frames[i].is_keyframe) keyframes.push_back(i);
  }
  ASSERT_EQ(keyframes.size(), 2u);
  EXPECT_EQ(keyframes[0], 0u);
  EXPECT_GE(keyframes[1], 12u);
  EXPECT_TRUE(has_type(frames[keyframes[1]], 7));
  EXPECT_TRUE(has_type(frames[keyframes[1]], 8));
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_GE(frames[i].capture_time, frames[i - 1].capture_time);

  testing::H264Decoder decoder;
  std::vector<testing::DecodedFrame> decoded;
  for (const auto& f : frames) ASSERT_TRUE(decoder.decode(f.data, decoded));
  ASSERT_TRUE(decoder.flush(decoded));
  ASSERT_EQ(decoded.size(), frames.size());
  EXPECT_TRUE(decoded[0].key_frame);
  EXPECT_EQ(decoded[0].picture_type, 'I');
  EXPECT_TRUE(decoded[keyframes[1]].key_frame);
  EXPECT_EQ(decoded[keyframes[1]].picture_type, 'I');

  // Nothing was dropped (we read at once), so decoded frame k shows frame index k.
  for (size_t k = 0; k < decoded.size(); ++k) {
    ASSERT_EQ(decoded[k].width, kW);
    ASSERT_EQ(decoded[k].height, kH);
    const ColourError e = compare_with_pattern(decoded[k], k);
    EXPECT_LT(e.y, 4.0) << "frame " << k;
    EXPECT_LT(e.cb, 4.0) << "frame " << k;
    EXPECT_LT(e.cr, 4.0) << "frame " << k;
  }
  // The comparison can tell positions apart: one frame off, the error is large.
  const ColourError off = compare_with_pattern(decoded[5], 6);
  EXPECT_GT(off.y, 3 * compare_with_pattern(decoded[5], 5).y + 4.0);

  // The stream also starts cleanly at the requested keyframe.
  testing::H264Decoder late;
  std::vector<testing::DecodedFrame> from_key;
  for (size_t i = keyframes[1]; i < frames.size(); ++i)
    ASSERT_TRUE(late.decode(frames[i].data, from_key));
  ASSERT_TRUE(late.flush(from_key));
  EXPECT_EQ(from_key.size(), frames.size() - keyframes[1]);
  EXPECT_LT(compare_with_pattern(from_key.back(), frames.size() - 1).y, 4.0);
}

TEST(VideoPipeline, PublishesStatisticsAndStopsWithSuccess) {
  PipelineRun run(321, 191, 30, 1'000'000, 4, false, std::make_shared<SteppedTime>());
  // 20 frames at 30 fps are past the first periodic update on the pipeline's time.
  ASSERT_EQ(run.take(20).size(), 20u);
  const media::VideoStats during = run.stats();
  EXPECT_EQ(during.capture_backend, "SYNTHETIC");
  EXPECT_FALSE(during.encoder_name.empty());
  EXPECT_FALSE(during.adapter_name.empty());
  EXPECT_EQ(during.width, 320u);
  EXPECT_EQ(during.height, 190u);
  EXPECT_GT(during.fps, 0.0);
  EXPECT_GT(during.avg_encode_ms, 0.0);
  EXPECT_GT(during.bitrate_mbps, 0.0);
  ASSERT_TRUE(run.stop_and_join());
  const media::VideoStats end = run.stats();
  EXPECT_GT(end.fps, 0.0);
  EXPECT_GT(end.bitrate_mbps, 0.0);
  EXPECT_NE(run.stderr_.find("encoding in software with libx264"), std::string::npos)
      << run.stderr_;
}

TEST(VideoPipeline, StopBeforeTheFirstFrameSendsNothing) {
  PipelineRun run(160, 96, 30, 1'000'000, 4, /*stop_at_once=*/true);
  ASSERT_TRUE(run.wait_finished());
  ASSERT_TRUE(run.join_finished());
  EXPECT_TRUE(run.take_queued().empty());
  EXPECT_EQ(run.stats().capture_backend, "SYNTHETIC");
}

TEST(VideoPipeline, NeverRunsAheadOfItsSlots) {
  // On time that only the pipeline's own sleeps move on a whole slot, frames stamped less than a
  // slot apart would be frames that did not wait for theirs.
  constexpr uint32_t kFps = 20;
  PipelineRun run(160, 96, kFps, 500'000, 4, false, std::make_shared<SteppedTime>());
  const std::vector<EncodedVideoFrame> frames = run.take(30);
  ASSERT_TRUE(run.stop_and_join());
  ASSERT_EQ(frames.size(), 30u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GE(frames[i].capture_time - frames[i - 1].capture_time, 1s / kFps - 1ms) << i;
  }
}

TEST(VideoPipeline, FullChannelDropsAndALostKeyframeIsRequestedAgain) {
  PipelineRun run(160, 96, 60, 500'000, 4);
  ASSERT_TRUE(run.next());  // frame 0, the IDR
  // The session stops reading: the channel fills, later frames are dropped.
  std::this_thread::sleep_for(500ms);
  std::vector<EncodedVideoFrame> queued = run.take_queued();
  EXPECT_EQ(queued.size(), media::kVideoChannelCapacity);
  for (const auto& f : queued) EXPECT_FALSE(f.is_keyframe);
  // Dropped P-frames ask for nothing: reading resumes with a P-frame.
  auto resumed = run.next();
  ASSERT_TRUE(resumed);
  EXPECT_FALSE(resumed->is_keyframe);

  // Full again, then a keyframe request: that IDR is dropped, so it is asked for again.
  std::this_thread::sleep_for(300ms);
  run.keyframe_->store(true);
  std::this_thread::sleep_for(300ms);
  queued = run.take_queued();
  EXPECT_EQ(queued.size(), media::kVideoChannelCapacity);
  for (const auto& f : queued) EXPECT_FALSE(f.is_keyframe);
  auto after = run.next();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->is_keyframe);
  EXPECT_TRUE(has_type(*after, 7));
  EXPECT_TRUE(has_type(*after, 8));
  auto following = run.next();
  ASSERT_TRUE(following);
  EXPECT_FALSE(following->is_keyframe);
  ASSERT_TRUE(run.stop_and_join());
}

TEST(VideoPipeline, ClosedChannelStopsTheThreadWithSuccess) {
  PipelineRun run(160, 96, 30, 500'000, 4);
  ASSERT_TRUE(run.next());
  run.close_receiver();
  ASSERT_TRUE(run.wait_finished()) << "the thread did not notice the session was gone";
  EXPECT_TRUE(run.stop_->load());
  EXPECT_TRUE(run.join_finished());
}

TEST(VideoPipeline, LargeBitrateChangeIsAppliedWhileRunning) {
  PipelineRun run(640, 360, 30, 3'000'000, 10);
  auto bytes_of = [](const std::vector<EncodedVideoFrame>& fs) {
    size_t n = 0;
    for (const auto& f : fs) n += f.data.size();
    return n;
  };
  ASSERT_EQ(run.take(30).size(), 30u);  // rate control settles
  const size_t high = bytes_of(run.take(30));
  run.bitrate_->store(200'000);  // below 250000: ignored
  ASSERT_EQ(run.take(30).size(), 30u);
  const size_t ignored = bytes_of(run.take(30));
  run.bitrate_->store(300'000);
  ASSERT_EQ(run.take(30).size(), 30u);
  const std::vector<EncodedVideoFrame> low_frames = run.take(30);
  const size_t low = bytes_of(low_frames);
  ASSERT_TRUE(run.stop_and_join());
  EXPECT_GT(ignored, high / 2) << high << " " << ignored;
  EXPECT_GT(high, 4 * low) << high << " " << low;
  for (const auto& f : low_frames) EXPECT_FALSE(f.is_keyframe);  // no restart
}

}  // namespace
}  // namespace sorvan::video
