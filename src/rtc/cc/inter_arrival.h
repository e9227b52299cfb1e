#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace sorvan::rtc::cc {

// The change between two consecutive packet groups.
struct GroupDelta {
  double send_delta_ms = 0;
  double arrival_delta_ms = 0;
  int64_t size_delta = 0;
  base::Instant arrival;  // when the later group completed
};

// Groups packets by send time (a group spans at most 5 ms of sending) and merges bursts (packets
// arriving back to back with less delay between them than between their sends, as after a
// queue drains) into the group before them. Emits the delta once a group is complete.
class InterArrival {
 public:
  // Packets must come in arrival order; one sent before the current group started is ignored.
  std::optional<GroupDelta> add(base::Instant send, base::Instant arrival, size_t size);
  void reset();

 private:
  struct Group {
    base::Instant first_send;
    base::Instant last_send;
    base::Instant first_arrival;
    base::Instant last_arrival;
    int64_t size = 0;
  };
  bool belongs_to_current(base::Instant send, base::Instant arrival) const;

  std::optional<Group> current_;
  std::optional<Group> previous_;
  int reordered_ = 0;
};

}  // namespace sorvan::rtc::cc
