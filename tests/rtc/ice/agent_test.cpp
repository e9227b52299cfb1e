/*
 * Runs ICE agents in simulated time: the tests hand in the instants, carry the STUN bytes
 * themselves and poll for output and state, so no socket or sleep is involved. Most tests join two
 * agents through Wire, which delivers packets until both sides are quiet and then jumps its clock
 * to the next timeout. Others drive a single agent with hand-built STUN messages or with its own
 * timeouts. Remote credentials and candidates are normally set before the clock runs, and a test
 * that holds one back does so to see what the agent learns from incoming checks alone.
 */
#include "rtc/ice/agent.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rtc/stun/message.h"

namespace sorvan::rtc::ice {
namespace {

using namespace std::chrono_literals;

// Address and port both differ between the two hosts, so swapping source and destination makes the
// comparisons below fail.
const SocketAddress kA = SocketAddress::v4(127, 0, 0, 1, 5000);
const SocketAddress kB = SocketAddress::v4(127, 0, 0, 2, 6000);
// Each agent has its own letter, which makes the two halves of a username such as bbbb:aaaa easy
// to tell apart.
const Credentials kCredA{"aaaa", "aaaaaaaaaaaaaaaaaaaaaa"};
const Credentials kCredB{"bbbb", "bbbbbbbbbbbbbbbbbbbbbb"};
// Lies 100 s after the zero instant, so a time left at its default cannot pass for the start of a
// test.
const base::Instant kStart = base::Instant{} + 100s;

// Returns an agent with one host candidate that is its own base. The third constructor argument is
// derived from the tie-breaker (10 gives 317, 1000 gives 31007), so two agents differ in both
// values and a rerun repeats them. The check inside is an EXPECT because ASSERT only compiles in
// functions that return void.
Agent agent_at(const Credentials& c, const SocketAddress& host, uint64_t tie_breaker) {
  Agent a(c, tie_breaker, tie_breaker * 31 + 7);
  EXPECT_TRUE(a.add_local_candidate(Candidate{CandidateType::host, host, host, 0, ""}));
  return a;
}

// Empties the agent's queue of state changes, so a second call returns just what happened since
// the first. Tests also call it for that effect alone.
std::vector<ConnectionState> states(Agent& a) {
  std::vector<ConnectionState> out;
  while (auto s = a.poll_state_change()) out.push_back(*s);
  return out;
}

// Two agents on a wire that can drop what one of them sends.
struct Wire {
  // The wire only refers to the agents; they must outlive it, and the test goes on inspecting them
  // directly.
  Agent& a;
  Agent& b;
  // Carries over from one run_for to the next. Calls made on an agent between runs should use this
  // time, not kStart.
  base::Instant now = kStart;
  // A cleared flag drops packets after they were polled, so the sender still takes them as sent
  // and simply gets no answer.
  bool a_to_b = true;
  bool b_to_a = true;
  std::vector<Transmit> from_a;  // everything A sent, dropped or not

  // Alternates between moving packets at a fixed instant and stepping the clock. Packets arrive
  // with zero delay, so any time that passes comes from the agents' own timers.
  void run_for(std::chrono::milliseconds d) {
    const base::Instant end = now + d;
    while (now < end) {
      // Repeats until a full pass moves nothing: an answer that A produces to B's packet is only
      // picked up on the following pass.
      for (bool moved = true; moved;) {
        moved = false;
        while (auto t = a.poll_transmit()) {
          moved = true;
          from_a.push_back(*t);
          if (a_to_b) b.handle_stun(now, t->source, t->destination, t->bytes);
        }
        while (auto t = b.poll_transmit()) {
          moved = true;
          if (b_to_a) a.handle_stun(now, t->source, t->destination, t->bytes);
        }
      }
      // The clock goes to the earlier of the two agents' timeouts, but not past the end of the
      // run.
      base::Instant next = end;
      for (Agent* x : {&a, &b}) {
        if (auto t = x->next_timeout(); t && *t < next) next = *t;
      }
      // Steps at least 1 ms, since a timeout that is already due would otherwise hold the clock in
      // place forever. The run can therefore pass its end by less than 1 ms.
      now = std::max(next, now + 1ms);
      // Both agents get the tick, whichever one asked for it. Packets queued by the last tick of a
      // run stay in the agent until the next run_for.
      a.handle_timeout(now);
      b.handle_timeout(now);
    }
  }
};

TEST(IceAgent, TwoFullAgentsSettleTheRoleConflictAndAgreeOnOnePair) {
  Agent a = agent_at(kCredA, kA, 1000);  // the larger tie-breaker stays controlling
  Agent b = agent_at(kCredB, kB, 10);
  // The flag says whether the peer is lite; false means a full agent that sends checks of its own.
  a.set_remote(kCredB, false, kStart);
  b.set_remote(kCredA, false, kStart);
  a.add_remote_candidate(kB, candidate_priority(CandidateType::host), CandidateType::host);
  b.add_remote_candidate(kA, candidate_priority(CandidateType::host), CandidateType::host);
  Wire wire{a, b};
  wire.run_for(2s);
  EXPECT_TRUE(a.controlling());
  EXPECT_FALSE(b.controlling());
  ASSERT_TRUE(a.selected());
  ASSERT_TRUE(b.selected());
  EXPECT_EQ(a.selected()->local, kA);
  EXPECT_EQ(a.selected()->remote, kB);
  EXPECT_EQ(b.selected()->remote, kA);
  // Nothing has drained the queue before, so this is the whole history of A, in order and without
  // repeats.
  EXPECT_EQ(states(a), (std::vector{ConnectionState::checking, ConnectionState::connected,
                                    ConnectionState::completed}));
}

TEST(IceAgent, LearnsAPeerReflexiveAddressFromTheChecksItGets) {
  // Like a browser that hides its host address: no usable remote candidate, only its checks.
  Agent a = agent_at(kCredA, kA, 1000);
  // B knows A's address, but A is never given B's. A can only form a pair from the source address
  // of the checks that reach it.
  Agent b = agent_at(kCredB, kB, 10);
  a.set_remote(kCredB, false, kStart);
  b.set_remote(kCredA, false, kStart);
  b.add_remote_candidate(kA, candidate_priority(CandidateType::host), CandidateType::host);
  Wire wire{a, b};
  wire.run_for(2s);
  ASSERT_TRUE(a.selected());
  EXPECT_EQ(a.selected()->remote, kB);
  ASSERT_TRUE(b.selected());
  // Our checks went only to where the peer's checks came from.
  for (const Transmit& t : wire.from_a) EXPECT_EQ(t.destination, kB);
}

TEST(IceAgent, ChecksThatArriveBeforeTheAnswerAreAnsweredAndUsed) {
  // A peer that answers quickly checks us before its answer has reached us.
  Agent a = agent_at(kCredA, kA, 1000);
  Agent b = agent_at(kCredB, kB, 10);
  b.set_remote(kCredA, false, kStart);
  b.add_remote_candidate(kA, candidate_priority(CandidateType::host), CandidateType::host);
  Wire wire{a, b};
  // A can verify these checks without the answer, because an incoming check is keyed with the
  // receiver's own password.
  wire.run_for(300ms);
  EXPECT_FALSE(a.selected());
  // Answers to its checks (a 487 first: both began controlling), nothing of our own yet.
  ASSERT_FALSE(wire.from_a.empty());
  // A request from A would have to be signed with B's password, which A does not have yet.
  for (const Transmit& t : wire.from_a) {
    EXPECT_NE(stun::parse(t.bytes)->type, stun::kBindingRequest);
  }
  EXPECT_EQ(stun::parse(wire.from_a.back().bytes)->type, stun::kBindingSuccess);
  // The time is the wire's, 300 ms after kStart, so A's clock does not run backwards. Still no
  // remote candidate is added: the pair to kB has to come from the checks.
  a.set_remote(kCredB, false, wire.now);
  wire.run_for(1s);
  ASSERT_TRUE(a.selected());
  EXPECT_EQ(a.selected()->remote, kB);
  ASSERT_TRUE(b.selected());
}

TEST(IceAgent, ChecksCarryCredentialsPriorityRoleAndNomination) {
  // The eight bytes all differ, so a wrong byte order in the role attribute shows up below.
  Agent a = agent_at(kCredA, kA, 0x0102030405060708);
  Agent b = agent_at(kCredB, kB, 1);
  a.set_remote(kCredB, true, kStart);  // lite: every check nominates
  a.add_remote_candidate(kB, candidate_priority(CandidateType::host), CandidateType::host);
  a.handle_timeout(kStart);
  auto t = a.poll_transmit();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->source, kA);
  EXPECT_EQ(t->destination, kB);
  // A request is keyed with the password of the agent that receives it, here B. The response below
  // uses the same key.
  EXPECT_TRUE(stun::verify_integrity(t->bytes, kCredB.pwd));
  EXPECT_FALSE(stun::verify_integrity(t->bytes, kCredA.pwd));
  EXPECT_TRUE(stun::verify_fingerprint(t->bytes));
  auto m = stun::parse(t->bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, stun::kBindingRequest);
  const auto* user = m->find(stun::kUsername);
  ASSERT_TRUE(user);
  // The receiver's fragment comes first, then the sender's.
  EXPECT_EQ(std::string(user->value.begin(), user->value.end()), "bbbb:aaaa");
  const auto* priority = m->find(stun::kPriority);
  ASSERT_TRUE(priority);
  // The top byte of a priority is the type preference. A host candidate would give 126 here; the
  // check must announce what the address would be worth if the peer discovered it from the check.
  EXPECT_EQ(*stun::decode_u32(priority->value) >> 24, 110u);  // as peer-reflexive
  const auto* role = m->find(stun::kIceControlling);
  ASSERT_TRUE(role);
  EXPECT_EQ(stun::decode_u64(role->value), 0x0102030405060708u);
  EXPECT_TRUE(m->find(stun::kUseCandidate));

  // The lite peer's success response selects the pair at once.
  stun::Message ok;
  ok.type = stun::kBindingSuccess;
  // The agent matches a response to its check by transaction id, so the id has to be copied from
  // the request.
  ok.transaction_id = m->transaction_id;
  ok.add(stun::kXorMappedAddress, stun::encode_xor_mapped_address(kA, m->transaction_id));
  // From the wrong key first: ignored.
  a.handle_stun(kStart + 10ms, kB, kA, stun::serialize(ok, kCredA.pwd));
  EXPECT_FALSE(a.selected());
  // Same transaction as the rejected response: a forged answer must not use up the outstanding
  // check, or this valid one would find nothing to match.
  a.handle_stun(kStart + 10ms, kB, kA, stun::serialize(ok, kCredB.pwd));
  ASSERT_TRUE(a.selected());
  EXPECT_EQ(a.state(), ConnectionState::completed);
}

TEST(IceAgent, ChecksWithoutTheRightIntegrityGetNoAnswer) {
  Agent a = agent_at(kCredA, kA, 5);
  a.set_remote(kCredB, false, kStart);
  stun::Message check;
  check.type = stun::kBindingRequest;
  check.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  check.add(stun::kUsername, {'a', 'a', 'a', 'a', ':', 'b', 'b', 'b', 'b'});
  check.add(stun::kPriority, stun::encode_u32(candidate_priority(CandidateType::peer_reflexive)));
  // A is controlling, so a check from a controlled peer raises no role conflict and can expect
  // plain success.
  check.add(stun::kIceControlled, stun::encode_u64(1));
  a.handle_stun(kStart, kB, kA, stun::serialize(check, kCredB.pwd));  // signed with the wrong key
  // The key is right this time, but without FINGERPRINT the check is dropped just as silently.
  a.handle_stun(kStart, kB, kA, stun::serialize(check, kCredA.pwd, stun::Fingerprint::omit));
  EXPECT_FALSE(a.poll_transmit());
  a.handle_stun(kStart, kB, kA, stun::serialize(check, kCredA.pwd));
  auto response = a.poll_transmit();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->destination, kB);
  EXPECT_TRUE(stun::verify_integrity(response->bytes, kCredA.pwd));
  auto m = stun::parse(response->bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, stun::kBindingSuccess);
  EXPECT_EQ(m->transaction_id, check.transaction_id);
  const auto* mapped = m->find(stun::kXorMappedAddress);
  ASSERT_TRUE(mapped);
  // The response reports the source address of the check as A saw it.
  EXPECT_EQ(stun::decode_xor_mapped_address(mapped->value, m->transaction_id), kB);

  // Without PRIORITY the check is a bad request.
  stun::Message bare = check;
  // Index 1 is PRIORITY because it was the second attribute added above. Reordering those calls
  // would remove a different one.
  bare.attributes.erase(bare.attributes.begin() + 1);
  a.handle_stun(kStart, kB, kA, stun::serialize(bare, kCredA.pwd));
  while (auto t = a.poll_transmit()) {
    auto r = stun::parse(t->bytes);
    ASSERT_TRUE(r);
    // A may also have queued checks of its own towards kB. Only answers carry the transaction id
    // of the hand-built check.
    if (r->transaction_id != check.transaction_id) continue;
    ASSERT_EQ(r->type, stun::kBindingError);
    EXPECT_EQ(stun::decode_error_code(r->find(stun::kErrorCode)->value)->code, 400);
  }
}

TEST(IceAgent, RetransmitsWithBackoffThenFails) {
  Agent a = agent_at(kCredA, kA, 5);
  a.set_remote(kCredB, false, kStart);
  a.add_remote_candidate(kB, candidate_priority(CandidateType::host), CandidateType::host);
  std::vector<base::Instant> sent;
  base::Instant now = kStart;
  a.handle_timeout(now);
  // Jumping straight to each timeout makes the recorded instants exact. The 40 s limit ends the
  // loop if the agent never gives up.
  while (now < kStart + 40s) {
    while (a.poll_transmit()) sent.push_back(now);
    const auto next = a.next_timeout();
    if (!next) break;
    now = *next;
    a.handle_timeout(now);
  }
  ASSERT_EQ(sent.size(), 9u);
  const std::vector<std::chrono::milliseconds> gaps = {250ms,  500ms,  1000ms, 2000ms,
                                                       3000ms, 3000ms, 3000ms, 3000ms};
  for (size_t i = 0; i < gaps.size(); ++i) EXPECT_EQ(sent[i + 1] - sent[i], gaps[i]) << i;
  EXPECT_EQ(a.state(), ConnectionState::failed);
  EXPECT_EQ(now, kStart + 30s);  // the connect timeout
  EXPECT_FALSE(a.next_timeout());
}

TEST(IceAgent, ConsentFreshnessKeepsOrLosesThePair) {
  Agent a = agent_at(kCredA, kA, 1000);
  Agent b = agent_at(kCredB, kB, 10);
  a.set_remote(kCredB, false, kStart);
  b.set_remote(kCredA, false, kStart);
  a.add_remote_candidate(kB, candidate_priority(CandidateType::host), CandidateType::host);
  b.add_remote_candidate(kA, candidate_priority(CandidateType::host), CandidateType::host);
  Wire wire{a, b};
  wire.run_for(1s);
  ASSERT_TRUE(a.selected());
  // Discards the changes made while connecting, so that the last comparison sees only the loss.
  states(a);
  // Counts requests alone, since from_a also holds A's answers to B's checks.
  const auto requests = [&] {
    return std::count_if(wire.from_a.begin(), wire.from_a.end(), [](const Transmit& t) {
      return stun::parse(t.bytes)->type == stun::kBindingRequest;
    });
  };
  const auto before = requests();
  wire.run_for(60s);
  EXPECT_EQ(a.state(), ConnectionState::completed);
  // About one consent check every 5 s (±20 %).
  const auto checks = requests() - before;
  // Intervals of 4 to 6 s give 10 to 15 checks in 60 s; the bounds leave one more on either side.
  EXPECT_GE(checks, 9);
  EXPECT_LE(checks, 16);

  // The peer goes silent: consent lapses 30 s after the last answered check, which was at
  // most one check interval (≤ 6 s) ago.
  wire.b_to_a = false;
  // The last answer is at most 6 s old, so consent holds for at least 24 s more and 23 s is still
  // inside. The further 8 s make 31 s, beyond the latest possible lapse.
  wire.run_for(23s);
  EXPECT_EQ(a.state(), ConnectionState::completed);
  wire.run_for(8s);
  EXPECT_EQ(a.state(), ConnectionState::disconnected);
  EXPECT_EQ(states(a), std::vector{ConnectionState::disconnected});
  const size_t at_loss = wire.from_a.size();
  wire.run_for(20s);
  EXPECT_EQ(wire.from_a.size(), at_loss);  // nothing more is sent once consent is lost
}

// One agent takes all the cases in turn, so their order matters: the same server-reflexive
// candidate is refused before its base exists and accepted after it.
TEST(IceAgent, CandidateRules) {
  Agent a(kCredA, 1, 2);
  struct Case {
    Candidate candidate;
    bool accepted;
  };
  const SocketAddress base = SocketAddress::v4(10, 0, 0, 1, 7000);
  const std::vector<Case> cases = {
      {{CandidateType::host, SocketAddress::v4(169, 254, 1, 1, 7000), {}, 0, ""}, false},
      {{CandidateType::host, SocketAddress::v4(0, 0, 0, 0, 7000), {}, 0, ""}, false},
      {{CandidateType::host, SocketAddress::v4(10, 0, 0, 1, 0), {}, 0, ""}, false},
      {{CandidateType::server_reflexive, SocketAddress::v4(198, 51, 100, 1, 7000), base, 0, ""},
       false},  // its base is not a host candidate yet
      {{CandidateType::host, base, {}, 0, ""}, true},
      {{CandidateType::host, base, {}, 0, ""}, false},  // twice
      {{CandidateType::server_reflexive, SocketAddress::v4(198, 51, 100, 1, 7000), base, 0, ""},
       true},
      {{CandidateType::relay, SocketAddress::v4(198, 51, 100, 2, 7000), base, 0, ""}, true},
      {{CandidateType::peer_reflexive, SocketAddress::v4(198, 51, 100, 3, 7000), base, 0, ""},
       false},
      {{CandidateType::host, *SocketAddress::from_ip("fe80::1", 7000), {}, 0, ""}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto r = a.add_local_candidate(cases[i].candidate);
    EXPECT_EQ(r.has_value(), cases[i].accepted) << i;
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << i;
    }
  }
  // Cases 4, 6 and 7 were accepted, and the list keeps them in that order.
  ASSERT_EQ(a.local_candidates().size(), 3u);
  EXPECT_EQ(a.local_candidates()[0].priority, candidate_priority(CandidateType::host, 65535));
  // Type preferences again: 100 for server-reflexive here, and 0 for the relay candidate below.
  EXPECT_EQ(a.local_candidates()[1].priority >> 24, 100u);
  EXPECT_EQ(a.local_candidates()[1].base, base);
  EXPECT_EQ(a.local_candidates()[2].priority >> 24, 0u);
}

TEST(IceAgent, RelayedCandidateChecksLeaveFromTheRelayedAddressAndLoseToHost) {
  // The wire stands in for the TURN server: what leaves from the relayed address reaches the
  // peer from it.
  const SocketAddress relayed = SocketAddress::v4(198, 51, 100, 9, 50000);
  // Agents are rebuilt for each round, so nothing learned with the relay alone carries over to the
  // round with a host candidate.
  for (const bool with_host : {false, true}) {
    Agent a(kCredA, 1000, 7);
    if (with_host) {
      ASSERT_TRUE(a.add_local_candidate(Candidate{CandidateType::host, kA, kA, 0, ""}));
    }
    // Accepted in the first round too, where kA is not a host candidate: unlike a server-reflexive
    // candidate, a relayed one does not need its base to be known.
    ASSERT_TRUE(a.add_local_candidate(Candidate{CandidateType::relay, relayed, kA, 0, ""}));
    Agent b = agent_at(kCredB, kB, 10);
    a.set_remote(kCredB, false, kStart);
    b.set_remote(kCredA, false, kStart);
    a.add_remote_candidate(kB, candidate_priority(CandidateType::host), CandidateType::host);
    Wire wire{a, b};
    wire.run_for(2s);
    ASSERT_TRUE(a.selected()) << with_host;
    ASSERT_TRUE(b.selected()) << with_host;
    // On this wire both pairs work, so the choice rests on priority, where host (126) beats relay
    // (0).
    EXPECT_EQ(a.selected()->local, with_host ? kA : relayed);
    EXPECT_EQ(b.selected()->remote, with_host ? kA : relayed);
    if (!with_host) {
      for (const Transmit& t : wire.from_a) EXPECT_EQ(t.source, relayed);
    }
  }
}

TEST(IcePriority, FormulasOfRfc8445) {
  // Worked out: 126 * 2^24 + 65535 * 2^8 + (256 - 1) = 2130706431. The server-reflexive value
  // differs only in using 100 for 126.
  EXPECT_EQ(candidate_priority(CandidateType::host, 65535, 1), 2130706431u);
  EXPECT_EQ(candidate_priority(CandidateType::server_reflexive, 65535, 1), 1694498815u);
  // The smaller priority fills the upper 32 bits and twice the larger is added: 2 * 20 = 40.
  // Swapping the arguments adds just the final 1, which breaks the tie between mirrored pairs.
  EXPECT_EQ(pair_priority(10, 20), (uint64_t{10} << 32) + 40);
  EXPECT_EQ(pair_priority(20, 10), (uint64_t{10} << 32) + 41);
}

}  // namespace
}  // namespace sorvan::rtc::ice
