#include "rtc/rtp/header_extensions.h"

#include <array>

namespace sorvan::rtc::rtp {

void set_transport_sequence(Packet& packet, const ExtensionIds& ids, uint16_t sequence) {
  if (ids.transport_cc == 0) return;
  const std::array<uint8_t, 2> data{static_cast<uint8_t>(sequence >> 8),
                                    static_cast<uint8_t>(sequence)};
  packet.set_extension(ids.transport_cc, data);
}

std::optional<uint16_t> transport_sequence(const Packet& packet, const ExtensionIds& ids) {
  if (ids.transport_cc == 0) return std::nullopt;
  const auto* e = packet.extension(ids.transport_cc);
  if (!e || e->data.size() != 2) return std::nullopt;
  return static_cast<uint16_t>(e->data[0] << 8 | e->data[1]);
}

void set_mid(Packet& packet, const ExtensionIds& ids, std::string_view mid) {
  if (ids.mid == 0 || mid.empty()) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(mid.data());
  packet.set_extension(ids.mid, std::span<const uint8_t>(bytes, mid.size()));
}

std::optional<std::string_view> mid(const Packet& packet, const ExtensionIds& ids) {
  if (ids.mid == 0) return std::nullopt;
  const auto* e = packet.extension(ids.mid);
  if (!e) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(e->data.data()), e->data.size());
}

uint32_t abs_send_time_value(std::chrono::nanoseconds since_any_epoch) {
  // 6.18 fixed point: (ns << 18) / 1e9, kept to 24 bits. Split to avoid overflowing 64 bits.
  const int64_t ns = since_any_epoch.count();
  const int64_t seconds = ns / 1'000'000'000;
  const int64_t rest = ns % 1'000'000'000;
  const int64_t value = (seconds << 18) + (rest << 18) / 1'000'000'000;
  return static_cast<uint32_t>(value) & 0xFFFFFF;
}

void set_abs_send_time(Packet& packet, const ExtensionIds& ids,
                       std::chrono::nanoseconds since_any_epoch) {
  if (ids.abs_send_time == 0) return;
  const uint32_t v = abs_send_time_value(since_any_epoch);
  const std::array<uint8_t, 3> data{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v)};
  packet.set_extension(ids.abs_send_time, data);
}

}  // namespace sorvan::rtc::rtp
