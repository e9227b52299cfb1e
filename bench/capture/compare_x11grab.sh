#!/usr/bin/env bash
# CPU time per frame of capture + conversion + H.264 encoding at 1920x1080, 60 fps, on one Xvfb
# display: SorvanNative's --benchmark-encode --monitor 0 against ffmpeg's x11grab feeding libx264
# with the settings our software encoder uses. Two screens: a static one, and one where a
# 400x400 block moves every frame. Prints figures only; nothing is asserted.
#
#   bench/capture/compare_x11grab.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
exe="$build/src/main/SorvanNative"
painter="$build/bench/capture/capture_motion_painter"
[ -x "$exe" ] && [ -x "$painter" ] || { echo "build first: $exe, $painter" >&2; exit 1; }
frames=$((seconds * 60))

dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
Xvfb -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR -displayfd 3 3>"$dir/display" \
  >/dev/null 2>&1 &
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$dir/display")"

# User + system seconds of one command and its children, from the shell's own accounting.
cpu_seconds() {
  local line
  line=$( { "$@" >"$dir/out" 2>"$dir/err" || { cat "$dir/err" >&2; exit 1; }; times; } | tail -1)
  awk -v t="$line" 'BEGIN {
    n = split(t, f, " "); s = 0
    for (i = 1; i <= n; i++) { split(f[i], p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
    printf "%.3f", s }'
}

ours() {
  "$exe" --benchmark-encode --monitor 0 --seconds "$seconds" --width 1920 --height 1080 \
    --fps 60 --bitrate 8000000
}
# x11grab reads every frame over shared memory and converts with swscale; the encoder options
# match our libx264 set-up (superfast, two slice threads, zerolatency, high, CBR 8 Mb/s, 4 Mbit VBV, 1 s GOP, no B,
# no deblocking, no adaptive quantisation).
theirs() {
  ffmpeg -hide_banner -nostats -loglevel error -f x11grab -framerate 60 -video_size 1920x1080 \
    -draw_mouse 1 -i "$DISPLAY+0,0" -frames:v "$frames" \
    -vf "scale=out_color_matrix=bt709:out_range=tv,format=nv12" \
    -c:v libx264 -preset superfast -tune zerolatency -threads 2 -profile:v high -coder cabac \
    -b:v 8000000 -maxrate 8000000 -bufsize 4000000 -g 60 -bf 0 -x264-params no-deblock=1:aq-mode=0 \
    -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 -f null -
}

report() {
  local screen=$1
  local ours_cpu theirs_cpu ours_frames live
  ours_cpu=$(cpu_seconds ours)
  ours_frames=$(sed -n 's/.*"frames_submitted": \([0-9]*\).*/\1/p' "$dir/out")
  live=$(sed -n 's/.*"wgc_live_frames_acquired": \([0-9]*\).*/\1/p' "$dir/out")
  local backend fps
  backend=$(sed -n 's/.*"capture_backend": "\([A-Z]*\)".*/\1/p' "$dir/out")
  fps=$(sed -n 's/.*"achieved_fps": \([0-9.]*\).*/\1/p' "$dir/out")
  theirs_cpu=$(cpu_seconds theirs)
  awk -v s="$screen" -v oc="$ours_cpu" -v of="$ours_frames" -v tc="$theirs_cpu" -v tf="$frames" \
    -v live="$live" -v b="$backend" -v fps="$fps" 'BEGIN {
      o = oc * 1000 / of; t = tc * 1000 / tf
      printf "%-7s ours (%s, %d new pictures, %.1f fps): %.3f s CPU / %d frames = %.2f ms/frame\n", s, b, live, fps, oc, of, o
      printf "%-7s ffmpeg x11grab + libx264:   %.3f s CPU / %d frames = %.2f ms/frame\n", s, tc, tf, t
      printf "%-7s ratio ours / ffmpeg: %.2f\n", s, o / t }'
}

echo "1920x1080 at 60 fps, $seconds s per run, $(nproc) CPUs, display $DISPLAY"
report static
"$painter" &
sleep 0.5
report moving
