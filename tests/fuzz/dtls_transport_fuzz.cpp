// DTLS datagrams from the peer, in either role, before and after a handshake: records of any
// shape, flights out of order, retransmission timers firing in between. The transport fails
// cleanly or carries on; it never connects to a peer that cannot prove the announced
// certificate, and keys once agreed stay.

#include <chrono>
#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "rtc/dtls/transport.h"

namespace dtls = sorvan::rtc::dtls;

namespace {

const dtls::Certificate& our_certificate() {
  static const dtls::Certificate certificate = [] {
    auto generated = dtls::Certificate::generate();
    SORVAN_FUZZ_CHECK(generated.has_value());
    return std::move(*generated);
  }();
  return certificate;
}

// Carries datagrams both ways until both ends are quiet.
void shuttle(dtls::Transport& a, dtls::Transport& b, sorvan::base::Instant now) {
  for (int round = 0; round < 20; ++round) {
    bool moved = false;
    while (auto d = a.poll_datagram()) {
      b.handle_datagram(now, *d);
      moved = true;
    }
    while (auto d = b.poll_datagram()) {
      a.handle_datagram(now, *d);
      moved = true;
    }
    if (!moved) return;
  }
}

// After a real handshake with a peer that shows the announced certificate: datagrams of any
// shape, and now and then the peer's own close_notify among them.
int after_handshake(sorvan::fuzz::Input& input, dtls::Role role) {
  static const dtls::Certificate peer_certificate = [] {
    auto generated = dtls::Certificate::generate();
    SORVAN_FUZZ_CHECK(generated.has_value());
    return std::move(*generated);
  }();
  const auto peer_role = role == dtls::Role::client ? dtls::Role::server : dtls::Role::client;
  auto ours = dtls::Transport::create(our_certificate(), role, peer_certificate.fingerprint());
  auto peer = dtls::Transport::create(peer_certificate, peer_role, our_certificate().fingerprint());
  SORVAN_FUZZ_CHECK(ours.has_value() && peer.has_value());
  const auto now = sorvan::base::Instant{} + std::chrono::hours(1);
  (*ours)->start(now);
  (*peer)->start(now);
  shuttle(**ours, **peer, now);
  SORVAN_FUZZ_CHECK((*ours)->is_connected() && (*ours)->keying_material().has_value());

  while (!input.empty()) {
    const uint8_t what = input.byte();
    if (what == 0xC0) {
      (*peer)->close();
      while (auto d = (*peer)->poll_datagram()) (*ours)->handle_datagram(now, *d);
      SORVAN_FUZZ_CHECK((*ours)->is_closed() && !(*ours)->failure().empty());
    } else {
      (*ours)->handle_datagram(now, input.piece());
    }
    while ((*ours)->poll_datagram()) {
    }
    // The keys once agreed stay, whatever comes after.
    SORVAN_FUZZ_CHECK((*ours)->keying_material().has_value());
    if ((*ours)->is_closed()) SORVAN_FUZZ_CHECK(!(*ours)->failure().empty());
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  const uint8_t mode = input.byte();
  const auto role = (mode & 1) ? dtls::Role::client : dtls::Role::server;
  if (mode & 2) return after_handshake(input, role);
  // The fingerprint the answer announced: no certificate the fuzzer can show matches it.
  const std::vector<uint8_t> announced(32, 0x5A);
  auto created = dtls::Transport::create(our_certificate(), role, announced);
  SORVAN_FUZZ_CHECK(created.has_value());
  auto& transport = **created;

  auto now = sorvan::base::Instant{} + std::chrono::hours(1);
  transport.start(now);
  while (!input.empty()) {
    const auto datagram = input.piece();
    transport.handle_datagram(now, datagram);
    now += std::chrono::milliseconds(input.byte() * 40);
    transport.handle_timeout(now);
    while (const auto out = transport.poll_datagram()) SORVAN_FUZZ_CHECK(!out->empty());
    SORVAN_FUZZ_CHECK(!transport.is_connected());
    SORVAN_FUZZ_CHECK(!transport.keying_material().has_value());
    if (transport.is_closed()) {
      SORVAN_FUZZ_CHECK(!transport.failure().empty());
      SORVAN_FUZZ_CHECK(!transport.next_timeout().has_value());
    }
  }
  transport.close();
  return 0;
}
