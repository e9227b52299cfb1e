// The ICE agent against a hostile peer that knows both passwords (it got them from the offer and
// wrote the answer): raw datagrams, signed requests and signed answers to the agent's own checks
// with any attributes, time passing in between.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "rtc/ice/agent.h"
#include "rtc/stun/message.h"

namespace ice = sorvan::rtc::ice;
namespace stun = sorvan::rtc::stun;
using sorvan::rtc::SocketAddress;

namespace {

const ice::Credentials kLocal{"LoCa", "local-password-0123456789"};
const ice::Credentials kRemote{"ReMo", "remote-password-012345678"};
const SocketAddress kHost = SocketAddress::v4(10, 0, 0, 1, 5000);

SocketAddress peer_address(uint8_t choice) {
  if (choice & 0x80) {
    SocketAddress v6;
    v6.is_v6 = true;
    v6.ip[0] = 0xfd;
    v6.ip[15] = choice & 0x0F;
    v6.port = 6000;
    return v6;
  }
  return SocketAddress::v4(10, 0, 0, static_cast<uint8_t>(2 + (choice & 3)), 6000);
}

void add_attributes(sorvan::fuzz::Input& input, stun::Message& message) {
  const uint8_t count = input.byte() % 6;
  for (uint8_t i = 0; i < count; ++i) {
    // Mostly the attributes the agent reads, sometimes any type.
    static constexpr uint16_t kTypes[] = {
        stun::kUsername,      stun::kPriority,  stun::kUseCandidate,    stun::kIceControlling,
        stun::kIceControlled, stun::kErrorCode, stun::kXorMappedAddress};
    const uint8_t pick = input.byte();
    const uint16_t type = pick < 7 * 32 ? kTypes[pick % 7] : input.u16();
    const auto value = input.take(input.byte() % 40);
    message.add(type, {value.begin(), value.end()});
  }
}

// What the agent sends: well-formed, from our address, checks signed with the peer's password
// and answers with ours. The agent's checks are remembered so that later answers can name them.
void check_sent(ice::Agent& agent, std::vector<stun::TransactionId>& our_checks) {
  while (const auto t = agent.poll_transmit()) {
    SORVAN_FUZZ_CHECK(t->source == kHost);
    const auto message = stun::parse(t->bytes);
    SORVAN_FUZZ_CHECK(message.has_value());
    SORVAN_FUZZ_CHECK(stun::verify_fingerprint(t->bytes));
    const bool request = (message->type & 0x0110) == 0;
    SORVAN_FUZZ_CHECK(stun::verify_integrity(t->bytes, request ? kRemote.pwd : kLocal.pwd));
    if (request && our_checks.size() < 64) our_checks.push_back(message->transaction_id);
  }
  if (const auto selected = agent.selected()) SORVAN_FUZZ_CHECK(selected->local == kHost);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  const uint8_t setup = input.byte();
  ice::Agent agent(kLocal, 0x0102'0304'0506'0708ull, 42);
  SORVAN_FUZZ_CHECK(agent
                        .add_local_candidate({.type = ice::CandidateType::host,
                                              .address = kHost,
                                              .base = kHost,
                                              .priority = 0,
                                              .foundation = ""})
                        .has_value());
  auto now = sorvan::base::Instant{} + std::chrono::hours(1);
  agent.set_remote(kRemote, setup & 1, now);
  agent.add_remote_candidate(peer_address(setup >> 1), 2130706431u, ice::CandidateType::host);

  std::vector<stun::TransactionId> our_checks;
  bool ended = false;
  while (!input.empty()) {
    const uint8_t op = input.byte();
    const SocketAddress from = peer_address(input.byte());
    switch (op % 4) {
      case 0:
        agent.handle_stun(now, from, kHost, input.piece());
        break;
      case 1: {
        stun::Message request;
        request.type = stun::kBindingRequest;
        const auto id = input.take(12);
        std::copy(id.begin(), id.end(), request.transaction_id.begin());
        if (op & 4) {
          const std::string user = kLocal.ufrag + ":" + kRemote.ufrag;
          request.add(stun::kUsername, {user.begin(), user.end()});
        }
        add_attributes(input, request);
        agent.handle_stun(now, from, kHost, stun::serialize(request, kLocal.pwd));
        break;
      }
      case 2: {
        if (our_checks.empty()) break;
        stun::Message answer;
        answer.type = (op & 4) ? stun::kBindingError : stun::kBindingSuccess;
        answer.transaction_id = our_checks[input.byte() % our_checks.size()];
        add_attributes(input, answer);
        agent.handle_stun(now, from, kHost, stun::serialize(answer, kRemote.pwd));
        break;
      }
      default:
        now += std::chrono::milliseconds(input.u16());
        agent.handle_timeout(now);
        break;
    }
    check_sent(agent, our_checks);
    // Failed and disconnected are final: nothing changes after them.
    while (const auto state = agent.poll_state_change()) {
      SORVAN_FUZZ_CHECK(!ended);
      ended =
          *state == ice::ConnectionState::failed || *state == ice::ConnectionState::disconnected;
    }
    // While the agent runs it always has a next deadline (the connect or consent timeout).
    if (!ended) SORVAN_FUZZ_CHECK(agent.next_timeout().has_value());
  }
  return 0;
}
