/*
 * Builds one fixed offer on first use and hands out the same object on later calls, so that what
 * an input does depends on its bytes alone and not on a freshly made offer.
 */
#pragma once

// The offer the answer targets negotiate against: what a session sends, video with RTX and audio.

#include "rtc/sdp/offer.h"

namespace sorvan::fuzz {

inline const rtc::sdp::Offer& session_offer() {
  namespace sdp = rtc::sdp;
  static const sdp::Offer offer = [] {
    sdp::OfferParameters p;
    p.session_id = 4611731400430051336ull;
    // The STUN seeds in make_seeds.cpp repeat this fragment and the password below as literals, so
    // change them together.
    p.ice_ufrag = "f7Qa";
    p.ice_pwd = "Zb3k9LmN0pQrStUvWxYz12";
    // 32 bytes is the length of a SHA-256 digest.
    p.fingerprint = {"sha-256", std::vector<uint8_t>(32, 0xAB)};
    p.candidates.push_back(*sdp::parse_candidate("1 1 udp 2130706431 127.0.0.1 50000 typ host"));
    p.stream_id = "sorvan";
    p.cname = "sorvan-cname";
    p.sections.push_back({.kind = sdp::MediaKind::video,
                          .mid = "0",
                          .track_id = "sorvan-video",
                          .ssrc = 0x1234'5678,
                          .rtx_ssrc = 0x1234'5679,
                          .codecs = sdp::default_video_codecs()});
    p.sections.push_back({.kind = sdp::MediaKind::audio,
                          .mid = "1",
                          .track_id = "sorvan-audio",
                          .ssrc = 0x0BAD'CAFE,
                          .rtx_ssrc = std::nullopt,
                          .codecs = sdp::default_audio_codecs()});
    return sdp::make_offer(std::move(p));
  }();
  return offer;
}

}  // namespace sorvan::fuzz
