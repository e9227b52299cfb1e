#!/usr/bin/env bash
# Runs a command on a private virtual desktop: Xorg's dummy driver with two RandR monitors (the
# right one primary) and a few application windows on it.
set -euo pipefail
dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir "$dir/xorg.conf.d"
cat >"$dir/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
CONF
Xorg -config "$dir/xorg.conf" -configdir "$dir/xorg.conf.d" -logfile "$dir/Xorg.log" \
  -noreset -nolisten tcp -novtswitch -sharevts -displayfd 3 3>"$dir/display" >/dev/null 2>&1 &
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
[ -s "$dir/display" ] || { echo "demo-display: Xorg did not start (log: $dir/Xorg.log)" >&2; exit 1; }
export DISPLAY=":$(cat "$dir/display")"
xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0
xrandr --addmode DUMMY1 1280x1024
xrandr --output DUMMY1 --mode 1280x1024 --right-of DUMMY0 --primary

# window title, geometry, then the title to set as UTF-8 (_NET_WM_NAME) once it is mapped
open_window() {
  xmessage -title "$1" -geometry "$2" "$1" 2>/dev/null &
  local pid=$! id=""
  for _ in $(seq 100); do
    id=$(xwininfo -name "$1" 2>/dev/null | awk '/Window id:/ {print $4}') && [ -n "$id" ] && break
    sleep 0.05
  done
  [ -n "$id" ] || return 0
  # Plain Xt clients name neither their process nor a UTF-8 title; stamp both as toolkits do.
  xprop -id "$id" -f _NET_WM_PID 32c -set _NET_WM_PID "$pid"
  [ -z "${3:-}" ] || LC_ALL=C.UTF-8 xprop -id "$id" -f _NET_WM_NAME 8u -set _NET_WM_NAME "$3"
}
open_window "Editor - notes.txt" 800x600+40+40
open_window "Game" 1280x720+2000+100 "游戏画面 - 全屏"
open_window "Tiny" 150x100+900+900
"$@"
