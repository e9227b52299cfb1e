#pragma once

#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "rtc/dtls/certificate.h"
#include "rtc/dtls/transport.h"
#include "rtc/rtcp/packets.h"
#include "rtc/rtp/packet.h"
#include "rtc/sdp/answer.h"
#include "rtc/socket_address.h"
#include "rtc/srtp/session.h"

namespace sorvan::rtc::testing {

// The smallest receiving end that the peer can talk to, built on the stack's own pieces: an
// ICE-lite agent that answers checks, DTLS in the role its answer picks, SRTP to read media.
// It is a unit-level partner only; interop is proven against real browsers elsewhere.
class TinyAnswerer {
 public:
  struct Options {
    sdp::SetupRole setup = sdp::SetupRole::active;  // active: we are the DTLS client
    std::vector<dtls::SrtpProfile> profiles{dtls::SrtpProfile::aead_aes_128_gcm,
                                            dtls::SrtpProfile::aes128_cm_sha1_80};
    bool announce_wrong_fingerprint = false;
    // Which of the offered H.264 entries the answer keeps (by position among the H.264 ones).
    size_t h264_choice = 0;
  };
  struct Datagram {
    SocketAddress source;
    SocketAddress destination;
    std::vector<uint8_t> bytes;
  };

  static std::expected<TinyAnswerer, std::string> create(std::string_view offer_text,
                                                         SocketAddress own, Options options);

  const std::string& answer_text() const { return answer_; }
  const SocketAddress& address() const { return own_; }

  void receive(base::Instant now, const SocketAddress& source, std::span<const uint8_t> bytes);
  void handle_timeout(base::Instant now);
  std::optional<Datagram> poll();
  std::optional<base::Instant> next_timeout() const;

  // Protects and sends one RTCP compound to the peer; false before DTLS is up.
  bool send_rtcp(const std::vector<rtcp::Packet>& packets);

  bool dtls_connected() const { return dtls_ && dtls_->is_connected(); }
  bool dtls_closed() const { return dtls_ && dtls_->is_closed(); }
  std::optional<dtls::SrtpProfile> profile() const;

  // Stops answering connectivity checks, as a peer that went away.
  bool answer_checks = true;

  std::vector<rtp::Packet> rtp;
  std::vector<rtcp::Packet> rtcp;
  size_t checks_answered = 0;
  size_t undecryptable = 0;
  uint32_t own_ssrc = 0x5EED5EED;

 private:
  TinyAnswerer() = default;
  void drain_dtls();

  SocketAddress own_;
  std::optional<SocketAddress> peer_;
  std::string ufrag_ = "tiny";
  std::string pwd_ = "tinyanswererpassword00";
  std::string remote_ufrag_;
  std::shared_ptr<dtls::Certificate> certificate_;
  std::unique_ptr<dtls::Transport> dtls_;
  std::optional<srtp::Session> in_;
  std::optional<srtp::Session> out_;
  std::string answer_;
  std::deque<Datagram> out_queue_;
};

}  // namespace sorvan::rtc::testing
