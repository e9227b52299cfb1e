/*
 * Builds offers from one fixed set of parameters and checks both forms that make_offer returns:
 * the description as a model and the text written from it. parameters() makes a fresh set for each
 * call, and values() flattens the attributes of one name into strings that can be compared as a
 * list. Separate tests pin the default codec lists, whose order and payload types the section
 * tests then expect to find in the offer.
 */
#include "rtc/sdp/offer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "rtc/sdp/codec.h"

namespace sorvan::rtc::sdp {
namespace {

// Video is section 0 and has a second SSRC, 2222; audio is section 1 and has none. The tests index
// the media by that order and rely on that difference.
OfferParameters parameters() {
  OfferParameters p;
  p.session_id = 4242;
  p.ice_ufrag = "sRvN";
  p.ice_pwd = "0123456789abcdefghijkl";
  p.fingerprint.algorithm = "sha-256";
  p.fingerprint.bytes.assign(32, 0xAB);
  p.candidates.push_back(*parse_candidate("1 1 udp 2130706431 127.0.0.1 40000 typ host"));
  p.candidates.push_back(*parse_candidate(
      "2 1 udp 1694498815 198.51.100.9 40000 typ srflx raddr 127.0.0.1 rport 40000"));
  p.stream_id = "sorvan-stream";
  p.cname = "c4n4m3";
  p.sections.push_back({MediaKind::video, "0", "sorvan-video", 1111, 2222, default_video_codecs()});
  p.sections.push_back(
      {MediaKind::audio, "1", "sorvan-audio", 3333, std::nullopt, default_audio_codecs()});
  return p;
}

// An attribute without a value gives "", so the result keeps one entry for each matching line.
std::vector<std::string> values(const MediaSection& m, std::string_view name) {
  std::vector<std::string> out;
  for (const auto* a : m.all(name)) out.push_back(a->value.value_or(""));
  return out;
}

TEST(DefaultCodecs, UsePayloadTypesOutsideTheRtcpRange) {
  // Video and audio share one set because BUNDLE puts both sections on one transport, where a
  // payload type must stand for a single codec.
  std::set<int> seen;
  auto codecs = default_video_codecs();
  const auto audio = default_audio_codecs();
  codecs.insert(codecs.end(), audio.begin(), audio.end());
  for (const auto& c : codecs) {
    // -1 stands for a codec without an rtx type and is skipped below.
    for (int pt : {int{c.payload_type}, c.rtx_payload_type ? int{*c.rtx_payload_type} : -1}) {
      if (pt < 0) continue;
      // With rtcp-mux, RTP and RTCP arrive on one port, and payload types from 64 to 95 could be
      // taken for RTCP packets.
      EXPECT_TRUE(pt >= 96 && pt <= 127) << pt;
      EXPECT_TRUE(seen.insert(pt).second) << "payload type used twice: " << pt;
    }
  }
}

TEST(DefaultCodecs, OfferTheMostEfficientProfilesFirst) {
  const auto codecs = default_video_codecs();
  ASSERT_EQ(codecs.size(), 5u);
  // The order follows the profiles, not the payload type numbers: 102 comes first and 96 only
  // fourth. All five end in the same level byte, 1f.
  const std::pair<const char*, int> expected[] = {
      {"640c1f", 102}, {"64001f", 104}, {"4d001f", 100}, {"42e01f", 96}, {"42001f", 98}};
  for (size_t i = 0; i < codecs.size(); ++i) {
    EXPECT_EQ(fmtp_value(codecs[i].fmtp, "profile-level-id"), expected[i].first) << i;
    EXPECT_EQ(codecs[i].payload_type, expected[i].second) << i;
  }
  for (const auto& c : codecs) {
    EXPECT_TRUE(is_h264(c));
    EXPECT_EQ(fmtp_value(c.fmtp, "packetization-mode"), "1");
    EXPECT_TRUE(c.rtx_payload_type.has_value());
    // Video turns on all six kinds of feedback, which become the six rtcp-fb lines looked up for
    // payload type 96 in the video section test.
    EXPECT_EQ(c.feedback, (Feedback{true, true, true, true, true, true}));
  }
  const auto audio = default_audio_codecs();
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_TRUE(is_opus(audio[0]));
  EXPECT_EQ(audio[0].clock_rate, 48000u);
  EXPECT_EQ(audio[0].channels, 2);
  EXPECT_EQ(audio[0].fmtp, "minptime=10;useinbandfec=1");
  EXPECT_EQ(audio[0].feedback, (Feedback{.transport_cc = true, .rrtr = true}));
}

TEST(FmtpValue, FindsKeysWithoutCase) {
  EXPECT_EQ(fmtp_value("a=1; Profile-Level-Id=42e01f ;c", "profile-level-id"), "42e01f");
  EXPECT_EQ(fmtp_value("apt=96", "apt"), "96");
  // A key without "=" counts as not found, just like a key that is absent.
  EXPECT_FALSE(fmtp_value("apt", "apt"));
  EXPECT_FALSE(fmtp_value("", "apt"));
}

TEST(Offer, HasTheSessionLines) {
  const Offer offer = make_offer(parameters());
  const auto& d = offer.description;
  EXPECT_EQ(d.origin, "- 4242 2 IN IP4 127.0.0.1");
  EXPECT_EQ(d.value_of("group"), "BUNDLE 0 1");
  // The leading space belongs to the value: it is what follows the colon in the attribute line.
  EXPECT_EQ(d.value_of("msid-semantic"), " WMS sorvan-stream");
  EXPECT_FALSE(d.has("ice-lite"));
  ASSERT_EQ(d.media.size(), 2u);
  EXPECT_EQ(d.media[0].media, "video");
  EXPECT_EQ(d.media[1].media, "audio");
  // The text must be exactly what write makes of the model, so the two cannot drift apart.
  EXPECT_EQ(offer.text, write(d));
  EXPECT_NE(offer.text.find("\r\n"), std::string::npos);
}

TEST(Offer, EverySectionCarriesTransportAndBundleAttributes) {
  const Offer offer = make_offer(parameters());
  for (const auto& m : offer.description.media) {
    SCOPED_TRACE(m.media);
    // Port 9 is a placeholder; the ports to connect to stand in the candidate lines.
    EXPECT_EQ(m.port, 9);
    EXPECT_EQ(m.protocol, "UDP/TLS/RTP/SAVPF");
    EXPECT_EQ(m.value_of("ice-ufrag"), "sRvN");
    EXPECT_EQ(m.value_of("ice-pwd"), "0123456789abcdefghijkl");
    EXPECT_FALSE(m.has("ice-options"));  // full ICE: every candidate is in the offer
    EXPECT_EQ(m.value_of("fingerprint"), write_fingerprint(parameters().fingerprint));
    // actpass leaves the choice of DTLS role to the answering side.
    EXPECT_EQ(m.value_of("setup"), "actpass");
    EXPECT_TRUE(m.has("sendonly"));
    EXPECT_FALSE(m.has("sendrecv"));
    EXPECT_TRUE(m.has("rtcp-mux"));
    EXPECT_TRUE(m.has("rtcp-mux-only"));
    EXPECT_TRUE(m.has("rtcp-rsize"));
    EXPECT_EQ(values(m, "extmap"),
              (std::vector<std::string>{
                  "1 urn:ietf:params:rtp-hdrext:sdes:mid",
                  "2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
                  "3 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"}));
  }
  const auto& video = offer.description.media[0];
  const auto& audio = offer.description.media[1];
  EXPECT_EQ(video.value_of("mid"), "0");
  EXPECT_EQ(audio.value_of("mid"), "1");
  EXPECT_EQ(video.value_of("msid"), "sorvan-stream sorvan-video");
  EXPECT_EQ(audio.value_of("msid"), "sorvan-stream sorvan-audio");
  EXPECT_EQ(values(video, "candidate"),
            (std::vector<std::string>{
                "1 1 udp 2130706431 127.0.0.1 40000 typ host",
                "2 1 udp 1694498815 198.51.100.9 40000 typ srflx raddr 127.0.0.1 rport 40000"}));
  EXPECT_TRUE(video.has("end-of-candidates"));
  // Bundled audio uses the transport of the video section, so the candidates are listed once, in
  // the first section, while credentials and fingerprint are repeated in both.
  EXPECT_TRUE(values(audio, "candidate").empty());
}

TEST(Offer, VideoSectionListsH264WithRtxAndFeedback) {
  const Offer offer = make_offer(parameters());
  const auto& video = offer.description.media[0];
  // Each codec is followed by its own rtx type, in the order of the default list: 102 then 103,
  // 104 then 105.
  EXPECT_EQ(video.formats, (std::vector<std::string>{"102", "103", "104", "105", "100", "101", "96",
                                                     "97", "98", "99"}));
  const auto rtpmaps = values(video, "rtpmap");
  EXPECT_EQ(rtpmaps[0], "102 H264/90000");
  EXPECT_EQ(rtpmaps[1], "103 rtx/90000");
  const auto fmtps = values(video, "fmtp");
  EXPECT_EQ(fmtps[0], "102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f");
  EXPECT_EQ(fmtps[1], "103 apt=102");
  // Codec k has its fmtp at index 2k and its rtx at 2k + 1. Payload type 96 is the fourth codec, k
  // = 3, which gives 6 and 7.
  EXPECT_EQ(fmtps[6], "96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  EXPECT_EQ(fmtps[7], "97 apt=96");
  const auto fb = values(video, "rtcp-fb");
  for (const char* f :
       {"96 nack", "96 nack pli", "96 ccm fir", "96 transport-cc", "96 goog-remb", "96 rrtr"}) {
    // Only the presence of each line is checked, not its place among those of the other payload
    // types.
    EXPECT_NE(std::find(fb.begin(), fb.end(), f), fb.end()) << f;
  }
  // FID ties the retransmission stream 2222 to the main stream 1111.
  EXPECT_EQ(values(video, "ssrc-group"), std::vector<std::string>{"FID 1111 2222"});
  EXPECT_EQ(
      values(video, "ssrc"),
      (std::vector<std::string>{"1111 cname:c4n4m3", "1111 msid:sorvan-stream sorvan-video",
                                "2222 cname:c4n4m3", "2222 msid:sorvan-stream sorvan-video"}));
}

TEST(Offer, AudioSectionListsOpus) {
  const Offer offer = make_offer(parameters());
  const auto& audio = offer.description.media[1];
  EXPECT_EQ(audio.formats, std::vector<std::string>{"111"});
  EXPECT_EQ(values(audio, "rtpmap"), std::vector<std::string>{"111 opus/48000/2"});
  EXPECT_EQ(values(audio, "fmtp"), std::vector<std::string>{"111 minptime=10;useinbandfec=1"});
  EXPECT_EQ(values(audio, "rtcp-fb"), (std::vector<std::string>{"111 transport-cc", "111 rrtr"}));
  // Without a second SSRC there is nothing to group, and a single pair of ssrc lines remains.
  EXPECT_TRUE(values(audio, "ssrc-group").empty());
  EXPECT_EQ(
      values(audio, "ssrc"),
      (std::vector<std::string>{"3333 cname:c4n4m3", "3333 msid:sorvan-stream sorvan-audio"}));
}

TEST(Offer, ParsesBackToTheSameDescription) {
  const Offer offer = make_offer(parameters());
  const auto parsed = parse(offer.text);
  ASSERT_TRUE(parsed) << parsed.error().diagnostic();
  // The parsed model is compared through its written text, which must match to the byte.
  EXPECT_EQ(write(*parsed), offer.text);
}

}  // namespace
}  // namespace sorvan::rtc::sdp
