/*
 * Feeds session descriptions to accept_answer and checks the outcome against one fixed offer. Two
 * complete answers serve as input, one shaped like a browser's and one like an ICE-lite server's;
 * further tests edit the browser text by find and replace first. A result takes payload types,
 * extension ids, credentials and candidates from the answer, and SSRCs from the offer. Parts that
 * can be passed over are listed in ignored with a reason, while a broken rule gives an error that
 * can name a line, so the line order of the browser text matters.
 */
#include "rtc/sdp/answer.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvan::rtc::sdp {
namespace {

// Answers are matched to this offer by position and mid: video is section 0 with mid 0 and has an
// RTX SSRC, audio is section 1 with mid 1 and has none. The tests expect these SSRCs back
// unchanged.
Offer our_offer() {
  OfferParameters p;
  p.session_id = 1;
  p.ice_ufrag = "sRvN";
  p.ice_pwd = "0123456789abcdefghijkl";
  p.fingerprint.algorithm = "sha-256";
  p.fingerprint.bytes.assign(32, 0x11);
  p.candidates.push_back(*parse_candidate("1 1 udp 2130706431 127.0.0.1 40000 typ host"));
  p.stream_id = "sorvan-stream";
  p.cname = "cname";
  p.sections.push_back({MediaKind::video, "0", "sorvan-video", 1111, 2222, default_video_codecs()});
  p.sections.push_back(
      {MediaKind::audio, "1", "sorvan-audio", 3333, std::nullopt, default_audio_codecs()});
  return make_offer(std::move(p));
}

// Both sections of the browser answer carry this value, and the expected fingerprint is parsed
// from the same constant, so the two cannot drift apart.
constexpr const char* kFingerprint =
    "sha-256 0A:C1:60:8E:1B:F2:0F:77:63:05:EE:C8:7E:4B:D8:8E:75:14:7C:8E:6A:EE:3F:0C:16:D4:52:9C:"
    "0B:AB:15:A7";

// Shaped like a browser's answer: candidates (mDNS) in the first section only, setup active,
// one H.264 entry with its RTX, feedback as it keeps it for H.264 and Opus.
std::string browser_answer() {
  // Tests name lines of this text by number, counted from 1: the video m= line is 8, the first
  // a=ice-ufrag 13, the fingerprint 16, a=setup 17, a=mid 18 and a=recvonly 22. A line added or
  // removed above one of these shifts the expected numbers. The first piece is made a std::string
  // because two character pointers cannot be joined with +.
  return std::string(
             "v=0\r\n"
             "o=- 5906716245427046812 2 IN IP4 127.0.0.1\r\n"
             "s=-\r\n"
             "t=0 0\r\n"
             "a=group:BUNDLE 0 1\r\n"
             "a=extmap-allow-mixed\r\n"
             "a=msid-semantic: WMS\r\n"
             "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
             "c=IN IP4 0.0.0.0\r\n"
             "a=rtcp:9 IN IP4 0.0.0.0\r\n"
             "a=candidate:2930537946 1 udp 2113937151 7b1f0f0a-54b6-4a38-a3a8-79b53e1d4c2f.local "
             "51234 typ host generation 0 network-cost 999\r\n"
             "a=candidate:1193466422 1 udp 2113939711 127.0.0.1 51235 typ host generation 0\r\n"
             "a=ice-ufrag:Rk7q\r\n"
             "a=ice-pwd:Y1m0cWZ2lbSE2i1Mg3FZZ3Th\r\n"
             "a=ice-options:trickle\r\n"
             "a=fingerprint:") +
         kFingerprint +
         "\r\n"
         "a=setup:active\r\n"
         "a=mid:0\r\n"
         "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
         "a=extmap:2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
         "a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
         "a=recvonly\r\n"
         "a=rtcp-mux\r\n"
         "a=rtcp-rsize\r\n"
         "a=rtpmap:96 H264/90000\r\n"
         "a=rtcp-fb:96 goog-remb\r\n"
         "a=rtcp-fb:96 transport-cc\r\n"
         "a=rtcp-fb:96 ccm fir\r\n"
         "a=rtcp-fb:96 nack\r\n"
         "a=rtcp-fb:96 nack pli\r\n"
         "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
         "a=rtpmap:97 rtx/90000\r\n"
         "a=fmtp:97 apt=96\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=rtcp:9 IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:Rk7q\r\n"
         "a=ice-pwd:Y1m0cWZ2lbSE2i1Mg3FZZ3Th\r\n"
         "a=ice-options:trickle\r\n"
         "a=fingerprint:" +
         kFingerprint +
         "\r\n"
         "a=setup:active\r\n"
         "a=mid:1\r\n"
         "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
         "a=extmap:2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
         "a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
         "a=recvonly\r\n"
         "a=rtcp-mux\r\n"
         "a=rtpmap:111 opus/48000/2\r\n"
         "a=rtcp-fb:111 transport-cc\r\n"
         "a=fmtp:111 minptime=10;useinbandfec=1\r\n";
}

// Shaped like a media server's answer: ICE-lite, session-level credentials, passive, other
// payload types and extension ids than ours, the same candidate in both sections.
constexpr const char* kLiteAnswer =
    "v=0\n"
    "o=- 1 1 IN IP4 127.0.0.1\n"
    "s=-\n"
    "t=0 0\n"
    "a=ice-lite\n"
    "a=ice-ufrag:srvr\n"
    "a=ice-pwd:serverpasswordserverpw\n"
    "a=fingerprint:sha-256 "
    "0A:C1:60:8E:1B:F2:0F:77:63:05:EE:C8:7E:4B:D8:8E:75:14:7C:8E:6A:EE:3F:0C:16:D4:52:9C:0B:AB:15:"
    "A7\n"
    "a=setup:passive\n"
    "a=group:BUNDLE 0 1\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 120 121 122\n"
    "c=IN IP4 127.0.0.1\n"
    "a=mid:0\n"
    "a=recvonly\n"
    "a=rtcp-mux\n"
    "a=extmap:7 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
    "a=extmap:9 urn:ietf:params:rtp-hdrext:toffset\n"
    "a=rtpmap:120 H264/90000\n"
    "a=fmtp:120 packetization-mode=1;profile-level-id=4d0032\n"
    "a=rtcp-fb:* nack\n"
    "a=rtcp-fb:120 nack pli\n"
    "a=rtpmap:121 rtx/90000\n"
    "a=fmtp:121 apt=120\n"
    "a=rtpmap:122 VP8/90000\n"
    "a=candidate:1 1 UDP 2130706431 127.0.0.1 8189 typ host\n"
    "a=end-of-candidates\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 100\n"
    "c=IN IP4 127.0.0.1\n"
    "a=mid:1\n"
    "a=recvonly\n"
    "a=rtcp-mux\n"
    "a=rtpmap:100 opus/48000/2\n"
    "a=candidate:1 1 UDP 2130706431 127.0.0.1 8189 typ host\n"
    "a=end-of-candidates\n";

TEST(AcceptAnswer, TakesABrowserAnswer) {
  const auto n = accept_answer(our_offer(), browser_answer());
  ASSERT_TRUE(n) << n.error().diagnostic();
  EXPECT_EQ(n->ice_ufrag, "Rk7q");
  EXPECT_EQ(n->ice_pwd, "Y1m0cWZ2lbSE2i1Mg3FZZ3Th");
  EXPECT_FALSE(n->ice_lite);
  EXPECT_EQ(n->setup, SetupRole::active);
  EXPECT_EQ(n->fingerprint, *parse_fingerprint(kFingerprint));
  // Both come from the video section; the audio section has no candidate lines.
  ASSERT_EQ(n->candidates.size(), 2u);
  EXPECT_TRUE(n->candidates[0].is_mdns());
  EXPECT_EQ(n->candidates[0].port, 51234);
  EXPECT_EQ(n->candidates[1].address, "127.0.0.1");
  EXPECT_FALSE(n->end_of_candidates);
  // The message is evaluated only when the check fails, so ignored[0] is read only when the list
  // has an element.
  EXPECT_TRUE(n->ignored.empty()) << n->ignored[0].diagnostic();

  ASSERT_EQ(n->sections.size(), 2u);
  const auto& video = n->sections[0];
  EXPECT_EQ(video.mid, "0");
  EXPECT_EQ(video.kind, MediaKind::video);
  EXPECT_FALSE(video.rejected);
  // The answer has no a=ssrc lines: these are the numbers the offer gave for the section at this
  // position.
  EXPECT_EQ(video.ssrc, 1111u);
  EXPECT_EQ(video.rtx_ssrc, 2222u);
  ASSERT_EQ(video.codecs.size(), 1u);
  EXPECT_EQ(video.codecs[0].payload_type, 96);
  EXPECT_EQ(video.codecs[0].name, "H264");
  EXPECT_EQ(video.codecs[0].clock_rate, 90000u);
  EXPECT_EQ(video.codecs[0].fmtp,
            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f");
  // Found through a=fmtp:97 apt=96, which ties 97 to 96. The RTX entry is not a codec of its own,
  // so the list has one element.
  EXPECT_EQ(video.codecs[0].rtx_payload_type, 97);
  EXPECT_EQ(video.codecs[0].feedback, (Feedback{true, true, true, true, true}));
  EXPECT_EQ(video.extensions, (rtp::ExtensionIds{1, 2, 3}));

  const auto& audio = n->sections[1];
  EXPECT_EQ(audio.mid, "1");
  EXPECT_EQ(audio.ssrc, 3333u);
  ASSERT_EQ(audio.codecs.size(), 1u);
  EXPECT_EQ(audio.codecs[0].payload_type, 111);
  EXPECT_EQ(audio.codecs[0].name, "opus");
  EXPECT_EQ(audio.codecs[0].channels, 2);
  EXPECT_FALSE(audio.codecs[0].rtx_payload_type);
  EXPECT_EQ(audio.codecs[0].feedback, (Feedback{.transport_cc = true}));
}

TEST(AcceptAnswer, TheAnswersNumbersWin) {
  // This text ends its lines with LF alone and keeps credentials, fingerprint and setup above the
  // first m= line, from where they hold for both sections.
  const auto n = accept_answer(our_offer(), std::string_view(kLiteAnswer));
  ASSERT_TRUE(n) << n.error().diagnostic();
  EXPECT_TRUE(n->ice_lite);
  EXPECT_EQ(n->setup, SetupRole::passive);
  EXPECT_EQ(n->ice_ufrag, "srvr");
  EXPECT_EQ(n->ice_pwd, "serverpasswordserverpw");
  ASSERT_EQ(n->candidates.size(), 1u);  // the same candidate in both sections counts once
  // The answer writes UDP in capitals; the result holds it in lower case.
  EXPECT_EQ(n->candidates[0].transport, "udp");
  EXPECT_EQ(n->candidates[0].port, 8189);
  EXPECT_TRUE(n->end_of_candidates);

  const auto& video = n->sections[0];
  ASSERT_EQ(video.codecs.size(), 1u);  // VP8 was not offered
  EXPECT_EQ(video.codecs[0].payload_type, 120);
  EXPECT_EQ(video.codecs[0].rtx_payload_type, 121);
  EXPECT_EQ(video.codecs[0].fmtp, "packetization-mode=1;profile-level-id=4d0032");
  // nack from "*", pli from its own line; nothing the answer did not name.
  EXPECT_EQ(video.codecs[0].feedback, (Feedback{.nack = true, .pli = true}));
  // Id 0 stands for absent: of the three known extensions the answer maps only transport-cc, to 7.
  // Its toffset line is passed over without an entry in ignored.
  EXPECT_EQ(video.extensions, (rtp::ExtensionIds{.mid = 0, .transport_cc = 7, .abs_send_time = 0}));
  ASSERT_EQ(n->ignored.size(), 1u);
  EXPECT_NE(n->ignored[0].reason.find("122 (VP8/90000) was not offered"), std::string::npos);

  const auto& audio = n->sections[1];
  ASSERT_EQ(audio.codecs.size(), 1u);
  EXPECT_EQ(audio.codecs[0].payload_type, 100);
  EXPECT_EQ(audio.codecs[0].fmtp, "");
  // The wildcard a=rtcp-fb:* belongs to the video section and must not reach audio.
  EXPECT_EQ(audio.codecs[0].feedback, Feedback{});
}

TEST(AcceptAnswer, KeepsTheAnswersOrderAmongSeveralEntries) {
  std::string answer = browser_answer();
  const std::string extra =
      "a=rtpmap:100 H264/90000\r\n"
      "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f\r\n";
  // 100 is placed first in the m= line, where the order of formats states preference, and the
  // codecs must come out the same way. The length 33 covers the old line up to and including 97.
  answer.replace(answer.find("m=video 9 UDP/TLS/RTP/SAVPF 96 97"), 33,
                 "m=video 9 UDP/TLS/RTP/SAVPF 100 96 97");
  answer.insert(answer.find("a=rtpmap:96"), extra);
  const auto n = accept_answer(our_offer(), answer);
  ASSERT_TRUE(n) << n.error().diagnostic();
  const auto& codecs = n->sections[0].codecs;
  ASSERT_EQ(codecs.size(), 2u);
  EXPECT_EQ(codecs[0].payload_type, 100);
  EXPECT_FALSE(codecs[0].rtx_payload_type);  // the answer gave 100 no RTX
  EXPECT_EQ(codecs[0].feedback, Feedback{});
  EXPECT_EQ(codecs[1].payload_type, 96);
}

TEST(AcceptAnswer, MarksARejectedSection) {
  std::string answer = browser_answer();
  // Port 0 is how an answer refuses a section. Old and new text are both 10 characters, so nothing
  // else moves. The group still names mid 0, and the answer is accepted all the same.
  answer.replace(answer.find("m=video 9 "), 10, "m=video 0 ");
  const auto n = accept_answer(our_offer(), answer);
  ASSERT_TRUE(n) << n.error().diagnostic();
  EXPECT_TRUE(n->sections[0].rejected);
  EXPECT_TRUE(n->sections[0].codecs.empty());
  EXPECT_FALSE(n->sections[1].rejected);
  EXPECT_EQ(n->ice_ufrag, "Rk7q");     // from the first section still accepted
  EXPECT_TRUE(n->candidates.empty());  // the rejected section's candidates do not count
}

TEST(AcceptAnswer, PassesOverBadCandidateLines) {
  std::string answer = browser_answer();
  answer.insert(answer.find("a=ice-ufrag:Rk7q"), "a=candidate:1 1 udp x 192.0.2.1 5 typ host\r\n");
  const auto n = accept_answer(our_offer(), answer);
  ASSERT_TRUE(n) << n.error().diagnostic();
  EXPECT_EQ(n->candidates.size(), 2u);
  ASSERT_EQ(n->ignored.size(), 1u);
  EXPECT_EQ(n->ignored[0].line, 13u);
  EXPECT_NE(n->ignored[0].reason.find("priority"), std::string::npos);
}

struct BadAnswer {
  std::string name;
  std::string from;  // replaced in the browser answer (first occurrence) ...
  std::string to;    // ... by this
  size_t line;       // 0: no single line
  std::string reason;
};

class AcceptAnswerRejects : public testing::TestWithParam<BadAnswer> {};

TEST_P(AcceptAnswerRejects, NamesTheLineAndTheReason) {
  const auto& c = GetParam();
  std::string answer = browser_answer();
  const size_t at = answer.find(c.from);
  // Stops and shows the text if a case no longer matches the browser answer; replace at npos would
  // throw instead.
  ASSERT_NE(at, std::string::npos) << c.from;
  // Only the first occurrence changes. Where both sections carry the attribute, that is the video
  // section's copy, and the audio copy still present must not make up for it.
  answer.replace(at, c.from.size(), c.to);
  const auto n = accept_answer(our_offer(), answer);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().line, c.line) << n.error().diagnostic();
  EXPECT_NE(n.error().reason.find(c.reason), std::string::npos) << n.error().diagnostic();
}

// An error about a value names that value's line, a missing attribute or the lack of a shared
// format names the section's m= line, 8, and a mismatch of the answer as a whole has 0.
// one_section turns the audio m= line into an attribute, so its lines join the video section and
// one section is left. no_common_codec lists only 97, an RTX entry without its 96. no_fingerprint
// renames the attribute, which then counts as absent, and not_bundled leaves mid 1 out of the
// group.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptAnswerRejects,
    testing::Values(
        BadAnswer{"not_sdp", "v=0", "HTTP/1.1 200 OK", 1, "not a <type>=<value>"},
        BadAnswer{"one_section", "m=audio", "a=audio", 0, "1 media sections, the offer 2"},
        BadAnswer{"kinds_swapped", "m=video", "m=audio", 8, "section 0 is video"},
        BadAnswer{"mid_changed", "a=mid:0", "a=mid:v", 18, "the offer's mid here is 0"},
        BadAnswer{"answer_sends", "a=recvonly", "a=sendonly", 22, "cannot send"},
        BadAnswer{"no_common_codec", "m=video 9 UDP/TLS/RTP/SAVPF 96 97",
                  "m=video 9 UDP/TLS/RTP/SAVPF 97", 8, "none of the offered formats"},
        BadAnswer{"profile_not_offered", "profile-level-id=42e01f", "profile-level-id=f4001f", 8,
                  "none of the offered formats"},
        BadAnswer{"mode_not_offered", "packetization-mode=1;profile-level-id=42e01f",
                  "packetization-mode=0;profile-level-id=42e01f", 8, "none of the offered formats"},
        BadAnswer{"no_ufrag", "a=ice-ufrag:Rk7q\r\n", "", 8, "no a=ice-ufrag"},
        BadAnswer{"no_pwd", "a=ice-pwd:Y1m0cWZ2lbSE2i1Mg3FZZ3Th\r\n", "", 8, "no a=ice-pwd"},
        BadAnswer{"no_fingerprint", "a=fingerprint:sha-256 0A", "a=fingerprint-x:sha-256 0A", 8,
                  "no a=fingerprint"},
        BadAnswer{"bad_fingerprint", "a=fingerprint:sha-256 0A:", "a=fingerprint:sha-256 0Z:", 16,
                  "hex pairs"},
        BadAnswer{"setup_actpass", "a=setup:active", "a=setup:actpass", 17, "active or passive"},
        BadAnswer{"no_rtcp_mux", "a=rtcp-mux\r\na=rtcp-rsize", "a=rtcp-rsize", 8, "rtcp-mux"},
        BadAnswer{"not_bundled", "a=group:BUNDLE 0 1", "a=group:BUNDLE 0", 0, "does not bundle"}),
    [](const auto& info) { return info.param.name; });

TEST(AcceptAnswer, RejectsAnAnswerThatRejectsEverything) {
  std::string answer = browser_answer();
  answer.replace(answer.find("m=video 9 "), 10, "m=video 0 ");
  answer.replace(answer.find("m=audio 9 "), 10, "m=audio 0 ");
  const auto n = accept_answer(our_offer(), answer);
  ASSERT_FALSE(n);
  // With both ports at 0 no section is left to send on. The exact match also shows that this
  // diagnostic is the reason alone, with no line in front.
  EXPECT_EQ(n.error().diagnostic(), "the answer rejects every media section");
}

TEST(AcceptAnswer, SkipsPayloadTypesThatCollideWithRtcp) {
  std::string answer = browser_answer();
  // Payload type 72 with the marker bit set gives a second octet of 0x80 | 72 = 200, the RTCP
  // sender report type, so with a=rtcp-mux the two could not be told apart on the shared port.
  answer.replace(answer.find("m=audio 9 UDP/TLS/RTP/SAVPF 111"), 31,
                 "m=audio 9 UDP/TLS/RTP/SAVPF 72 111");
  // The mapping is the same as the one for 111, so only the number 72 can be the reason for
  // skipping it.
  answer.insert(answer.find("a=rtpmap:111"), "a=rtpmap:72 opus/48000/2\r\n");
  const auto n = accept_answer(our_offer(), answer);
  ASSERT_TRUE(n) << n.error().diagnostic();
  ASSERT_EQ(n->sections[1].codecs.size(), 1u);
  EXPECT_EQ(n->sections[1].codecs[0].payload_type, 111);
  ASSERT_EQ(n->ignored.size(), 1u);
  EXPECT_NE(n->ignored[0].reason.find("\"72\" is not a usable payload type"), std::string::npos);
}

}  // namespace
}  // namespace sorvan::rtc::sdp
