#!/usr/bin/env bash
# Runs a command on a private virtual display: Xvfb with a few application windows on it.
set -euo pipefail
dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$dir/display")"
xmessage -name demo-a -title "Demo window A" -geometry 400x300+10+10 "A" 2>/dev/null &
xmessage -name demo-b -title "Demo window B" -geometry 640x480+500+10 "B" 2>/dev/null &
sleep 0.5
"$@"
