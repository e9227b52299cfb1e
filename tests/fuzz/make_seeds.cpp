// Writes the binary part of the seed corpus (corpus/<target>/): packets made by the stack's own
// writers and by a real DTLS handshake, laid out as each target reads its input. Run it again
// when a target's input layout changes: make_seeds <corpus folder>.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_offer.h"
#include "rtc/dtls/transport.h"
#include "rtc/rtcp/writer.h"
#include "rtc/rtp/h264_packetizer.h"
#include "rtc/rtp/header_extensions.h"
#include "rtc/rtp/packet.h"
#include "rtc/sdp/answer.h"
#include "rtc/stun/message.h"

namespace stun = sorvan::rtc::stun;
namespace rtp = sorvan::rtc::rtp;
namespace rtcp = sorvan::rtc::rtcp;
namespace dtls = sorvan::rtc::dtls;
using sorvan::rtc::SocketAddress;
using Bytes = std::vector<uint8_t>;

namespace {

// main sets this before it calls the seed functions; while it is empty, save would write below the
// current directory.
std::filesystem::path corpus;

// A seed of the same name is overwritten, but one that was renamed or dropped here stays in the
// folder until it is deleted by hand.
void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const auto folder = corpus / target;
  std::filesystem::create_directories(folder);
  // The temporary stream is flushed and closed at the end of the statement. Binary mode keeps 0x0A
  // bytes from being translated on platforms that do so.
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// The two arguments must be different vectors: insert may not take its range from the vector it
// grows.
void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}
// Writes what Input::piece reads: a 2-byte big-endian length, then the bytes. 300 bytes get the
// prefix 01 2C. The length wraps above 65535, so a piece must not be longer than that.
void append_piece(Bytes& out, const Bytes& piece) {
  out.push_back(static_cast<uint8_t>(piece.size() >> 8));
  out.push_back(static_cast<uint8_t>(piece.size()));
  append(out, piece);
}

// One fixed ID for the STUN seeds keeps their bytes the same from run to run where nothing else
// changes.
const stun::TransactionId kId{0xB7, 0x0E, 0x1F, 0x90, 0x3C, 0x55,
                              0x02, 0x6A, 0xD4, 0x81, 0x17, 0xEE};

// Chromium answering the session's offer: H.264 constrained baseline and opus, mDNS host
// candidate, trickle, setup active.
constexpr std::string_view kChromiumAnswer =
    "v=0\r\n"
    "o=- 6869428516426352135 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 100 101\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=candidate:2503954581 1 udp 2113937151 3c1b3b5e-0f8a-4d6e-9f2a-1b2c3d4e5f60.local 54321 "
    "typ host generation 0 network-cost 999\r\n"
    "a=ice-ufrag:Xb7u\r\n"
    "a=ice-pwd:q9b7Jk2mVh0r1s3t5u7w9yZa\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "6B:8B:36:0A:2E:7F:41:C2:9D:10:55:AE:3F:60:B1:08:CC:42:7E:93:15:D0:6A:F4:21:8C:5B:E7:90:3D:"
    "4A:12\r\n"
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
    "a=rtpmap:100 H264/90000\r\n"
    "a=rtcp-fb:100 goog-remb\r\n"
    "a=rtcp-fb:100 transport-cc\r\n"
    "a=rtcp-fb:100 ccm fir\r\n"
    "a=rtcp-fb:100 nack\r\n"
    "a=rtcp-fb:100 nack pli\r\n"
    "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=4d001f\r\n"
    "a=rtpmap:101 rtx/90000\r\n"
    "a=fmtp:101 apt=100\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Xb7u\r\n"
    "a=ice-pwd:q9b7Jk2mVh0r1s3t5u7w9yZa\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "6B:8B:36:0A:2E:7F:41:C2:9D:10:55:AE:3F:60:B1:08:CC:42:7E:93:15:D0:6A:F4:21:8C:5B:E7:90:3D:"
    "4A:12\r\n"
    "a=setup:active\r\n"
    "a=mid:1\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=extmap:2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtcp-fb:111 transport-cc\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n";

// A WHIP server (ice-lite SFU) answering with session-level credentials and its own candidates.
constexpr std::string_view kLiteServerAnswer =
    "v=0\n"
    "o=- 1735646400 1735646400 IN IP4 0.0.0.0\n"
    "s=-\n"
    "t=0 0\n"
    "a=ice-lite\n"
    "a=ice-ufrag:sfu1\n"
    "a=ice-pwd:d0c1e2f3a4b5c6d7e8f90a1b\n"
    "a=fingerprint:sha-256 "
    "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:"
    "CD:EF\n"
    "a=setup:passive\n"
    "a=group:BUNDLE 0 1\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102 103\n"
    "c=IN IP4 0.0.0.0\n"
    "a=mid:0\n"
    "a=recvonly\n"
    "a=rtcp-mux\n"
    "a=rtpmap:102 H264/90000\n"
    "a=fmtp:102 packetization-mode=1;profile-level-id=640c1f\n"
    "a=rtcp-fb:102 nack\n"
    "a=rtcp-fb:102 nack pli\n"
    "a=rtpmap:103 rtx/90000\n"
    "a=fmtp:103 apt=102\n"
    "a=candidate:1 1 UDP 2130706431 127.0.0.1 40000 typ host\n"
    "a=candidate:2 1 udp 1694498815 203.0.113.7 40000 typ srflx raddr 127.0.0.1 rport 40000\n"
    "a=end-of-candidates\n"
    "m=audio 0 UDP/TLS/RTP/SAVPF 111\n"
    "c=IN IP4 0.0.0.0\n"
    "a=mid:1\n"
    "a=inactive\n";

Bytes binding_request(bool use_candidate) {
  stun::Message m;
  m.type = stun::kBindingRequest;
  m.transaction_id = kId;
  m.add(stun::kUsername, text_bytes("Xb7u:f7Qa"));
  m.add(stun::kPriority, stun::encode_u32(1845501695));
  m.add(stun::kIceControlling, stun::encode_u64(0x1122334455667788ull));
  // USE-CANDIDATE is a flag: its presence counts and its value is empty.
  if (use_candidate) m.add(stun::kUseCandidate, {});
  // The password is the key of the message integrity and equals ice_pwd in session_offer().
  return stun::serialize(m, "Zb3k9LmN0pQrStUvWxYz12");
}

Bytes binding_success(const SocketAddress& mapped, bool with_integrity) {
  stun::Message m;
  m.type = stun::kBindingSuccess;
  m.transaction_id = kId;
  // An IPv6 address is XORed with the transaction ID as well as the magic cookie, so the ID given
  // here must be the one in the header, or a reader gets a different address.
  m.add(stun::kXorMappedAddress, stun::encode_xor_mapped_address(mapped, kId));
  if (!with_integrity) {
    // As a public STUN server answers: the plain address too, and its name.
    m.add(stun::kMappedAddress, stun::encode_mapped_address(mapped));
    m.add(stun::kSoftware, text_bytes("Coturn-4.6.1 'Gorst'"));
  }
  // Without a key the message carries no integrity attribute, since a public server shares no
  // password with the client.
  return stun::serialize(m, with_integrity
                                ? std::optional<std::string_view>("q9b7Jk2mVh0r1s3t5u7w9yZa")
                                : std::nullopt);
}

Bytes binding_error(uint16_t code, std::string reason) {
  stun::Message m;
  m.type = stun::kBindingError;
  m.transaction_id = kId;
  // STUN carries the code as hundreds and remainder: 487 is sent as class 4 and number 87.
  m.add(stun::kErrorCode, stun::encode_error_code({code, std::move(reason)}));
  return stun::serialize(m, "Zb3k9LmN0pQrStUvWxYz12");
}

void stun_seeds() {
  SocketAddress v6;
  v6.is_v6 = true;
  v6.ip = {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78,
           0,    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  v6.port = 32853;
  save("stun_message", "binding_request", binding_request(false));
  save("stun_message", "binding_request_use_candidate", binding_request(true));
  save("stun_message", "binding_success_v4",
       binding_success(SocketAddress::v4(192, 0, 2, 1, 32853), true));
  save("stun_message", "binding_success_v6", binding_success(v6, true));
  save("stun_message", "binding_error_487", binding_error(487, "Role Conflict"));
  stun::Message bare;
  bare.type = stun::kBindingRequest;
  bare.transaction_id = kId;
  // With no attributes, no key and the fingerprint omitted, just the 20-byte STUN header is left.
  save("stun_message", "bare_request",
       stun::serialize(bare, std::nullopt, stun::Fingerprint::omit));
  save("whip_stun", "server_answer",
       binding_success(SocketAddress::v4(203, 0, 113, 7, 61000), false));
  // This target also takes plain text: a server name with its port rather than a packet.
  save("whip_stun", "server_name", text_bytes("stun.l.example.org:19302"));
}

// Seeds built on this differ in payload and marker unless the caller changes more. The SSRC and
// the mid are those of the video section in session_offer().
rtp::Packet video_packet(const std::vector<uint8_t>& payload, bool marker) {
  rtp::Packet p;
  p.marker = marker;
  p.payload_type = 96;
  p.sequence_number = 27011;
  // Above 2147483647, so the value would turn negative in a signed 32-bit integer.
  p.timestamp = 3'000'000'000u;
  p.ssrc = 0x1234'5678;
  rtp::set_mid(p, rtp::kDefaultExtensionIds, "0");
  rtp::set_transport_sequence(p, rtp::kDefaultExtensionIds, 4242);
  // The extension holds seconds as 6 integer and 18 fraction bits and so wraps every 64 s; 12.345
  // s fits without a wrap.
  rtp::set_abs_send_time(p, rtp::kDefaultExtensionIds, std::chrono::milliseconds(12345));
  p.payload = payload;
  return p;
}

// One IDR picture in the order an encoder writes it, with both 4-byte and 3-byte start codes, so
// that a splitter meets each form.
Bytes annex_b_access_unit() {
  Bytes au{0, 0, 0, 1, 0x09, 0x10};                                          // delimiter
  append(au, {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xDA, 0x01, 0xE0, 0x08});  // SPS
  append(au, {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80});                          // PPS
  append(au, {0, 0, 1, 0x06, 0x05, 0x01, 0xAA, 0x80});                       // SEI
  au.insert(au.end(), {0, 0, 1, 0x65});                                      // IDR slice
  // Setting bit 2 keeps each byte at 4 or more, so neither a start code nor a trailing zero can
  // appear inside the slice. At i = 219 the sum is 1536, whose low byte is 0, and 4 is stored.
  for (int i = 0; i < 3000; ++i) au.push_back(static_cast<uint8_t>(i * 7 + 3) | 0x04);
  return au;
}

void rtp_seeds() {
  // The delimiter is not sent. The small units share the first payload, and the 3001-byte slice
  // must be fragmented: an FU-A payload of 1200 has room for 1198 bytes after its two header
  // bytes, so at least three fragments are needed.
  const auto payloads = rtp::packetize_h264(annex_b_access_unit(), 1200);
  save("rtp_packet", "video_stap_a", rtp::serialize(video_packet(payloads.at(0).bytes, false)));
  // Index 2 is the slice's second fragment, with neither the start nor the end bit set. If the
  // packetizer ever gives fewer payloads, at() throws instead of reading past the end.
  save("rtp_packet", "video_fu_a", rtp::serialize(video_packet(payloads.at(2).bytes, false)));
  rtp::Packet padded = video_packet({0x41, 0x9A, 0x00}, true);
  padded.padding = 200;  // probing padding as bandwidth estimation sends it
  save("rtp_packet", "padded", rtp::serialize(padded));
  rtp::Packet two_byte = video_packet({0x01}, true);
  // The one-byte extension form reserves ID 15 and holds at most 16 bytes per value, so this
  // 20-byte value needs the two-byte form.
  two_byte.set_extension(15, std::vector<uint8_t>(20, 0x33));
  two_byte.csrcs = {1, 2};
  save("rtp_packet", "two_byte_extensions", rtp::serialize(two_byte));
  rtp::Packet opus;
  opus.payload_type = 111;
  opus.sequence_number = 1;
  // 960 ticks of the 48 kHz Opus clock are 20 ms.
  opus.timestamp = 960;
  opus.ssrc = 0x0BAD'CAFE;
  opus.payload = {0xFC, 0xFF, 0xFE};
  save("rtp_packet", "opus", rtp::serialize(opus));

  // The target reads two big-endian bytes, takes them modulo 1500 as the payload budget and uses
  // the rest as the stream. 0x04B0 stays 1200.
  Bytes budget_and_stream{0x04, 0xB0};  // 1200
  append(budget_and_stream, annex_b_access_unit());
  save("h264_packetizer", "idr_access_unit", budget_and_stream);
  // A budget of 16 bytes is less than the 18-byte slice that follows, which therefore goes out as
  // fragments. The second unit, type 12, is filler and must not be sent at all.
  Bytes small_budget{0x00, 0x10};
  append(small_budget,
         {0,    0,    0,    1,    0x41, 0x9A, 0x20, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0,    0,    0,    1,    0x0C, 0xFF});
  save("h264_packetizer", "p_slice_small_budget", small_budget);

  // SRTP: the profile byte, then the packet.
  for (uint8_t profile : {0, 1}) {
    // The braces make a vector of one element holding the profile, whereas parentheses would take
    // it as a size.
    Bytes in{profile};
    append(in, rtp::serialize(video_packet(payloads.at(0).bytes, false)));
    save("srtp_session", "rtp_profile_" + std::to_string(profile), in);
  }
}

void rtcp_seeds() {
  // The lower half of ntp_time is a binary fraction, here half a second. The RTP timestamp is
  // 90000 ticks, one second of the video clock, after that of video_packet.
  rtcp::SenderReport sr{.ssrc = 0x1234'5678,
                        .ntp_time = 0xEB4D'2A4F'8000'0000ull,
                        .rtp_timestamp = 3'000'090'000u,
                        .packet_count = 1200,
                        .octet_count = 1'300'000,
                        .reports = {}};
  save("rtcp_compound", "sr_sdes", rtcp::write_sender_report_compound(sr, "sorvan-cname"));

  // What Chromium sends back: RR with a report block and REMB; transport-wide feedback; NACK;
  // PLI; FIR.
  Bytes rr_remb;
  // last_sr is the middle 32 bits of the sender report's ntp_time above: 0xEB4D'2A4F'8000'0000
  // gives 0x2A4F'8000. The delay counts 1/65536 s, so 6554 is about 0.1 s. The highest sequence is
  // one wrap plus 0x6A2C, that is 27180.
  rtcp::ReceiverReport rr{.ssrc = 1,
                          .reports = {{.ssrc = 0x1234'5678,
                                       .fraction_lost = 3,
                                       .cumulative_lost = 17,
                                       .extended_highest_sequence = 0x0001'6A2C,
                                       .jitter = 310,
                                       .last_sr = 0x2A4F'8000,
                                       .delay_since_last_sr = 6554}}};
  // Each write adds to the end of the buffer, and a compound packet has to begin with a sender or
  // receiver report, so the report goes first here and in the seeds below.
  rtcp::write(rr, rr_remb);
  // REMB stores the rate as an 18-bit mantissa and an exponent. 2500000 is 156250 × 16, so it is
  // carried without rounding.
  rtcp::write(rtcp::Remb{.sender_ssrc = 1, .bitrate_bps = 2'500'000, .ssrcs = {0x1234'5678}},
              rr_remb);
  save("rtcp_compound", "rr_remb", rr_remb);

  // The base is the transport sequence number that video_packet carries.
  rtcp::TransportFeedback twcc{.sender_ssrc = 1,
                               .media_ssrc = 0x1234'5678,
                               .base_sequence = 4242,
                               .reference_time = 1234567,
                               .feedback_count = 9,
                               .packets = {}};
  for (int i = 0; i < 30; ++i) {
    // Marks i = 3, 10, 17 and 24 as lost, that is sequence numbers 4245, 4252, 4259 and 4266, so
    // the feedback mixes runs of received packets with single gaps.
    const bool received = i % 7 != 3;
    twcc.packets.push_back({.sequence = static_cast<uint16_t>(4242 + i),
                            .received = received,
                            .delta_us = received ? (i == 10 ? 90'000 : (i % 3) * 250) : 0});
  }
  Bytes feedback;
  rtcp::write(rr, feedback);
  rtcp::write(twcc, feedback);
  save("rtcp_compound", "rr_transport_feedback", feedback);

  Bytes nack_pli;
  rtcp::write(rr, nack_pli);
  // One NACK entry names a packet and, by a 16-bit mask, the 16 after it. 100 covers 101 and 103,
  // but 117 lies just beyond its reach and 300 far beyond, so three entries are needed.
  rtcp::write(rtcp::Nack{.sender_ssrc = 1,
                         .media_ssrc = 0x1234'5678,
                         .sequence_numbers = {100, 101, 103, 117, 300}},
              nack_pli);
  rtcp::write(rtcp::Pli{.sender_ssrc = 1, .media_ssrc = 0x1234'5678}, nack_pli);
  // FIR names its target in the entry, and the media SSRC of the header is unused and 0.
  rtcp::write(rtcp::Fir{.sender_ssrc = 1, .media_ssrc = 0, .entries = {{0x1234'5678, 4}}},
              nack_pli);
  save("rtcp_compound", "rr_nack_pli_fir", nack_pli);

  Bytes bye;
  rtcp::write(rr, bye);
  rtcp::write(rtcp::Bye{.ssrcs = {1}, .reason = "page closed"}, bye);
  save("rtcp_compound", "rr_bye", bye);

  for (uint8_t profile : {0, 1}) {
    // Same layout as the RTP seeds of this target: the profile byte, then the plain packet.
    Bytes in{profile};
    append(in, rtcp::write_sender_report_compound(sr, "sorvan-cname"));
    save("srtp_session", "rtcp_profile_" + std::to_string(profile), in);
  }
}

// A real handshake between two of our transports, recorded flight by flight: the server's
// seeds are the client's datagrams and the other way round.
void dtls_seeds() {
  auto a = dtls::Certificate::generate();
  auto b = dtls::Certificate::generate();
  // Each end is given the fingerprint of the other's certificate, so both certificates must exist
  // before either transport; with any other fingerprint the handshake could not complete.
  auto client = dtls::Transport::create(*a, dtls::Role::client, b->fingerprint());
  auto server = dtls::Transport::create(*b, dtls::Role::server, a->fingerprint());
  const auto now = sorvan::base::Instant{} + std::chrono::hours(1);
  // The first byte is the target's mode: bit 0 picks the role under test, 0 for server and 1 for
  // client. Bit 1 stays clear, as it would choose the path that begins after a handshake.
  Bytes to_server{0};
  Bytes to_client{1};
  (*client)->start(now);
  // Ends once neither side has anything to send; the count only bounds the loop. The clock stands
  // still throughout, so no retransmission timer comes due.
  for (int round = 0; round < 10; ++round) {
    bool moved = false;
    while (auto d = (*client)->poll_datagram()) {
      append_piece(to_server, *d);
      // The target reads one byte after each datagram and moves its clock on by 40 ms times that
      // value. 0 keeps the time still, as in this handshake.
      to_server.push_back(0);
      (*server)->handle_datagram(now, *d);
      moved = true;
    }
    while (auto d = (*server)->poll_datagram()) {
      append_piece(to_client, *d);
      to_client.push_back(0);
      (*client)->handle_datagram(now, *d);
      moved = true;
    }
    if (!moved) break;
  }
  save("dtls_transport", "client_flights", to_server);
  save("dtls_transport", "server_flights", to_client);
}

// The ICE target's input: a set-up byte, then operations (0 = a raw datagram, 1 = a signed
// request, 2 = an answer to one of the agent's checks, 3 = time passing), each with the source.
void ice_seeds() {
  Bytes ops{0x00};
  // A nominating request from the peer: username, priority and USE-CANDIDATE.
  append(ops, {0x05, 0x00});
  // The target takes exactly 12 bytes here as the transaction ID.
  append(ops, Bytes(kId.begin(), kId.end()));
  // Two attributes follow, each as pick, length and value. Pick 1 is the priority, whose bytes 6E
  // 00 1E FF are 1845501695, and pick 2 is USE-CANDIDATE with length 0. The username is not among
  // them: the target adds it because op 5 has bit 2 set.
  append(ops, {0x02, 0x01, 4, 0x6E, 0x00, 0x1E, 0xFF, 0x02, 0});
  append(ops, {0x03, 0x00, 0x00, 0x32});  // 50 ms
  // The last two bytes are the index of the check and an attribute count of 0. They are read only
  // if the agent has sent a check by now. Otherwise the target would take them as a raw-datagram
  // operation, whose length 0x0300 would swallow the rest of the seed.
  append(ops, {0x02, 0x00, 0x00, 0x00});  // success for the first check
  append(ops, {0x03, 0x00, 0x13, 0x88});  // 5 s: the nominating check
  // Index 1 is the second check recorded; the target takes it modulo the number of checks, so with
  // a single one it would answer the first again.
  append(ops, {0x02, 0x00, 0x01, 0x00});
  save("ice_agent", "nominated_pair", ops);
  // Set-up 0, then op 4: modulo 4 that is a raw datagram, and its piece follows the source byte.
  Bytes raw{0x00, 0x04, 0x00};
  append_piece(raw, binding_request(true));
  // Lets 256 ms pass (0x0100), so that the agent's timers run after the request.
  append(raw, {0x03, 0x00, 0x01, 0x00});
  save("ice_agent", "raw_request", raw);
}

// The WHIP target: the URL choice byte, then per request: status choice, Location flag and
// piece, body piece.
void whip_answer_seeds() {
  Bytes created{0x01, 0x00, 0x01};
  append_piece(created, text_bytes("/obs/room/whip/resource/6d2f7c"));
  append_piece(created, text_bytes(kChromiumAnswer));
  // The body's length is left out, since a piece read past the end of the input is empty.
  append(created, {0x00, 0x00});  // the DELETE's answer: 201, no Location, empty body
  save("whip_answer", "created", created);
  Bytes redirected{0x01, 0x02, 0x01};
  append_piece(redirected, text_bytes("https://edge-2.live.example/obs/room/whip"));
  // This body is followed by another request, so its zero length has to be written out.
  append_piece(redirected, {});
  append(redirected, {0x00, 0x01});
  // A relative Location with a tab and a space at its end, unlike the absolute one before it.
  append_piece(redirected, text_bytes("resource/77\t "));
  append_piece(redirected, text_bytes(kLiteServerAnswer));
  append(redirected, {0x01, 0x00});
  save("whip_answer", "redirected_then_created", redirected);
  // With a Location flag of 0 there is no Location piece, and the next piece is already the body.
  Bytes refused{0x00, 0x05, 0x00};
  append_piece(refused, text_bytes("{\"error\":\"room is full\"}"));
  save("whip_answer", "not_found", refused);
}

void sdp_seeds() {
  // The same offer the answer targets use, so the check below tells how the negotiation there
  // takes these answers.
  const auto& offer = sorvan::fuzz::session_offer();
  save("sdp", "session_offer", text_bytes(offer.text));
  save("sdp", "chromium_answer", text_bytes(kChromiumAnswer));
  save("sdp_answer", "chromium_answer", text_bytes(kChromiumAnswer));
  save("sdp_answer", "lite_server_answer", text_bytes(kLiteServerAnswer));
  // A seed the negotiation refuses would leave most of it unexplored.
  for (const auto answer : {kChromiumAnswer, kLiteServerAnswer}) {
    // A refusal is only reported: the seeds are already saved by then, and the exit code stays 0.
    const auto accepted = sorvan::rtc::sdp::accept_answer(offer, answer);
    if (!accepted)
      std::fprintf(stderr, "seed answer refused: %s\n", accepted.error().diagnostic().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  corpus = argv[1];
  stun_seeds();
  rtp_seeds();
  rtcp_seeds();
  dtls_seeds();
  ice_seeds();
  whip_answer_seeds();
  sdp_seeds();
  return 0;
}
