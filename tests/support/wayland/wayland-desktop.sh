#!/bin/bash
# A private headless Wayland desktop for tests: sway, PipeWire, WirePlumber and the screen-cast
# portal with its wlroots back-end, on a session bus of its own. Runs COMMAND inside it and
# tears everything down afterwards. Run as root inside a network namespace with only lo up.
#
#   wayland-desktop.sh PRELOAD.so [--x11] [--no-content] -- COMMAND [ARGS...]
#
# PRELOAD.so is the test-only screencopy workaround built from screencopy_dmabuf_preload.c.
# --x11 runs sway's X11 back-end on a private Xvfb (-noreset), whose output windows can be closed
# to remove an output; otherwise the headless back-end with one 1920x1080 output.
# --no-content leaves the screen still; otherwise a moving ball covers it.
#
# COMMAND sees WAYLAND_DISPLAY, XDG_RUNTIME_DIR, XDG_STATE_HOME, DBUS_SESSION_BUS_ADDRESS and:
#   SORVAN_WL_ROOT          the desktop's private folder
#   SORVAN_WL_OUTPUT        the output's name (HEADLESS-1 or X11-1)
#   SORVAN_WL_SWAY_PID      the compositor's process id
#   SORVAN_WL_CHOOSER_LOG   one line per time the portal asked its chooser
#   SORVAN_WL_CHOOSER_CANCEL  a file that, while it exists, makes the chooser cancel
#   SORVAN_WL_CHOOSER_HOLD  a file that, while it exists, keeps the chooser from answering
#   SORVAN_WL_SERVICE_PIDS  the compositor, PipeWire, WirePlumber and the two portal processes
#   DISPLAY                 (with --x11) the Xvfb the compositor draws into
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
  shift
  inside=1
else
  inside=0
fi

preload=$(realpath "$1")
shift
x11=0
content=1
while [[ $# -gt 0 && "$1" != "--" ]]; do
  case "$1" in
    --x11) x11=1 ;;
    --no-content) content=0 ;;
    *) echo "wayland-desktop: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[[ "${1:-}" == "--" ]] || { echo "wayland-desktop: missing -- COMMAND" >&2; exit 2; }
shift

if [[ $inside == 0 ]]; then
  root=$(mktemp -d /tmp/sorvan-wayland.XXXXXX)
  trap 'rm -rf "$root"' EXIT
  mkdir -m 700 "$root/run"
  mkdir -p "$root/home" "$root/data" "$root/cache" "$root/state" "$root/config" "$root/portals"
  cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$root/portals/"
  # Services the bus starts on demand inherit this environment, so it is set before the bus.
  export SORVAN_WL_ROOT="$root" XDG_RUNTIME_DIR="$root/run" HOME="$root/home"
  export XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state"
  export XDG_CONFIG_HOME="$root/config" XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
  export XDG_DESKTOP_PORTAL_DIR="$root/portals"
  unset WAYLAND_DISPLAY DISPLAY
  flags=()
  [[ $x11 == 1 ]] && flags+=(--x11)
  [[ $content == 0 ]] && flags+=(--no-content)
  set +e
  dbus-run-session -- "$0" --inside "$preload" "${flags[@]}" -- "$@"
  rc=$?
  exit $rc
fi

root="$SORVAN_WL_ROOT"
log="$root/desktop.log"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "wayland-desktop: $1" >&2
  tail -n 40 "$log" >&2 || true
  exit 1
}

wait_for() {  # description, command...
  local what="$1"
  shift
  for _ in $(seq 1 200); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for $what"
}

on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

if [[ $x11 == 1 ]]; then
  exec 3< <(Xvfb -displayfd 4 -noreset -nolisten tcp -screen 0 1920x1080x24 4>&1 2>>"$log")
  read -r -t 10 display_number <&3 || fail "Xvfb did not start"
  export DISPLAY=":$display_number"
  # wlroots' X11 back-end looks up its atoms without creating them; on a fresh server without a
  # window manager they would not exist and its output windows could not be closed.
  for atom in WM_PROTOCOLS WM_DELETE_WINDOW _NET_WM_NAME UTF8_STRING _VARIABLE_REFRESH; do
    xprop -root -format _SORVAN_ATOM 32a -set _SORVAN_ATOM "$atom" || fail "cannot prepare the X server"
  done
  xprop -root -remove _SORVAN_ATOM
  export SORVAN_WL_OUTPUT=X11-1
  backend=x11
else
  export SORVAN_WL_OUTPUT=HEADLESS-1
  backend=headless
fi

cat >"$root/sway.conf" <<CONF
output $SORVAN_WL_OUTPUT resolution 1920x1080 position 0 0
default_border none
default_floating_border none
CONF

# The portal's chooser: logs each call, names the output, or cancels while the cancel file exists.
export SORVAN_WL_CHOOSER_LOG="$root/chooser.log" SORVAN_WL_CHOOSER_CANCEL="$root/cancel-chooser"
export SORVAN_WL_CHOOSER_HOLD="$root/hold-chooser"
cat >"$root/chooser" <<CHOOSER
#!/bin/sh
echo asked >> "$SORVAN_WL_CHOOSER_LOG"
while [ -e "$SORVAN_WL_CHOOSER_HOLD" ]; do sleep 0.1; done
[ -e "$SORVAN_WL_CHOOSER_CANCEL" ] && exit 1
echo "$SORVAN_WL_OUTPUT"
CHOOSER
chmod +x "$root/chooser"
cat >"$root/xdpw.conf" <<CONF
[screencast]
chooser_type=simple
chooser_cmd=$root/chooser
CONF

# sway refuses uid 0, and a uid without a passwd entry breaks the bus: a user namespace maps us.
WLR_BACKENDS=$backend WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  unshare --user --map-user=4242 --map-group=4242 sway -c "$root/sway.conf" >>"$log" 2>&1 &
sway_pid=$!
pids+=("$sway_pid")
export SORVAN_WL_SWAY_PID=$sway_pid
wait_for "the compositor's socket" compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]"
socket=$(compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" | head -n 1)
export WAYLAND_DISPLAY=$(basename "$socket")
# SWAYSOCK lets tests ask the compositor about its outputs.
wait_for "sway's IPC socket" compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*"
export SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*" | head -n 1)

pipewire >>"$log" 2>&1 &
pids+=($!)
wait_for "PipeWire's socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"
wireplumber >>"$log" 2>&1 &
pids+=($!)

# The back-end first, so the bus does not start a copy of its own without the workaround.
LD_PRELOAD="$preload" /usr/libexec/xdg-desktop-portal-wlr -c "$root/xdpw.conf" >>"$log" 2>&1 &
pids+=($!)
wait_for "the portal back-end" on_bus org.freedesktop.impl.portal.desktop.wlr
/usr/libexec/xdg-desktop-portal >>"$log" 2>&1 &
pids+=($!)
wait_for "the portal" on_bus org.freedesktop.portal.Desktop
export SORVAN_WL_SERVICE_PIDS="${pids[*]}"

if [[ $content == 1 ]]; then
  gst-launch-1.0 -q videotestsrc pattern=ball is-live=true ! \
    video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1 ! \
    waylandsink >>"$log" 2>&1 &
  content_pid=$!
  pids+=("$content_pid")
  # The only window on the workspace, so it covers the output.
  wait_for "the moving content's window" sh -c "swaymsg -t get_tree | grep -q '\"pid\": $content_pid,'"
fi

set +e
"$@"
rc=$?
exit $rc
