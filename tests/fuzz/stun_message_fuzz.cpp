// STUN datagrams from the network: parse, and what parse accepts survives serialize → parse.

#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "rtc/stun/message.h"

namespace stun = sorvan::rtc::stun;

namespace {

// Integrity and fingerprint are left out because the rewritten message carries values computed
// afresh. The remaining attributes must agree in order, type and value, repeats included; pointers
// avoid copying the values.
bool same_attributes_without_checks(const stun::Message& a, const stun::Message& b) {
  std::vector<const stun::Attribute*> left;
  for (const auto& attribute : a.attributes) {
    if (attribute.type != stun::kMessageIntegrity && attribute.type != stun::kFingerprint) {
      left.push_back(&attribute);
    }
  }
  std::vector<const stun::Attribute*> right;
  for (const auto& attribute : b.attributes) {
    if (attribute.type != stun::kMessageIntegrity && attribute.type != stun::kFingerprint) {
      right.push_back(&attribute);
    }
  }
  // The loop indexes both lists by the left one's size, so unequal counts have to return first.
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i]->type != right[i]->type || left[i]->value != right[i]->value) return false;
  }
  return true;
}

// Runs the decoder that fits each attribute type on whatever value the datagram held. Most results
// are dropped, since a value that does not decode is allowed; only the XOR address is checked
// further.
void read_values(const stun::Message& message) {
  for (const auto& attribute : message.attributes) {
    switch (attribute.type) {
      case stun::kMappedAddress:
        (void)stun::decode_mapped_address(attribute.value);
        break;
      case stun::kXorMappedAddress:
        if (const auto a =
                stun::decode_xor_mapped_address(attribute.value, message.transaction_id)) {
          // XOR-MAPPED-ADDRESS encodes back to the same value (the family's length of it).
          const auto encoded = stun::encode_xor_mapped_address(*a, message.transaction_id);
          // The value may be longer than its family needs (8 bytes for IPv4, 20 for IPv6), so the
          // encoding may be shorter but not longer. This also bounds the comparison below, which
          // takes no end for the second range.
          SORVAN_FUZZ_CHECK(encoded.size() <= attribute.value.size());
          // Byte 0 is reserved and carries no part of the address, so the comparison starts at the
          // family byte.
          SORVAN_FUZZ_CHECK(
              std::equal(encoded.begin() + 1, encoded.end(), attribute.value.begin() + 1));
          (void)a->to_string();
        }
        break;
      case stun::kErrorCode:
        (void)stun::decode_error_code(attribute.value);
        break;
      case stun::kPriority:
        (void)stun::decode_u32(attribute.value);
        break;
      case stun::kIceControlled:
      // Both role attributes carry a 64-bit tie-breaker, so one decoder serves them.
      case stun::kIceControlling:
        (void)stun::decode_u64(attribute.value);
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The next three calls get the raw datagram before parse has accepted it, so each has to cope
  // with any length and content by itself. Their results are not checked, as either outcome is
  // valid for arbitrary bytes.
  const std::span<const uint8_t> datagram(data, size);
  (void)stun::looks_like_stun(datagram);
  (void)stun::verify_fingerprint(datagram);
  (void)stun::verify_integrity(datagram, "fuzz-password");

  const auto message = stun::parse(datagram);
  if (!message) {
    SORVAN_FUZZ_CHECK(!message.error().empty());
    return 0;
  }
  read_values(*message);

  // Re-serialised with our own integrity and fingerprint, the message reads back the same and
  // its checks verify.
  const auto bytes = stun::serialize(*message, "fuzz-password");
  // The length field cannot count past 64 KiB; only a datagram near that size gets there.
  if (bytes.size() - stun::kHeaderSize > 0xFFFF) return 0;
  const auto again = stun::parse(bytes);
  SORVAN_FUZZ_CHECK(again.has_value());
  // A STUN type has 14 bits below two zero bits, so the top two are masked off before comparing:
  // 0x0101 stays as it is, while 0x4101 would be expected back as 0x0101.
  SORVAN_FUZZ_CHECK(again->type == (message->type & 0x3FFF));
  SORVAN_FUZZ_CHECK(again->transaction_id == message->transaction_id);
  SORVAN_FUZZ_CHECK(same_attributes_without_checks(*message, *again));
  // The password has to be the one given to serialize above, or the integrity check would fail.
  SORVAN_FUZZ_CHECK(stun::verify_integrity(bytes, "fuzz-password"));
  SORVAN_FUZZ_CHECK(stun::verify_fingerprint(bytes));

  // Written with neither integrity nor fingerprint, the message has to be stable: reading it and
  // writing it again gives the same bytes, which also covers details the field comparison above
  // does not look at.
  const auto plain = stun::serialize(*message, std::nullopt, stun::Fingerprint::omit);
  SORVAN_FUZZ_CHECK(stun::serialize(*stun::parse(plain), std::nullopt, stun::Fingerprint::omit) ==
                    plain);
  return 0;
}
