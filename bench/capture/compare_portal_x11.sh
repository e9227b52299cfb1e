#!/usr/bin/env bash
# CPU per frame of capture + conversion + H.264 encoding of the same moving content (GStreamer's
# ball at 30 fps) at 1920x1080, 30 fps: through the ScreenCast portal and PipeWire on the headless
# Wayland test desktop, against MIT-SHM capture of an Xvfb screen. Counts the program's own CPU
# and, apart, the display side's (Xvfb; or sway, PipeWire, WirePlumber and the portal), leaving
# out the content's own player. Prints figures only; nothing is asserted. Run as root.
#
#   bench/capture/compare_portal_x11.sh [build-dir] [seconds]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
exe="$build/src/main/SorvanNative"
preload="$build/tests/support/sorvan_screencopy_preload.so"
desktop="$here/../../tests/support/wayland/wayland-desktop.sh"
[ -x "$exe" ] && [ -f "$preload" ] || { echo "build first: $exe, $preload" >&2; exit 1; }

# Clock ticks of user + system time of the given processes, from /proc.
ticks_of() {
  local sum=0 pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    # Fields 14 and 15 (utime, stime), counted after the command name's closing parenthesis.
    local rest
    rest=$(sed 's/^.*) //' "/proc/$pid/stat")
    set -- $rest
    sum=$((sum + ${12} + ${13}))
  done
  echo "$sum"
}

# Runs the benchmark and prints: backend live_frames frames program_cpu_s display_cpu_s
measure() {
  local display_pids="$1"
  local out
  out=$(mktemp)
  local before after
  before=$(ticks_of $display_pids)
  # A shell that runs the program and then reads its own children's CPU time (cutime, cstime).
  local program_ticks
  program_ticks=$(bash -c '"$@" >"$0" 2>/dev/null; set -- $(sed "s/^.*) //" /proc/$$/stat); echo $((${14} + ${15}))' \
    "$out" "$exe" --benchmark-encode --monitor 0 --seconds "$seconds" --width 1920 --height 1080 \
    --fps 30 --bitrate 8000000)
  after=$(ticks_of $display_pids)
  local hz
  hz=$(getconf CLK_TCK)
  local backend live frames
  backend=$(sed -n 's/.*"capture_backend": "\([A-Z]*\)".*/\1/p' "$out")
  live=$(sed -n 's/.*"wgc_live_frames_acquired": \([0-9]*\).*/\1/p' "$out")
  frames=$(sed -n 's/.*"frames_submitted": \([0-9]*\).*/\1/p' "$out")
  rm -f "$out"
  awk -v b="$backend" -v l="$live" -v f="$frames" -v p="$program_ticks" -v d="$((after - before))" \
    -v hz="$hz" 'BEGIN { printf "%s %s %s %.3f %.3f\n", b, l, f, p / hz, d / hz }'
}

print_row() {  # backend live frames program_s display_s
  awk -v b="$1" -v l="$2" -v f="$3" -v p="$4" -v d="$5" 'BEGIN {
    printf "%-8s live %5d of %5d   program %6.2f ms/frame   display side %6.2f ms/frame   total %6.2f ms/frame\n",
      b, l, f, 1000 * p / f, 1000 * d / f, 1000 * (p + d) / f }'
}

if [[ "${BENCH_INSIDE:-}" == "portal" ]]; then
  measure "$SORVAN_WL_SERVICE_PIDS"
  exit 0
fi

# The X11 path: Xvfb with the ball shown by an X window covering the screen.
x11_row=$(
  dir=$(mktemp -d)
  trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
  Xvfb -screen 0 1920x1080x24 -nolisten tcp -noreset -displayfd 3 3>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$dir/display")"
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE
  gst-launch-1.0 -q videotestsrc pattern=ball is-live=true ! \
    video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1 ! ximagesink >/dev/null 2>&1 &
  sleep 1
  measure "$xvfb"
)

# The portal path, in a network namespace with only loopback, on the test desktop.
portal_row=$(unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash \
  "$desktop" "$preload" -- env BENCH_INSIDE=portal "$0" "$build" "$seconds" 2>/dev/null | tail -1)

echo "1920x1080 at 30 fps, ${seconds} s, GStreamer's moving ball; CPU time per encoded frame:"
print_row $x11_row
print_row $portal_row
