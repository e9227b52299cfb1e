// Answers that once broke accept_answer under the fuzzer (tests/fuzz/corpus/sdp_answer/).

#include <gtest/gtest.h>

#include <string>

#include "rtc/sdp/answer.h"
#include "rtc/sdp/offer.h"

namespace sorvan::rtc::sdp {
namespace {

Offer video_offer() {
  // Initialised, not assigned: g++ 12 at -O3 sees an overlapping copy inside libstdc++ when a
  // one-character literal is assigned to a string (-Wrestrict, a known false positive).
  OfferParameters p{.session_id = 1,
                    .ice_ufrag = "f7Qa",
                    .ice_pwd = "Zb3k9LmN0pQrStUvWxYz12",
                    .fingerprint = {"sha-256", std::vector<uint8_t>(32, 0xAB)},
                    .stream_id = "s",
                    .cname = "c"};
  p.sections.push_back({.kind = MediaKind::video,
                        .mid = "0",
                        .track_id = "v",
                        .ssrc = 1,
                        .rtx_ssrc = 2,
                        .codecs = default_video_codecs()});
  p.sections.push_back({.kind = MediaKind::audio,
                        .mid = "1",
                        .track_id = "a",
                        .ssrc = 3,
                        .rtx_ssrc = std::nullopt,
                        .codecs = default_audio_codecs()});
  return make_offer(std::move(p));
}

// Video with one H.264 format and audio with opus, bundled by `group`.
std::string answer_with(std::string_view group, std::string_view setup, std::string_view extmaps) {
  std::string text =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:" + std::string(group) +
      "\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:Xb7u\r\na=ice-pwd:q9b7Jk2mVh0r1s3t5u7w9yZa\r\n"
      "a=fingerprint:sha-256 ";
  for (int i = 0; i < 32; ++i) text += i ? ":6B" : "6B";
  text += "\r\na=setup:" + std::string(setup) + "\r\na=mid:0\r\n" + std::string(extmaps) +
          "a=recvonly\r\na=rtcp-mux\r\na=rtpmap:96 H264/90000\r\n"
          "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
          "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\na=recvonly\r\n"
          "a=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n";
  return text;
}

// The extmap, group and setup values were read through views of a temporary copy: long values
// (beyond the short-string buffer) were read after they were freed.
TEST(AnswerFuzzRegression, LongExtmapGroupAndSetupValuesAreReadIntact) {
  struct Case {
    std::string group;
    std::string setup;
    SetupRole role;
  };
  const Case cases[] = {
      {"BUNDLE 0 1", "active", SetupRole::active},
      {"BUNDLE   0   1   and-a-long-trailing-identifier", "passive", SetupRole::passive},
      {"BUNDLE 1 0", "  passive\t", SetupRole::passive},
  };
  const std::string extmaps =
      "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
      "a=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
      "a=extmap:6/sendrecv http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n";
  const Offer offer = video_offer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group + " / " + c.setup);
    const auto answer = accept_answer(offer, answer_with(c.group, c.setup, extmaps));
    ASSERT_TRUE(answer) << answer.error().diagnostic();
    EXPECT_EQ(answer->setup, c.role);
    ASSERT_EQ(answer->sections.size(), 2u);
    EXPECT_EQ(answer->sections[0].extensions,
              (rtp::ExtensionIds{.mid = 4, .transport_cc = 5, .abs_send_time = 6}));
  }
}

TEST(AnswerFuzzRegression, GroupWithoutOneAcceptedMidIsRefused) {
  const auto answer = accept_answer(video_offer(), answer_with("BUNDLE 0 10", "active", ""));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().reason, "the answer does not bundle its accepted sections");
}

// A section's error quoted its m= line raw: control characters (a NUL here) reached the text.
TEST(AnswerFuzzRegression, SectionErrorTextHasNoControlCharacters) {
  std::string text = answer_with("BUNDLE 0 1", "active", "");
  const std::string m = "m=video 9";
  using namespace std::string_literals;
  text.replace(text.find(m), m.size(), "m=vi\0\x1b"s + "deo 9");
  const auto answer = accept_answer(video_offer(), text);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "m=vi??deo 9 UDP/TLS/RTP/SAVPF");
  EXPECT_EQ(answer.error().reason, "the offer's section 0 is video");
}

}  // namespace
}  // namespace sorvan::rtc::sdp
