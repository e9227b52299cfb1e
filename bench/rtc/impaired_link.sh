#!/bin/bash
# Our publisher against headless Chromium over a shaped loopback, in a fresh network namespace
# with only lo up (needs root). Prints figures; asserts nothing.
#   bench/rtc/impaired_link.sh [build dir] [bottleneck|loss]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
scenario="${2:-bottleneck}"
export NODE_PATH="$root/node_modules"
exec unshare --net -- bash -c \
  "ip link set lo up && node '$here/impaired_link.js' '$build/bench/rtc/rtc_bwe_publish_driver' '$scenario'"
