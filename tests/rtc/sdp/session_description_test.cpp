/*
 * Runs SDP texts through parse and write. The model must hold the content of the lines, write must
 * give text that parses and writes back unchanged, and a refused text must yield an error with a
 * line number and a reason. One sample serves the reading and round-trip tests, while refused
 * texts form a table that a single parameterised test walks through.
 */
#include "rtc/sdp/session_description.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvan::rtc::sdp {
namespace {

// Keep this in the order and with the CRLF endings that write produces, as one test compares the
// two byte for byte. Adding a line also shifts the line numbers 7 and 13 expected below.
constexpr std::string_view kSample =
    "v=0\r\n"
    "o=- 123 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=ice-lite\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:2000\r\n"
    "a=mid:0\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\r\n"
    "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=mid:1\r\n";

TEST(SdpParse, ReadsSessionAndMediaLines) {
  const auto d = parse(kSample);
  ASSERT_TRUE(d) << d.error().diagnostic();
  EXPECT_EQ(d->origin, "- 123 2 IN IP4 127.0.0.1");
  EXPECT_EQ(d->timings, std::vector<std::string>{"0 0"});
  EXPECT_EQ(d->value_of("group"), "BUNDLE 0");
  EXPECT_TRUE(d->has("ice-lite"));
  // A flag attribute, which has no colon, reads as an empty value.
  EXPECT_EQ(d->value_of("ice-lite"), "");
  ASSERT_EQ(d->media.size(), 2u);
  const auto& video = d->media[0];
  EXPECT_EQ(video.media, "video");
  EXPECT_EQ(video.port, 9);
  EXPECT_EQ(video.protocol, "UDP/TLS/RTP/SAVPF");
  EXPECT_EQ(video.formats, (std::vector<std::string>{"96", "97"}));
  EXPECT_EQ(video.connection, "IN IP4 0.0.0.0");
  EXPECT_EQ(video.bandwidths, std::vector<std::string>{"AS:2000"});
  // Lines are counted from 1 at the top of the whole text, not from the start of the section.
  EXPECT_EQ(video.line, 7u);
  EXPECT_EQ(video.value_of("fmtp"), "96 packetization-mode=1;profile-level-id=42e01f");
  EXPECT_EQ(video.find("fmtp")->line, 13u);
  EXPECT_EQ(video.all("rtpmap").size(), 1u);
  // A section with port 0 is kept in the model like any other.
  EXPECT_EQ(d->media[1].port, 0);
  EXPECT_EQ(d->media[1].value_of("mid"), "1");
}

TEST(SdpParse, LineFeedsAloneAndBlankLinesGiveTheSameModel) {
  std::string lf;
  for (char c : kSample) {
    if (c != '\r') lf.push_back(c);
  }
  // The blank lines land between the two sections, just before the second m= line.
  lf.insert(lf.find("m=audio"), "\n\n");
  const auto a = parse(kSample);
  const auto b = parse(lf);
  ASSERT_TRUE(a && b);
  // Comparing the written texts leaves the stored line numbers out of the comparison.
  EXPECT_EQ(write(*a), write(*b));
}

TEST(SdpWrite, RoundTripsThroughTheParser) {
  const auto d = parse(kSample);
  ASSERT_TRUE(d);
  const std::string text = write(*d);
  EXPECT_EQ(text, kSample);
  const auto again = parse(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(write(*again), text);
}

TEST(SdpWrite, KeepsLinesWithoutAField) {
  // The i= line stands once at session level and once inside the media section; each must come
  // back where it stood.
  const auto d =
      parse("v=0\no=- 1 1 IN IP4 0.0.0.0\ns=x\ni=info\nt=0 0\nm=audio 9 RTP/AVP 0\ni=media info\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(write(*d),
            "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=x\r\ni=info\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\n"
            "i=media info\r\n");
}

struct BadCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::string text;
  // 0 means that the text as a whole is refused and no line can be named.
  size_t line;
  // Needs to be only a part of the reported reason.
  std::string reason;
};

class SdpParseRejects : public testing::TestWithParam<BadCase> {};

TEST_P(SdpParseRejects, NamesTheLineAndTheReason) {
  const auto& c = GetParam();
  const auto d = parse(c.text);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().line, c.line);
  EXPECT_NE(d.error().reason.find(c.reason), std::string::npos) << d.error().reason;
  if (c.line > 0) {
    // rfind with position 0 can match only at the start, so this checks that the diagnostic begins
    // with the line number.
    EXPECT_EQ(d.error().diagnostic().rfind("line " + std::to_string(c.line) + " (", 0), 0u)
        << d.error().diagnostic();
  }
}

// The control_bytes text is built with an explicit length of 7: five bytes for the version line
// and two control bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdpParseRejects,
    testing::Values(
        BadCase{"empty", "", 0, "no SDP"}, BadCase{"blank", "\r\n \r\n", 0, "no SDP"},
        BadCase{"prose", "hello world", 1, "not a <type>=<value>"},
        BadCase{"json", "{\"sdp\":1}", 1, "not a <type>=<value>"},
        BadCase{"no_version", "o=- 1 1 IN IP4 0.0.0.0\r\n", 1, "begin with v="},
        BadCase{"version_1", "v=1\r\n", 1, "version 0"},
        BadCase{"upper_type", "v=0\r\nX=1\r\n", 2, "not a <type>=<value>"},
        BadCase{"second_version", "v=0\r\ns=-\r\nv=0\r\n", 3, "second v="},
        BadCase{"short_media", "v=0\r\nm=video 9\r\n", 2, "media, port and protocol"},
        BadCase{"bad_port", "v=0\r\nm=video 70000 RTP/AVP 96\r\n", 2, "port"},
        BadCase{"signed_port", "v=0\r\nm=video -9 RTP/AVP 96\r\n", 2, "port"},
        BadCase{"nameless_attribute", "v=0\r\na=:x\r\n", 2, "without a name"},
        BadCase{"origin_in_media", "v=0\r\nm=audio 9 RTP/AVP 0\r\no=x\r\n", 3, "o= inside"},
        BadCase{"control_bytes", std::string("v=0\r\n\x01\x02", 7), 2, "not a <type>=<value>"}),
    [](const auto& info) { return info.param.name; });

TEST(SdpParse, DiagnosticShowsTheLineSafely) {
  const auto d = parse(std::string("v=0\r\nbad\x1b[31m line\r\n"));
  ASSERT_FALSE(d);
  // The escape byte is shown as "?", so a terminal prints the rest of the colour sequence as plain
  // text.
  EXPECT_EQ(d.error().diagnostic(), "line 2 (bad?[31m line): not a <type>=<value> line");
}

TEST(SdpParse, AcceptsPortCountAndMediaWithoutFormats) {
  const auto d = parse("v=0\r\nm=video 9/2 RTP/AVP\r\n");
  ASSERT_TRUE(d) << d.error().diagnostic();
  // The count after the slash is accepted, but port holds only the 9.
  EXPECT_EQ(d->media[0].port, 9);
  EXPECT_TRUE(d->media[0].formats.empty());
}

}  // namespace
}  // namespace sorvan::rtc::sdp
