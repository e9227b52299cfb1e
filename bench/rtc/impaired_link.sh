#!/bin/bash
# Publishers against headless Chromium over a shaped loopback, in a fresh network namespace
# with only lo up (needs root). Prints figures; asserts nothing.
#   bench/rtc/impaired_link.sh [build dir] [bottleneck|loss] [ours|chromium]
# "ours" is our stack (rtc_bwe_publish_driver); "chromium" is Chromium's own sender.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
scenario="${2:-bottleneck}"
sender="${3:-ours}"
export NODE_PATH="$root/node_modules"
export SORVAN_LOSS_PERCENT="${SORVAN_LOSS_PERCENT:-5}"
export SORVAN_DELAY_MS="${SORVAN_DELAY_MS:-40}"
if [ "$sender" = chromium ]; then
  command="node '$here/chromium_sender.js' '$scenario'"
else
  command="node '$here/impaired_link.js' '$build/bench/rtc/rtc_bwe_publish_driver' '$scenario'"
fi
exec unshare --net -- bash -c "ip link set lo up && $command"
