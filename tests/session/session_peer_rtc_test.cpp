#include <gtest/gtest.h>

#include <regex>

#include "session/session_peer_rtc.h"

namespace sorvan::session {
namespace {

PeerSetupParams params(std::optional<rtc::SocketAddress> reflexive = std::nullopt) {
  return PeerSetupParams{4'000'000, rtc::SocketAddress::v4(127, 0, 0, 1, 40000), reflexive,
                         base::monotonic_now()};
}

std::vector<std::string> lines_starting(const std::string& sdp, std::string_view prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < sdp.size()) {
    size_t end = sdp.find("\r\n", at);
    if (end == std::string::npos) end = sdp.size();
    const std::string line = sdp.substr(at, end - at);
    if (line.starts_with(prefix)) out.push_back(line);
    at = end + 2;
  }
  return out;
}

TEST(SessionPeerRtc, OfferHasVideoThenAudioSendOnlyInOneStream) {
  auto setup = set_up_rtc_peer(params());
  ASSERT_TRUE(setup.has_value()) << setup.error();
  const std::string& sdp = setup->offer_sdp;
  const auto media = lines_starting(sdp, "m=");
  ASSERT_EQ(media.size(), 2u);
  EXPECT_TRUE(media[0].starts_with("m=video "));
  EXPECT_TRUE(media[1].starts_with("m=audio "));
  EXPECT_EQ(lines_starting(sdp, "a=sendonly").size(), 2u);
  EXPECT_EQ(lines_starting(sdp, "a=msid:sorvan-stream sorvan-video").size(), 1u);
  EXPECT_EQ(lines_starting(sdp, "a=msid:sorvan-stream sorvan-audio").size(), 1u);
  EXPECT_EQ(lines_starting(sdp, "a=mid:" + setup->video_mid).size(), 1u);
  EXPECT_EQ(lines_starting(sdp, "a=mid:" + setup->audio_mid).size(), 1u);
  EXPECT_NE(setup->video_mid, setup->audio_mid);
  EXPECT_FALSE(lines_starting(sdp, "a=rtpmap:").empty());
  bool h264 = false, opus = false;
  for (const auto& l : lines_starting(sdp, "a=rtpmap:")) {
    h264 = h264 || l.find(" H264/90000") != std::string::npos;
    opus = opus || l.find(" opus/48000/2") != std::string::npos;
  }
  EXPECT_TRUE(h264);
  EXPECT_TRUE(opus);
  // No answer yet: nothing to send media with.
  EXPECT_TRUE(setup->peer->payload_params().empty());
}

TEST(SessionPeerRtc, CandidatesHostAndReflexiveWhenGiven) {
  struct Case {
    std::optional<rtc::SocketAddress> reflexive;
    std::vector<std::string> want;  // patterns, in order
  };
  const Case cases[] = {
      {std::nullopt, {R"(a=candidate:\S+ 1 udp \d+ 127\.0\.0\.1 40000 typ host)"}},
      {rtc::SocketAddress::v4(198, 51, 100, 7, 5000),
       {R"(a=candidate:\S+ 1 udp \d+ 127\.0\.0\.1 40000 typ host)",
        R"(a=candidate:\S+ 1 udp \d+ 198\.51\.100\.7 5000 typ srflx raddr 127\.0\.0\.1 rport 40000)"}},
  };
  for (const Case& c : cases) {
    auto setup = set_up_rtc_peer(params(c.reflexive));
    ASSERT_TRUE(setup.has_value()) << setup.error();
    // The stack puts the candidates into the first section only.
    const auto got = lines_starting(setup->offer_sdp, "a=candidate:");
    ASSERT_EQ(got.size(), c.want.size()) << setup->offer_sdp;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(std::regex_match(got[i], std::regex(c.want[i]))) << got[i];
  }
}

TEST(SessionPeerRtc, RelayedCandidatesBesideTheHostOrAlone) {
  const RelayedCandidate relay{rtc::SocketAddress::v4(192, 0, 2, 50, 49152),
                               rtc::SocketAddress::v4(198, 51, 100, 7, 5000)};
  struct Case {
    bool relay_only;
    std::vector<std::string> want;  // patterns, in order
  };
  const Case cases[] = {
      {false,
       {R"(a=candidate:\S+ 1 udp \d+ 192\.0\.2\.50 49152 typ relay raddr 198\.51\.100\.7 rport 5000)",
        R"(a=candidate:\S+ 1 udp \d+ 127\.0\.0\.1 40000 typ host)",
        R"(a=candidate:\S+ 1 udp \d+ 203\.0\.113\.4 6000 typ srflx raddr 127\.0\.0\.1 rport 40000)"}},
      // Nothing of this host's addresses: neither its own nor the one the relay saw.
      {true,
       {R"(a=candidate:\S+ 1 udp \d+ 192\.0\.2\.50 49152 typ relay raddr 0\.0\.0\.0 rport 0)"}},
  };
  for (const Case& c : cases) {
    PeerSetupParams p = params(rtc::SocketAddress::v4(203, 0, 113, 4, 6000));
    p.relayed = {relay};
    p.relay_only = c.relay_only;
    auto setup = set_up_rtc_peer(p);
    ASSERT_TRUE(setup.has_value()) << setup.error();
    const auto got = lines_starting(setup->offer_sdp, "a=candidate:");
    ASSERT_EQ(got.size(), c.want.size()) << setup->offer_sdp;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(std::regex_match(got[i], std::regex(c.want[i]))) << got[i];
    if (c.relay_only) {
      EXPECT_EQ(setup->offer_sdp.find("127.0.0.1 40000"), std::string::npos);
      EXPECT_EQ(setup->offer_sdp.find("198.51.100.7"), std::string::npos);
    }
  }
  PeerSetupParams none = params();
  none.relay_only = true;
  EXPECT_FALSE(set_up_rtc_peer(none).has_value());
}

TEST(SessionPeerRtc, HostCandidateTheStackRefusesEndsTheSetUp) {
  PeerSetupParams p = params();
  p.local.port = 0;
  auto setup = set_up_rtc_peer(p);
  ASSERT_FALSE(setup.has_value());
  EXPECT_EQ(setup.error(), "Failed to add host candidate: the candidate has no port");
}

TEST(SessionPeerRtc, ReflexiveCandidateTheStackRefusesIsLeftOut) {
  auto setup = set_up_rtc_peer(params(rtc::SocketAddress::v4(203, 0, 113, 9, 0)));
  ASSERT_TRUE(setup.has_value()) << setup.error();
  EXPECT_EQ(lines_starting(setup->offer_sdp, "a=candidate:").size(), 1u);
}

TEST(SessionPeerRtc, AnswerErrorsNameTheStep) {
  struct Case {
    std::string answer;
    std::string prefix;
  };
  const Case cases[] = {
      {"", "Failed to parse WHIP SDP answer: "},
      {"hello\r\n", "Failed to parse WHIP SDP answer: "},
      {std::string("v=0\r\n\0\xff", 7), "Failed to parse WHIP SDP answer: "},
      // Well-formed SDP that does not answer this offer.
      {"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", "Failed to accept WHIP SDP answer: "},
  };
  for (const Case& c : cases) {
    auto setup = set_up_rtc_peer(params());
    ASSERT_TRUE(setup.has_value());
    auto accepted = setup->peer->accept_answer(c.answer);
    ASSERT_FALSE(accepted.has_value());
    EXPECT_TRUE(accepted.error().starts_with(c.prefix)) << accepted.error();
    EXPECT_GT(accepted.error().size(), c.prefix.size()) << "the stack's reason follows";
  }
}

TEST(SessionPeerRtc, UnansweredPeerPollsToATimeoutAndRefusesMedia) {
  auto setup = set_up_rtc_peer(params());
  ASSERT_TRUE(setup.has_value());
  SessionPeer& peer = *setup->peer;
  const base::Instant now = base::monotonic_now();
  auto out = peer.poll_output(now);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(std::holds_alternative<rtc::Timeout>(*out));
  EXPECT_TRUE(peer.is_alive());
  EXPECT_TRUE(peer.has_sender(setup->video_mid));
  EXPECT_FALSE(peer.has_sender("no such mid"));
  const std::vector<uint8_t> au{0, 0, 0, 1, 0x65, 0x88};
  EXPECT_FALSE(peer.write_media(setup->video_mid, MediaWrite{96, now, 0, 90'000, au}));
  // Stray bytes are of no consequence.
  const std::vector<uint8_t> junk{0xff, 0, 1};
  peer.handle_datagram(rtc::SocketAddress::v4(127, 0, 0, 1, 1),
                       rtc::SocketAddress::v4(127, 0, 0, 1, 40000), junk, now);
  peer.handle_timeout(now);
  EXPECT_TRUE(peer.is_alive());
}

}  // namespace
}  // namespace sorvan::session
