/*
 * Encrypts and decrypts RTP and RTCP packets through libsrtp, with one libsrtp context per
 * Session. create checks the key material, builds a policy for one direction and hands the context
 * to a Session that owns it. The four packet methods differ only in the libsrtp function and the
 * spare room they pass to run, which works on a copy and returns it at its new length. The context
 * carries state from packet to packet, and nothing here locks it.
 */
#include "rtc/srtp/session.h"

#include <srtp2/srtp.h>

#include <fmt/format.h>

#include <mutex>

namespace sorvan::rtc::srtp {
namespace {

// libsrtp keeps process-wide tables that must be set up once before any session.
bool library_ready() {
  // call_once makes concurrent first callers wait for the result. A failed init is remembered, so
  // every later create fails too.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = srtp_init() == srtp_err_status_ok; });
  return ready;
}

using Apply = srtp_err_status_t (*)(srtp_t, void*, int*);

std::expected<std::vector<uint8_t>, std::string> run(srtp_t session, std::span<const uint8_t> in,
                                                     Apply apply, std::string_view what,
                                                     size_t room) {
  // Shorter input is refused before libsrtp sees it; 8 bytes is the size of the fixed RTCP header
  // with its SSRC.
  if (in.size() < 8) return std::unexpected(fmt::format("{}: packet too short", what));
  // libsrtp transforms the packet in place and protecting makes it longer, so the copy needs room
  // beyond the input for the trailer.
  std::vector<uint8_t> buffer(in.size() + room);
  std::copy(in.begin(), in.end(), buffer.begin());
  int length = static_cast<int>(in.size());
  const srtp_err_status_t status = apply(session, buffer.data(), &length);
  if (status != srtp_err_status_ok) {
    return std::unexpected(
        fmt::format("{} failed (libsrtp status {})", what, static_cast<int>(status)));
  }
  // libsrtp has updated length: larger after protecting, smaller after unprotecting.
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

}  // namespace

void Session::Deleter::operator()(srtp_ctx_t_* session) const {
  srtp_dealloc(session);
}

std::expected<Session, std::string> Session::create(dtls::SrtpProfile profile,
                                                    std::span<const uint8_t> key_salt,
                                                    Direction direction) {
  if (!library_ready()) return std::unexpected("srtp_init failed");
  const dtls::SrtpKeySizes sizes = dtls::key_sizes(profile);
  // libsrtp gets only a bare pointer to the key and cannot check its size, so a short span has to
  // be stopped here.
  if (key_salt.size() != sizes.key + sizes.salt) {
    return std::unexpected(fmt::format("SRTP key material of {} bytes, {} expected",
                                       key_salt.size(), sizes.key + sizes.salt));
  }
  srtp_policy_t policy{};
  if (profile == dtls::SrtpProfile::aead_aes_128_gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
  // The wildcard lets one policy serve every SSRC in this direction, with no need to announce
  // streams beforehand.
  policy.ssrc.type = direction == Direction::outbound ? ssrc_any_outbound : ssrc_any_inbound;
  std::vector<uint8_t> key(key_salt.begin(), key_salt.end());
  // policy.key borrows this buffer, so it must live until srtp_create returns; it is overwritten
  // right after, on failure as well.
  policy.key = key.data();
  // Replay protection: packets that trail the newest one by more than the window are refused, as
  // are repeats within it.
  policy.window_size = 1024;
  // Protecting the same RTP sequence number twice on one SSRC is an error, since it would reuse
  // the keystream.
  policy.allow_repeat_tx = 0;
  srtp_t session = nullptr;
  const srtp_err_status_t status = srtp_create(&session, &policy);
  std::fill(key.begin(), key.end(), 0);
  if (status != srtp_err_status_ok) {
    return std::unexpected(
        fmt::format("srtp_create failed (libsrtp status {})", static_cast<int>(status)));
  }
  return Session(std::unique_ptr<srtp_ctx_t_, Deleter>(session), direction);
}

std::expected<std::vector<uint8_t>, std::string> Session::protect_rtp(
    std::span<const uint8_t> rtp) {
  return run(session_.get(), rtp, &srtp_protect, "SRTP protect", SRTP_MAX_TRAILER_LEN);
}

std::expected<std::vector<uint8_t>, std::string> Session::protect_rtcp(
    std::span<const uint8_t> rtcp) {
  // SRTCP also appends a 4-byte word with the encryption flag and packet index, hence the extra
  // room.
  return run(session_.get(), rtcp, &srtp_protect_rtcp, "SRTCP protect", SRTP_MAX_TRAILER_LEN + 4);
}

std::expected<std::vector<uint8_t>, std::string> Session::unprotect_rtp(
    std::span<const uint8_t> srtp) {
  return run(session_.get(), srtp, &srtp_unprotect, "SRTP unprotect", 0);
}

std::expected<std::vector<uint8_t>, std::string> Session::unprotect_rtcp(
    std::span<const uint8_t> srtcp) {
  return run(session_.get(), srtcp, &srtp_unprotect_rtcp, "SRTCP unprotect", 0);
}

}  // namespace sorvan::rtc::srtp
