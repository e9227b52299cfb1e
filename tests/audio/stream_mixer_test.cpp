/*
 * Feeds small hand-made blocks to a StreamMixer and compares what it releases, sample by sample or
 * by size. The tests build on one rule: a sample is ready once the registered streams have reached
 * its position, and the later tests cover the exceptions for idle, lagging and removed streams.
 * Releasing consumes, so successive takes continue where the last one ended.
 */
#include "audio/stream_mixer.h"

#include <gtest/gtest.h>

namespace sorvan::audio {
namespace {

// A fresh vector per call, so the result is just what this take released.
std::vector<int16_t> take(StreamMixer& mixer) {
  std::vector<int16_t> out;
  mixer.take_ready(out);
  return out;
}

TEST(StreamMixer, OneStreamPassesThroughUnchanged) {
  StreamMixer mixer;
  mixer.add_stream(7);
  // Both ends of the 16-bit range are included, so a lone stream must not be scaled or clipped.
  const std::vector<int16_t> in{1, -2, 3, -4, 32767, -32768};
  mixer.add_samples(7, in);
  EXPECT_EQ(take(mixer), in);
  EXPECT_TRUE(take(mixer).empty());
}

TEST(StreamMixer, AddsWithSaturation) {
  StreamMixer mixer;
  mixer.add_stream(1);
  mixer.add_stream(2);
  mixer.add_samples(1, std::vector<int16_t>{30000, -30000, 100, 0});
  mixer.add_samples(2, std::vector<int16_t>{10000, -10000, -300, 5});
  // 30000 + 10000 is 40000, which is clamped to 32767 instead of wrapping; 100 - 300 stays -200.
  EXPECT_EQ(take(mixer), (std::vector<int16_t>{32767, -32768, -200, 5}));
}

TEST(StreamMixer, StreamsStayAlignedWhenTheyDeliverUnevenly) {
  StreamMixer mixer;
  mixer.add_stream(1);
  mixer.add_stream(2);
  mixer.add_samples(1, std::vector<int16_t>{1, 1, 1, 1});
  mixer.add_samples(2, std::vector<int16_t>{10, 10});
  // Only what both have reached is ready; the rest of stream 1 waits for stream 2.
  EXPECT_EQ(take(mixer), (std::vector<int16_t>{11, 11}));
  mixer.add_samples(2, std::vector<int16_t>{20, 20, 20, 20});
  mixer.add_samples(1, std::vector<int16_t>{2, 2});
  // Stream 1 still had two 1s waiting, so the sums are 1 + 20 twice, then 2 + 20 twice.
  EXPECT_EQ(take(mixer), (std::vector<int16_t>{21, 21, 22, 22}));
}

TEST(StreamMixer, AnIdleStreamStopsHoldingTheOthersBack) {
  StreamMixer mixer;
  mixer.add_stream(1);
  mixer.add_stream(2);  // never delivers, like a paused player
  size_t released = 0;
  for (int drain = 0; drain < StreamMixer::kIdleDrainsBeforeIgnored + 1; ++drain) {
    mixer.add_samples(1, std::vector<int16_t>(100, 3));
    released += take(mixer).size();
  }
  // Everything stream 1 wrote must be out after the last drain, including what was held while
  // stream 2 still counted.
  EXPECT_EQ(released, 100u * (StreamMixer::kIdleDrainsBeforeIgnored + 1));
}

TEST(StreamMixer, NoStreamHoldsBackMoreThanTheCap) {
  StreamMixer mixer;
  mixer.add_stream(1);
  mixer.add_stream(2);
  mixer.add_samples(1, std::vector<int16_t>(20000, 1));
  mixer.add_samples(2, std::vector<int16_t>(2, 1));  // live, but far behind
  // The newest kMaxHoldSamples stay back for stream 2, and the older part goes out without waiting
  // for it.
  EXPECT_EQ(take(mixer).size(), 20000 - StreamMixer::kMaxHoldSamples);
}

TEST(StreamMixer, RemovedStreamKeepsWhatItWrote) {
  StreamMixer mixer;
  mixer.add_stream(1);
  mixer.add_stream(2);
  mixer.add_samples(1, std::vector<int16_t>{5, 5, 5, 5});
  mixer.add_samples(2, std::vector<int16_t>{1, 1});
  EXPECT_EQ(take(mixer), (std::vector<int16_t>{6, 6}));
  mixer.remove_stream(1);
  // Stream 1's lead is still mixed with what stream 2 delivers for the same instants.
  mixer.add_samples(2, std::vector<int16_t>{1, 1});
  EXPECT_EQ(take(mixer), (std::vector<int16_t>{6, 6}));
  EXPECT_EQ(mixer.stream_count(), 1u);
  // Samples for a stream that is not there are ignored.
  mixer.add_samples(9, std::vector<int16_t>{4, 4});
  EXPECT_TRUE(take(mixer).empty());
}

TEST(StreamMixer, LeadOfARemovedStreamIsReleasedWhenTheLastStreamGoes) {
  StreamMixer mixer;
  mixer.add_stream(1);
  mixer.add_stream(2);
  mixer.add_samples(1, std::vector<int16_t>{5, 5, 5, 5});
  mixer.add_samples(2, std::vector<int16_t>{1, 1});
  EXPECT_EQ(take(mixer), (std::vector<int16_t>{6, 6}));
  mixer.remove_stream(1);
  mixer.remove_stream(2);
  // The two 5s beyond stream 2's end have nobody left to wait for, so they come out alone.
  EXPECT_EQ(take(mixer), (std::vector<int16_t>{5, 5}));
  EXPECT_TRUE(take(mixer).empty());
}

TEST(StreamMixer, SilenceKeepsAStreamsPlace) {
  StreamMixer mixer;
  mixer.add_stream(1);
  mixer.add_stream(2);
  mixer.add_silence(1, 2);
  mixer.add_samples(1, std::vector<int16_t>{7, 7});
  mixer.add_samples(2, std::vector<int16_t>{1, 1, 1, 1});
  // The silence counts in samples: stream 1 is 0, 0, 7, 7, and adding 1 to each gives 1, 1, 8, 8.
  EXPECT_EQ(take(mixer), (std::vector<int16_t>{1, 1, 8, 8}));
}

}  // namespace
}  // namespace sorvan::audio
