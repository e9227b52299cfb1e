// The PipeWire consumer against a real PipeWire daemon and a real producer stream: each offered
// pixel order, a size change, the pointer as metadata and a node that goes away. Runs inside the
// Wayland test desktop, which brings PipeWire and WirePlumber.

#include "video/screen_stream_pipewire.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <chrono>
#include <optional>
#include <thread>

#include "capture/pipewire_producer.h"
#include "video/frame_exchange.h"

namespace sorvan::video {
namespace {

using namespace std::chrono_literals;
using testing::PipeWireProducer;
using testing::ProducerCursor;

// The first picture that `want` accepts, within a generous limit that only guards against a hang.
template <typename Want>
std::optional<BgraImage> wait_for_picture(FrameExchange& exchange, Want&& want) {
  // Pictures that are refused are dropped and the wait goes on in steps of 100 ms, so leftovers
  // from before a change do no harm. An empty result means that the limit ran out.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    const auto image = exchange.take(100ms);
    if (image && want(*image)) return image;
  }
  return std::nullopt;
}

// Leaves out the fourth byte, which carries no colour and has no meaning in the x formats.
struct Bgr {
  uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

Bgr pixel(const BgraImage& image, uint32_t x, uint32_t y) {
  // Rows are found through the stride. With a stride of 1280, pixel (319, 239) starts at 239 ×
  // 1280 + 319 × 4 = 307196, the last four bytes of a 320 × 240 picture. The position must lie
  // inside the picture; it isn't checked.
  const uint8_t* p = image.pixels + y * image.stride + size_t{x} * 4;
  return Bgr{p[0], p[1], p[2]};
}

// Connects a consumer to the producer's node. It returns a value, so it can only use EXPECT and
// gives null on failure, which the tests must assert on. They declare the exchange before the
// stream, so that the stream feeding it is destroyed first.
std::unique_ptr<PipeWireStream> consume(PipeWireProducer& producer, bool cursor_as_metadata,
                                        FrameExchange& exchange) {
  const uint32_t node = producer.node_id();
  EXPECT_NE(node, 0u);
  const int fd = testing::connect_pipewire_socket();
  EXPECT_GE(fd, 0) << "no PipeWire daemon";
  auto stream = PipeWireStream::open(fd, node, cursor_as_metadata, exchange);
  EXPECT_TRUE(stream) << (stream ? "" : stream.error().diagnostic());
  return stream ? std::move(*stream) : nullptr;
}

TEST(PipeWireStream, EachPixelOrderArrivesAsBgra) {
  const uint32_t formats[] = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                              SPA_VIDEO_FORMAT_RGBA};
  for (const uint32_t format : formats) {
    SCOPED_TRACE(format);
    auto producer = PipeWireProducer::start(format, 320, 240, false);
    ASSERT_TRUE(producer);
    // Set before the consumer connects, so that even the first picture has this colour and not the
    // producer's initial black. Three different values make swapped channels show.
    producer->set_colour(10, 20, 30, 255);
    FrameExchange exchange;
    auto stream = consume(*producer, false, exchange);
    ASSERT_TRUE(stream);
    // The very first picture already whole: every row, not just the first.
    const auto image = wait_for_picture(exchange, [](const BgraImage&) { return true; });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 320u);
    EXPECT_EQ(image->height, 240u);
    EXPECT_EQ(image->stride, 320u * 4);
    EXPECT_EQ(pixel(*image, 0, 0), (Bgr{10, 20, 30}));
    EXPECT_EQ(pixel(*image, 319, 239), (Bgr{10, 20, 30}));
    for (uint32_t y = 0; y < 240; ++y) ASSERT_EQ(pixel(*image, 160, y), (Bgr{10, 20, 30})) << y;
    // The producer offers both kinds of plain memory, and either one may be picked.
    EXPECT_TRUE(stream->buffer_kind() == "MemFd" || stream->buffer_kind() == "MemPtr")
        << stream->buffer_kind();
    EXPECT_EQ(stream->width(), 320u);
    EXPECT_EQ(stream->fault(), std::nullopt);
  }
}

TEST(PipeWireStream, LinearDmaBufIsMappedForTheCpu) {
  // RGBx also makes the pixels go through a reordering on the way from the mapped buffer to BGRA.
  auto producer = PipeWireProducer::start(SPA_VIDEO_FORMAT_RGBx, 256, 128, false, true);
  ASSERT_TRUE(producer);
  producer->set_colour(40, 80, 120, 255);
  FrameExchange exchange;
  auto stream = consume(*producer, false, exchange);
  ASSERT_TRUE(stream);
  const auto image = wait_for_picture(exchange, [](const BgraImage&) { return true; });
  ASSERT_TRUE(image);
  EXPECT_EQ(stream->buffer_kind(), "DmaBuf");
  EXPECT_EQ(image->width, 256u);
  // The last column of each row would show a wrong stride or a picture cut short.
  for (uint32_t y = 0; y < 128; ++y) ASSERT_EQ(pixel(*image, 255, y), (Bgr{40, 80, 120})) << y;
}

TEST(PipeWireStream, ASizeChangeIsRenegotiated) {
  auto producer = PipeWireProducer::start(SPA_VIDEO_FORMAT_BGRx, 320, 240, false);
  ASSERT_TRUE(producer);
  producer->set_colour(200, 100, 50, 255);
  FrameExchange exchange;
  auto stream = consume(*producer, false, exchange);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(wait_for_picture(exchange, [](const BgraImage& i) { return i.width == 320; }));

  producer->resize(640, 360);
  // The colour takes effect from a following tick, the size only after renegotiation, so pictures
  // of the old size may already have the new colour. The wait therefore asks for both together.
  producer->set_colour(5, 6, 7, 255);
  const auto image = wait_for_picture(exchange, [](const BgraImage& i) {
    return i.width == 640 && pixel(i, 0, 0) == Bgr{5, 6, 7};
  });
  ASSERT_TRUE(image);
  EXPECT_EQ(image->height, 360u);
  EXPECT_EQ(pixel(*image, 639, 359), (Bgr{5, 6, 7}));
  EXPECT_EQ(stream->width(), 640u);
  EXPECT_EQ(stream->height(), 360u);
  EXPECT_EQ(stream->fault(), std::nullopt);
}

// The pointer is 16 × 16 with its hotspot at 0, so at (100, 50) it covers x 100 to 115 and y 50 to
// 65. The checks take both corners inside and the nearest pixels outside.
TEST(PipeWireStream, APointerThatComesApartIsDrawnInAndFollowedWithoutNewPictures) {
  auto producer = PipeWireProducer::start(SPA_VIDEO_FORMAT_BGRx, 320, 240, true);
  ASSERT_TRUE(producer);
  producer->set_colour(10, 20, 30, 255);
  ProducerCursor cursor;
  cursor.visible = true;
  cursor.x = 100;
  cursor.y = 50;
  producer->set_cursor(cursor);
  FrameExchange exchange;
  auto stream = consume(*producer, true, exchange);
  ASSERT_TRUE(stream);
  // The default colour of ProducerCursor, in B, G, R order.
  const Bgr red{0, 0, 255};
  const Bgr background{10, 20, 30};
  auto image =
      wait_for_picture(exchange, [&](const BgraImage& i) { return pixel(i, 105, 55) == red; });
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel(*image, 100, 50), red);
  EXPECT_EQ(pixel(*image, 115, 65), red);
  EXPECT_EQ(pixel(*image, 99, 50), background);
  EXPECT_EQ(pixel(*image, 116, 50), background);
  EXPECT_EQ(pixel(*image, 100, 66), background);

  // Only the metadata changes now: the pointer moves over the picture last sent.
  producer->set_send_pictures(false);
  cursor.x = 200;
  cursor.y = 100;
  producer->set_cursor(cursor);
  // (205, 105) lies inside the pointer's new square, which starts at (200, 100).
  image = wait_for_picture(exchange, [&](const BgraImage& i) { return pixel(i, 205, 105) == red; });
  ASSERT_TRUE(image);
  // The old place shows the background again although no new picture was sent, so the consumer
  // must still have the picture without a pointer in it.
  EXPECT_EQ(pixel(*image, 105, 55), background);

  cursor.visible = false;
  producer->set_cursor(cursor);
  // Hiding the pointer must also produce a picture, although again only the metadata changes.
  image = wait_for_picture(exchange,
                           [&](const BgraImage& i) { return pixel(i, 205, 105) == background; });
  ASSERT_TRUE(image);
  EXPECT_EQ(stream->fault(), std::nullopt);
}

TEST(PipeWireStream, ANodeThatGoesAwayIsAFault) {
  auto producer = PipeWireProducer::start(SPA_VIDEO_FORMAT_BGRx, 160, 120, false);
  ASSERT_TRUE(producer);
  FrameExchange exchange;
  auto stream = consume(*producer, false, exchange);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(wait_for_picture(exchange, [](const BgraImage&) { return true; }));
  EXPECT_EQ(stream->fault(), std::nullopt);

  // Destroys the producer's stream and with it the node, while the consumer stays connected to the
  // daemon.
  producer.reset();
  const auto until = std::chrono::steady_clock::now() + 10s;
  // The fault is noticed some time later, so the loop polls for it and goes on taking pictures
  // meanwhile, as a real reader would.
  while (!stream->fault() && std::chrono::steady_clock::now() < until) {
    (void)exchange.take(100ms);
  }
  ASSERT_TRUE(stream->fault());
  // The picture taken last is still there to be shown.
  ASSERT_TRUE(exchange.shown());
  EXPECT_EQ(exchange.shown()->width, 160u);
}

TEST(PipeWireStream, PipeWireAnswersAPing) {
  auto producer = PipeWireProducer::start(SPA_VIDEO_FORMAT_BGRx, 160, 120, false);
  ASSERT_TRUE(producer);
  FrameExchange exchange;
  auto stream = consume(*producer, false, exchange);
  ASSERT_TRUE(stream);
  // Checked before the ping, so that the answer seen later can only belong to it.
  EXPECT_FALSE(stream->ping_answered());
  stream->ping();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!stream->ping_answered() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(stream->ping_answered());
}

}  // namespace
}  // namespace sorvan::video
