#!/usr/bin/env bash
# The Windows program under Wine: the usage text as the Windows build prints it, statuses, where
# each text goes, wide arguments as UTF-8, binary standard output, the window mode's failure.
# Usage: cli_win32_test.sh WINE SORVAN_NATIVE_EXE
set -u
wine=$1
exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
run() {  # args... ; leaves $work/out, $work/err, $rc
  "$wine" "$exe" "$@" >"$work/out" 2>"$work/err"
  rc=$?
}
expect_status() { [ "$rc" -eq "$1" ] || { echo "FAIL $2: status $rc, want $1"; fail=1; }; }
expect_file() {  # file expected-text name
  if ! printf '%s' "$2" | cmp -s - "$1"; then
    echo "FAIL $3: got"; od -c "$1" | head -20; echo "want"; printf '%s' "$2" | od -c | head -20
    fail=1
  fi
}

usage='SorvanNative - Zero-Copy Windows GPU Capture, Hardware H.264 MFT, WASAPI Process Loopback & WebRTC WHIP
Usage:
  SorvanNative.exe                        (Launch native desktop UI)
  SorvanNative.exe --list-sources
  SorvanNative.exe --benchmark-encode [--seconds 5] [--width 1920] [--height 1080] [--fps 60] [--bitrate 8000000] [--monitor <idx>] [--window <hwnd>]
  SorvanNative.exe --test-audio [--pid <pid>] [--ms 1000]
  SorvanNative.exe --push-test --room <room> [--seconds 6] [--motion | --monitor 0 | --window <hwnd>] [--width 1920] [--height 1080] [--fps 60] [--bitrate 4000000] [--pid 0] [--no-audio]
'

run --benchmark-encode -h
expect_status 0 help
expect_file "$work/out" "$usage" "help: usage"
expect_file "$work/err" "" "help: stderr"

run --foo
expect_status 2 unknown
expect_file "$work/out" "$usage" "unknown: usage"
expect_file "$work/err" '[ERROR] Unknown arguments: ["--foo"]
' "unknown: stderr"

# The wide command line reaches the program as UTF-8, quotes and all.
run "a b" 'c"d' $'\xc3\xbc\xe4\xb8\xad\xf0\x9f\x98\x80'
expect_status 2 unknown-wide
expect_file "$work/err" $'[ERROR] Unknown arguments: ["a b", "c\\"d", "\xc3\xbc\xe4\xb8\xad\xf0\x9f\x98\x80"]\n' \
  "unknown-wide: stderr"

run --push-test --list-sources
expect_status 0 precedence
grep -q '^  "monitors": \[' "$work/out" || { echo "FAIL precedence: no listing"; fail=1; }
if grep -q $'\r' "$work/out"; then echo "FAIL precedence: CR in standard output"; fail=1; fi

# No sound server, so no output device: the test mode fails at the activation and, given a
# process, never falls back to the whole system. The audio driver's own complaints from the
# host's sound library are not the program's.
PULSE_SERVER=unix:/nonexistent/native run --test-audio --ms 100
grep -v '^ALSA lib ' "$work/err" >"$work/err.own"
expect_status 1 test-audio
expect_file "$work/err.own" '[ERROR] test-audio failed: Element not found. (HRESULT 0x80070490)
' "test-audio: stderr"
expect_file "$work/out" "" "test-audio: stdout"
PULSE_SERVER=unix:/nonexistent/native run --test-audio --ms 100 --pid 4
grep -v '^ALSA lib ' "$work/err" >"$work/err.own"
expect_status 1 test-audio-pid
expect_file "$work/err.own" '[ERROR] test-audio failed: File not found. (HRESULT 0x80070002)
' "test-audio-pid: stderr"
expect_file "$work/out" "" "test-audio-pid: stdout"

# The benchmark on the synthetic source: its report alone on standard output; on standard error
# only the fallback lines of Wine's device and encoders, never an error.
run --benchmark-encode --seconds 1
expect_status 0 benchmark
head -2 "$work/out" | tr '\n' ' ' | grep -q '^{   "adapter_name": ' &&
  grep -q '^  "capture_backend": "SYNTHETIC",$' "$work/out" &&
  tail -1 "$work/out" | grep -qx '}' || { echo "FAIL benchmark: stdout"; cat "$work/out"; fail=1; }
if grep -q $'\r' "$work/out"; then echo "FAIL benchmark: CR in standard output"; fail=1; fi
if grep -qv '^\[sorvan-native\] ' "$work/err"; then echo "FAIL benchmark: stderr"; cat "$work/err"; fail=1; fi

# No arguments: the window opens, no WebView2 runtime is found, status 0.
run
expect_status 0 window
expect_file "$work/err" '[ERROR] UI failed: Failed to build WebView2: no WebView2 runtime was found: WebView2Loader.dll is not beside the program and the registry names no installed Evergreen runtime
' "window: stderr"

# A loader beside the program is tried first: one that is no library says so, status 0.
mkdir "$work/app"
cp "$exe" "$work/app/SorvanNative.exe"
: >"$work/app/WebView2Loader.dll"
"$wine" "$work/app/SorvanNative.exe" >"$work/out" 2>"$work/err"
rc=$?
expect_status 0 window-loader
grep -q '^\[ERROR\] UI failed: Failed to build WebView2: LoadLibrary [A-Z]:\\.*\\app\\WebView2Loader\.dll failed: .*(HRESULT 0x8007[0-9A-Fa-f]\{4\})$' \
  "$work/err" || { echo "FAIL window-loader: stderr"; cat "$work/err"; fail=1; }

[ "$fail" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
