/*
 * Turns an SDP offer into a receive-only ICE-lite answer, then plays the answering end of that
 * connection without touching a socket. Incoming datagrams are sorted by their first byte into
 * STUN, DTLS or SRTP, and replies wait in a queue, with their addresses, until the caller polls
 * them out. A nominated check, or a DTLS datagram that comes before one, sets the peer address.
 * The finished handshake then yields the keys for two SRTP sessions, one per direction; until they
 * exist, media is dropped and RTCP cannot be sent. The caller supplies the time and has to run the
 * timeouts.
 */
#include "rtc/peer/tiny_answerer.h"

#include <fmt/format.h>

#include "rtc/rtcp/parser.h"
#include "rtc/rtcp/writer.h"
#include "rtc/sdp/codec.h"
#include "rtc/sdp/fingerprint.h"
#include "rtc/sdp/session_description.h"
#include "rtc/stun/message.h"

namespace sorvan::rtc::testing {
namespace {

struct Rtpmap {
  std::string payload_type;
  std::string encoding;  // "H264/90000"
  std::string fmtp;
};

// Joins rtpmap and fmtp attributes by payload type, keeping the rtpmap order. Two passes let an
// fmtp come before its rtpmap. "96 H264/90000" splits at the first space into "96" and
// "H264/90000"; a line without a space is skipped, and a later fmtp for the same type replaces an
// earlier one.
std::vector<Rtpmap> rtpmaps(const sdp::MediaSection& m) {
  std::vector<Rtpmap> out;
  for (const auto* a : m.all("rtpmap")) {
    const std::string_view v = a->text();
    const size_t space = v.find(' ');
    if (space == std::string_view::npos) continue;
    out.push_back({std::string(v.substr(0, space)), std::string(v.substr(space + 1)), {}});
  }
  for (const auto* a : m.all("fmtp")) {
    const std::string_view v = a->text();
    const size_t space = v.find(' ');
    if (space == std::string_view::npos) continue;
    for (Rtpmap& r : out) {
      if (r.payload_type == v.substr(0, space)) r.fmtp = std::string(v.substr(space + 1));
    }
  }
  return out;
}

}  // namespace

std::expected<TinyAnswerer, std::string> TinyAnswerer::create(std::string_view offer_text,
                                                              SocketAddress own, Options options) {
  auto offer = sdp::parse(offer_text);
  if (!offer) return std::unexpected(offer.error().diagnostic());
  // The call to front() below needs at least one section.
  if (offer->media.empty()) return std::unexpected("the offer has no section");
  auto certificate = dtls::Certificate::generate();
  if (!certificate) return std::unexpected(certificate.error());

  TinyAnswerer a;
  a.own_ = own;
  a.certificate_ = std::make_shared<dtls::Certificate>(std::move(*certificate));
  const auto& first = offer->media.front();
  // ICE and DTLS attributes are read from the first section only, because the answer bundles all
  // sections onto one transport.
  a.remote_ufrag_ = std::string(first.value_of("ice-ufrag").value_or(""));
  const auto offered_fingerprint =
      sdp::parse_fingerprint(first.value_of("fingerprint").value_or(""));
  if (!offered_fingerprint) return std::unexpected(offered_fingerprint.error());

  sdp::Fingerprint ours{"sha-256", a.certificate_->fingerprint()};
  // Inverting one byte guarantees a mismatch with the real certificate while the attribute stays
  // well formed, so a peer that compares the two has to notice.
  if (options.announce_wrong_fingerprint) ours.bytes[0] ^= 0xFF;

  std::string bundle = "a=group:BUNDLE";
  // Appended piece by piece: `" " + std::string(...)` trips g++ 12's -Wrestrict false positive
  // inside libstdc++ at -O3.
  for (const auto& m : offer->media) {
    // Mids 0 and 1 give "a=group:BUNDLE 0 1".
    bundle += ' ';
    bundle += m.value_of("mid").value_or("");
  }
  std::string text = fmt::format(
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-lite\r\n{}\r\n", bundle);
  for (const auto& m : offer->media) {
    const auto maps = rtpmaps(m);
    std::vector<std::string> lines;
    std::string formats;
    // Buffers the attribute lines, because the m= line that must precede them needs the full
    // format list first. Feedback types are found by substring, so "transport-cc" alone yields one
    // rtcp-fb line and an empty string none.
    const auto keep = [&](const Rtpmap& r, std::string_view feedback) {
      formats += " " + r.payload_type;
      lines.push_back(fmt::format("a=rtpmap:{} {}", r.payload_type, r.encoding));
      for (std::string_view fb : {"nack", "nack pli", "ccm fir", "transport-cc"}) {
        if (feedback.find(fb) != std::string_view::npos) {
          lines.push_back(fmt::format("a=rtcp-fb:{} {}", r.payload_type, fb));
        }
      }
      if (!r.fmtp.empty()) lines.push_back(fmt::format("a=fmtp:{} {}", r.payload_type, r.fmtp));
    };
    if (m.media == "video") {
      size_t seen = 0;
      for (const Rtpmap& r : maps) {
        // The short circuit advances seen only on H.264 entries. With VP8, H264, H264 and a choice
        // of 1, the second H264 is kept; a choice past the last one keeps no video format.
        if (!r.encoding.starts_with("H264/") || seen++ != options.h264_choice) continue;
        keep(r, "nack|nack pli|ccm fir|transport-cc");
        for (const Rtpmap& rtx : maps) {
          // A retransmission entry names its primary in fmtp: "apt=96" belongs to payload type 96.
          // The whole fmtp must match.
          if (rtx.fmtp == "apt=" + r.payload_type && !options.drop_rtx) keep(rtx, "");
        }
      }
    } else {
      for (const Rtpmap& r : maps) {
        if (r.encoding.starts_with("opus/")) keep(r, "transport-cc");
      }
    }
    const bool rejected = options.reject_video && m.media == "video";
    // Port 0 is how SDP rejects a section; 9 is a placeholder, since the usable address is in the
    // candidate line.
    text += fmt::format("m={} {} UDP/TLS/RTP/SAVPF{}\r\nc=IN IP4 127.0.0.1\r\n", m.media,
                        rejected ? 0 : 9, formats);
    text += fmt::format("a=ice-ufrag:{}\r\na=ice-pwd:{}\r\n", a.ufrag_, a.pwd_);
    text += fmt::format("a=fingerprint:{}\r\n", sdp::write_fingerprint(ours));
    text += fmt::format("a=setup:{}\r\n",
                        options.setup == sdp::SetupRole::active ? "active" : "passive");
    text += fmt::format("a=mid:{}\r\n", m.value_of("mid").value_or(""));
    for (const auto* e : m.all("extmap")) {
      if (options.keep_abs_send_time || e->text().find("abs-send-time") == std::string_view::npos) {
        // The offered line is echoed whole, so the extension keeps the id the offerer gave it.
        text += fmt::format("a=extmap:{}\r\n", e->text());
      }
    }
    text += "a=recvonly\r\na=rtcp-mux\r\n";
    for (const auto& l : lines) text += l + "\r\n";
    text +=
        fmt::format("a=candidate:1 1 udp 2130706431 {} {} typ host\r\n", own.ip_string(), own.port);
    text += "a=end-of-candidates\r\n";
  }
  a.answer_ = std::move(text);

  // The DTLS role has to agree with the a=setup line written above: active means we send the
  // ClientHello.
  const dtls::Role role =
      options.setup == sdp::SetupRole::active ? dtls::Role::client : dtls::Role::server;
  dtls::TransportConfig config;
  config.profiles = options.profiles;
  auto transport =
      dtls::Transport::create(*a.certificate_, role, offered_fingerprint->bytes, config);
  if (!transport) return std::unexpected(transport.error());
  a.dtls_ = std::move(*transport);
  // A server can start before any peer is known. A client would have nowhere to send its first
  // flight, so it waits for the nominated check in receive().
  if (role == dtls::Role::server) a.dtls_->start(base::Instant{});
  return a;
}

std::optional<dtls::SrtpProfile> TinyAnswerer::profile() const {
  if (!dtls_ || !dtls_->keying_material()) return std::nullopt;
  return dtls_->keying_material()->profile;
}

void TinyAnswerer::drain_dtls() {
  // The transport is emptied even while no peer is known; those datagrams are dropped for want of
  // a destination.
  while (auto d = dtls_->poll_datagram()) {
    if (peer_) out_queue_.push_back(Datagram{own_, *peer_, std::move(*d)});
  }
  // Testing in_ makes this happen once, so later drains leave the running sessions alone. Both
  // sessions are installed together or not at all. The remote keys open what the peer sends, the
  // local keys protect what we send.
  if (!in_ && dtls_->is_connected() && dtls_->keying_material()) {
    const auto& keys = *dtls_->keying_material();
    auto in = srtp::Session::create(keys.profile, keys.remote, srtp::Direction::inbound);
    auto out = srtp::Session::create(keys.profile, keys.local, srtp::Direction::outbound);
    if (in && out) {
      in_.emplace(std::move(*in));
      out_.emplace(std::move(*out));
    }
  }
}

void TinyAnswerer::receive(base::Instant now, const SocketAddress& source,
                           std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const uint8_t first = bytes[0];
  // One port carries all protocols, told apart by the first byte: 0 to 3 is STUN, 20 to 63 DTLS,
  // 128 to 191 RTP or RTCP. Other values are ignored.
  if (first <= 3) {
    auto message = stun::parse(bytes);
    if (!message || message->type != stun::kBindingRequest || !answer_checks) return;
    // A check is keyed with the receiver's password and its username puts the receiver's fragment
    // first: "tiny:" and then the offerer's. A mismatch in either gets no response.
    if (!stun::verify_integrity(bytes, pwd_)) return;
    const auto* user = message->find(stun::kUsername);
    if (!user ||
        std::string(user->value.begin(), user->value.end()) != ufrag_ + ":" + remote_ufrag_) {
      return;
    }
    stun::Message response;
    response.type = stun::kBindingSuccess;
    response.transaction_id = message->transaction_id;
    response.add(stun::kXorMappedAddress,
                 stun::encode_xor_mapped_address(source, message->transaction_id));
    out_queue_.push_back(Datagram{own_, source, stun::serialize(response, pwd_)});
    ++checks_answered;
    // A lite agent takes the nominated pair; the DTLS client starts on it.
    if (message->find(stun::kUseCandidate)) {
      // Set before the drain, which would otherwise discard the client's first flight.
      peer_ = source;
      dtls_->start(now);
      drain_dtls();
    }
  } else if (first >= 20 && first <= 63) {
    // DTLS may arrive before a nomination; its source then serves as the peer, but never replaces
    // one already set.
    if (!peer_) peer_ = source;
    dtls_->handle_datagram(now, bytes);
    drain_dtls();
  } else if (first >= 128 && first <= 191 && in_) {
    // RTP keeps its marker bit and payload type in this byte: 200 is RTCP, while 96, or 224 with
    // the marker set, is RTP.
    const bool is_rtcp = bytes.size() > 1 && bytes[1] >= 192 && bytes[1] <= 223;
    if (is_rtcp) {
      auto plain = in_->unprotect_rtcp(bytes);
      if (!plain) {
        ++undecryptable;
        return;
      }
      // Data that decrypts but does not parse is dropped without counting as undecryptable.
      if (auto compound = rtcp::parse_compound(*plain)) {
        for (auto& p : compound->packets) rtcp.push_back(std::move(p));
      }
    } else {
      auto plain = in_->unprotect_rtp(bytes);
      if (!plain) {
        ++undecryptable;
        return;
      }
      if (auto packet = rtp::parse(*plain)) rtp.push_back(std::move(*packet));
    }
  }
}

void TinyAnswerer::handle_timeout(base::Instant now) {
  dtls_->handle_timeout(now);
  // An expired timer can produce retransmissions, which have to reach the queue.
  drain_dtls();
}

std::optional<TinyAnswerer::Datagram> TinyAnswerer::poll() {
  if (out_queue_.empty()) return std::nullopt;
  Datagram d = std::move(out_queue_.front());
  out_queue_.pop_front();
  return d;
}

std::optional<base::Instant> TinyAnswerer::next_timeout() const {
  return dtls_ ? dtls_->next_timeout() : std::nullopt;
}

bool TinyAnswerer::send_rtcp(const std::vector<rtcp::Packet>& packets) {
  if (!out_ || !peer_) return false;
  std::vector<uint8_t> compound;
  // All packets go into one buffer, so they are protected and sent as a single datagram.
  for (const auto& p : packets) rtcp::write(p, compound);
  auto protected_rtcp = out_->protect_rtcp(compound);
  if (!protected_rtcp) return false;
  out_queue_.push_back(Datagram{own_, *peer_, std::move(*protected_rtcp)});
  return true;
}

}  // namespace sorvan::rtc::testing
