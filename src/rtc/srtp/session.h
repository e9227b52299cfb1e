#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rtc/dtls/srtp_profile.h"

struct srtp_ctx_t_;

namespace sorvan::rtc::srtp {

enum class Direction { outbound, inbound };

// One direction of SRTP and SRTCP (libsrtp2) for every SSRC of the transport.
class Session {
 public:
  // key_salt: the master key followed by the master salt, as the DTLS exporter gave them.
  static std::expected<Session, std::string> create(dtls::SrtpProfile profile,
                                                    std::span<const uint8_t> key_salt,
                                                    Direction direction);

  std::expected<std::vector<uint8_t>, std::string> protect_rtp(std::span<const uint8_t> rtp);
  std::expected<std::vector<uint8_t>, std::string> protect_rtcp(std::span<const uint8_t> rtcp);
  std::expected<std::vector<uint8_t>, std::string> unprotect_rtp(std::span<const uint8_t> srtp);
  std::expected<std::vector<uint8_t>, std::string> unprotect_rtcp(std::span<const uint8_t> srtcp);

  Direction direction() const { return direction_; }

 private:
  struct Deleter {
    void operator()(srtp_ctx_t_* session) const;
  };
  Session(std::unique_ptr<srtp_ctx_t_, Deleter> session, Direction direction)
      : session_(std::move(session)), direction_(direction) {}
  std::unique_ptr<srtp_ctx_t_, Deleter> session_;
  Direction direction_;
};

}  // namespace sorvan::rtc::srtp
