#!/usr/bin/env bash
# What the Windows encoder path writes, decoded by the host's libavcodec (ffprobe): every frame
# decodes, at the size and in the profile asked, and the stream holds its bitrate.
# Usage: encode_decode_win32_test.sh WINE ENCODE_H264_FILE_EXE
set -u
wine=$1
exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
# width height frames fps bitrate profile-argument ffprobe's profile name
cases=(
  "1280 720 90 30 2000000 cb Constrained Baseline"
  "640 360 60 30 1000000 main Main"
  "320 192 45 30 500000 high High"
  "1920 1080 30 30 4000000 ch High"
)
for c in "${cases[@]}"; do
  read -r w h frames fps bitrate profile name <<<"$c"
  out=$work/$profile.h264
  if ! "$wine" "$exe" "Z:$out" "$w" "$h" "$frames" "$fps" "$bitrate" "$profile" \
      >"$work/summary" 2>"$work/err"; then
    echo "FAIL $profile: the encoder program failed"; cat "$work/err"; fail=1; continue
  fi
  cat "$work/summary"
  ffprobe -v error -f h264 -count_frames -select_streams v:0 \
    -show_entries stream=width,height,profile,nb_read_frames -of default=nw=1 "$out" \
    >"$work/probe" 2>"$work/probe.err"
  ffmpeg -v error -f h264 -i "$out" -f null - 2>"$work/decode.err"
  want=$(printf 'profile=%s\nwidth=%s\nheight=%s\nnb_read_frames=%s' "$name" "$w" "$h" "$frames")
  if [ "$(cat "$work/probe")" != "$want" ]; then
    echo "FAIL $profile: ffprobe says"; cat "$work/probe" "$work/probe.err"; echo "want"
    echo "$want"; fail=1
  fi
  if [ -s "$work/decode.err" ]; then
    echo "FAIL $profile: decoding errors"; head -5 "$work/decode.err"; fail=1
  fi
  # The whole stream against the target, from its size and its duration in frames.
  bytes=$(stat -c %s "$out")
  actual=$((bytes * 8 * fps / frames))
  if [ "$actual" -lt $((bitrate / 2)) ] || [ "$actual" -gt $((bitrate * 3 / 2)) ]; then
    echo "FAIL $profile: $actual bit/s for a target of $bitrate"; fail=1
  fi
done
[ "$fail" -eq 0 ] && echo "encode_decode_win32: all cases decoded"
exit "$fail"
