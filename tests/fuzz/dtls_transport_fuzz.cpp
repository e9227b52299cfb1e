// DTLS datagrams from the peer, in either role: records of any shape, flights out of order,
// retransmission timers firing in between. The transport fails cleanly or carries on; it never
// connects to a peer that cannot prove the announced certificate.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  const auto role = (input.byte() & 1) ? dtls::Role::client : dtls::Role::server;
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
