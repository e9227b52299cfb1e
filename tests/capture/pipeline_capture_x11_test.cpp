// The streaming pipeline thread with real capture targets: what it sends decodes to what is on
// screen, new drawing reaches the stream, and an unmapped window keeps being sent.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "capture/capture_test_support.h"
#include "capture/h264_decoder.h"
#include "capture/x_server_test.h"
#include "sources/capture_sources.h"
#include "support/x_server.h"
#include "video/video_pipeline.h"

namespace sorvan::capture_testing {
namespace {

using namespace std::chrono_literals;

// Runs the pipeline on its own thread and decodes everything it sends.
class RunningPipeline {
 public:
  // Builds the channel and the arguments, then starts the thread last, so the pipeline thread only
  // starts once the members it writes to exist. The pipeline gets shared copies of the stats and
  // the stop flag, while this object keeps the receiving end of the channel.
  explicit RunningPipeline(media::CaptureTarget target) {
    auto [sender, receiver] =
        base::make_bounded_channel<media::EncodedVideoFrame>(media::kVideoChannelCapacity);
    receiver_.emplace(std::move(receiver));
    media::VideoPipelineArgs args{640,
                                  480,
                                  30,
                                  2'000'000,
                                  1,
                                  target,
                                  stats_,
                                  stop_,
                                  std::make_shared<std::atomic<bool>>(false),
                                  nullptr,
                                  std::move(sender)};
    // The arguments move into the closure because the sender is handed over, and the lambda is
    // mutable so that they can be moved out again into the pipeline. The thread writes result_
    // through this, so the object must stay where it is while the thread runs.
    thread_ = std::thread([this, args = std::move(args)]() mutable {
      result_ = video::run_video_pipeline(std::move(args));
    });
  }
  ~RunningPipeline() { stop(); }

  // Decodes what arrives during `span`; the number of access units received.
  int decode_for(std::chrono::milliseconds span) {
    // Keeps taking without a pause while units are waiting and sleeps 5 ms only when the channel
    // is empty. Each unit goes through the same decoder, so its picture and its count carry over
    // from one call to the next.
    int units = 0;
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = receiver_->try_receive();
      if (got.status == base::ReceiveStatus::item) {
        decoder_.feed(&got.item->data);
        ++units;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    return units;
  }
  // May be called more than once: after the first join the thread is no longer joinable. That lets
  // a test stop early to read the result and the destructor call it again.
  void stop() {
    stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }
  const H264Decoder& decoder() const { return decoder_; }
  std::string backend() {
    std::lock_guard lock(stats_->mutex);
    return stats_->stats.capture_backend;
  }
  // Written by the pipeline thread when it returns, so read it only after stop() has joined that
  // thread.
  const base::PlatformResult<void>& result() const { return result_; }

 private:
  std::shared_ptr<media::SharedVideoStats> stats_ = std::make_shared<media::SharedVideoStats>();
  media::SharedFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<base::Receiver<media::EncodedVideoFrame>> receiver_;
  H264Decoder decoder_;
  base::PlatformResult<void> result_;
  std::thread thread_;
};

class PipelineCapture : public XServerTest {
 protected:
  // The screen has the size of the pipeline's 640 × 480 output, so a screen position is also a
  // position in the decoded picture.
  void SetUp() override { start_xvfb(640, 480); }
};

TEST_F(PipelineCapture, MonitorStreamShowsTheScreenAndFollowsNewDrawing) {
  const auto window = windows_->create(160, 120, 320, 240);
  const auto monitors = sources::list_monitors();
  ASSERT_FALSE(monitors.empty());
  RunningPipeline pipeline(media::CaptureTarget::monitor(monitors.front().handle));
  EXPECT_GT(pipeline.decode_for(800ms), 10);
  ASSERT_TRUE(pipeline.decoder().ready());
  ASSERT_GT(pipeline.decoder().decoded(), 0);
  EXPECT_EQ(pipeline.backend(), "XSHM");
  EXPECT_EQ(decoded_grid_mismatches(pipeline.decoder(), 160, 120, 320, 240, 24), "");

  windows_->fill(window, 0, 0, 320, 240, Rgb{240, 240, 30});
  pipeline.decode_for(600ms);
  // The window starts at (160, 120), so its centre is at (160 + 160, 120 + 120) = (320, 240).
  EXPECT_TRUE(near(pipeline.decoder().rgb_at(320, 240), Rgb{240, 240, 30}, 24));
  pipeline.stop();
  EXPECT_TRUE(pipeline.result()) << pipeline.result().error().diagnostic();
}

TEST_F(PipelineCapture, UnmappedWindowKeepsBeingSentWithItsLastPicture) {
  const auto window = windows_->create(0, 0, 320, 240);
  RunningPipeline pipeline(media::CaptureTarget::window(static_cast<int64_t>(window)));
  // Redirection starts the window off with an empty pixmap; its client repaints.
  std::this_thread::sleep_for(100ms);
  windows_->paint(window, 320, 240);
  pipeline.decode_for(800ms);
  EXPECT_EQ(pipeline.backend(), "XCOMPOSITE");
  // The 320 × 240 window fills the 640 × 480 output, so the grid is expected over the whole
  // picture at twice its size.
  ASSERT_EQ(decoded_grid_mismatches(pipeline.decoder(), 0, 0, 640, 480, 24), "");

  // A new size: the converter stretches the new picture over the same output.
  windows_->resize(window, 200, 300);
  windows_->fill(window, 0, 0, 50, 75, Rgb{10, 240, 10});  // exactly its first cell
  pipeline.decode_for(800ms);
  EXPECT_EQ(pipeline.decoder().width(), 640);
  // An output cell is 160 × 120 whatever the window's size, so (80, 60) is the centre of the first
  // cell and (560, 420) = (3 × 160 + 80, 3 × 120 + 60) that of the last.
  EXPECT_TRUE(near(pipeline.decoder().rgb_at(80, 60), Rgb{10, 240, 10}, 24));
  EXPECT_TRUE(near(pipeline.decoder().rgb_at(560, 420), cell_colour(3, 3), 24));
  // Puts the first cell back to its grid colour, as the checks after unmapping and closing expect
  // the full grid again.
  windows_->paint(window, 200, 300);
  pipeline.decode_for(400ms);

  windows_->unmap(window);
  const int before = pipeline.decoder().decoded();
  EXPECT_GT(pipeline.decode_for(600ms), 10) << "the stream stopped with the window";
  // Units received show that sending went on; the decoder's own count shows that those units still
  // decode to pictures.
  EXPECT_GT(pipeline.decoder().decoded(), before);
  EXPECT_EQ(decoded_grid_mismatches(pipeline.decoder(), 0, 0, 640, 480, 24), "");

  windows_->destroy(window);
  EXPECT_GT(pipeline.decode_for(400ms), 5) << "the stream stopped with the window closed";
  EXPECT_EQ(decoded_grid_mismatches(pipeline.decoder(), 0, 0, 640, 480, 24), "");
  pipeline.stop();
  EXPECT_TRUE(pipeline.result()) << pipeline.result().error().diagnostic();
}

}  // namespace
}  // namespace sorvan::capture_testing
