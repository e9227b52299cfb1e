// Messages from a TURN server, as datagrams and as a byte stream, against a client in any state:
// nothing crashes, everything the client sends is a well-formed STUN or ChannelData message,
// and no failure text holds the password.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_input.h"
#include "rtc/stun/message.h"
#include "rtc/turn/client.h"
#include "rtc/turn/wire.h"

namespace stun = sorvan::rtc::stun;
namespace turn = sorvan::rtc::turn;
using sorvan::rtc::SocketAddress;

namespace {

constexpr std::string_view kPassword = "fuzz-password-7f3a";

// What the client sent last that was a request: its transaction id lets the input answer it.
struct Sent {
  stun::TransactionId last_request{};
  bool any = false;
};

void drain(turn::Client& client, Sent& sent, bool stream) {
  while (auto bytes = client.poll_transmit()) {
    if (turn::looks_like_channel_data(*bytes)) {
      const auto channel = turn::parse_channel_data(*bytes);
      SORVAN_FUZZ_CHECK(channel.has_value());
      SORVAN_FUZZ_CHECK(!stream || bytes->size() % 4 == 0);
      continue;
    }
    const auto message = stun::parse(*bytes);
    SORVAN_FUZZ_CHECK(message.has_value());
    if (turn::class_of(message->type) == turn::kRequest) {
      sent.last_request = message->transaction_id;
      sent.any = true;
    }
  }
}

// The input's message made an answer to the last request, signed when asked.
std::vector<uint8_t> as_answer(std::span<const uint8_t> piece, const Sent& sent, bool sign,
                               const std::string& key) {
  auto parsed = stun::parse(piece);
  if (!parsed || !sent.any) return {piece.begin(), piece.end()};
  parsed->transaction_id = sent.last_request;
  return stun::serialize(*parsed, sign ? std::optional<std::string_view>(key) : std::nullopt);
}

SocketAddress peer_from(sorvan::fuzz::Input& in) {
  const uint8_t host = in.byte();
  return SocketAddress::v4(203, 0, 113, static_cast<uint8_t>(host & 3), 6000 + (host >> 6));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input in(std::span<const uint8_t>(data, size));
  turn::ClientConfig config;
  config.server = SocketAddress::v4(192, 0, 2, 1, 3478);
  config.transport = (in.byte() & 1) ? turn::Transport::tcp : turn::Transport::udp;
  const bool stream = config.transport != turn::Transport::udp;
  config.username = "fuzz";
  config.password = std::string(kPassword);
  turn::Client client(config, 42);
  turn::StreamFramer framer;
  Sent sent;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  client.start(now);
  drain(client, sent, stream);
  // The key the realm of a fuzzed challenge gives is unknown here; "example.org" is the seeds'.
  const std::string key = turn::long_term_key("fuzz", "example.org", kPassword);

  while (!in.empty()) {
    switch (in.byte() % 7) {
      case 0:
        (void)client.handle_message(now, in.piece());
        break;
      case 1: {
        const bool sign = in.byte() & 1;
        const auto answer = as_answer(in.piece(), sent, sign, key);
        (void)client.handle_message(now, answer);
        break;
      }
      case 2: {
        const SocketAddress peer = peer_from(in);
        client.send(now, peer, in.piece());
        break;
      }
      case 3: {
        const SocketAddress peer = peer_from(in);
        if (in.byte() & 1) {
          client.bind_channel(now, peer);
        } else {
          client.permit(now, peer);
        }
        break;
      }
      case 4: {
        now += std::chrono::milliseconds(in.u16()) * 16;
        client.handle_timeout(now);
        // Whatever was due is done: nothing left waiting in the past.
        const auto next = client.next_timeout();
        SORVAN_FUZZ_CHECK(!next || *next >= now);
        break;
      }
      case 5:
        if (framer.push(in.piece())) {
          while (auto message = framer.next()) (void)client.handle_message(now, *message);
        }
        break;
      case 6:
        client.close(now);
        break;
    }
    drain(client, sent, stream);
    SORVAN_FUZZ_CHECK(client.failure().find(kPassword) == std::string::npos);
    SORVAN_FUZZ_CHECK((client.state() == turn::ClientState::allocated) <=
                      client.relayed().has_value());
  }
  return 0;
}
