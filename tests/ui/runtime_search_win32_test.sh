#!/usr/bin/env bash
# The real program's search for the WebView2 runtime, in a Wine prefix of its own (the test
# writes the runtime's registry keys, which no other test may see): what the window mode says
# with a per-user, a per-machine and an uninstalled runtime registered and no loader beside it.
# Usage: runtime_search_win32_test.sh WINE SORVAN_NATIVE_EXE
set -u
wine=$1
exe=$2
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
mkdir -p "$WINEPREFIX"
trap 'WINEPREFIX=$work/prefix wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid "$wine" wineboot -i </dev/null >"$work/wineboot.log" 2>&1
mkdir "$work/app"
cp "$exe" "$work/app/SorvanNative.exe"
fail=0
key='Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
set_pv() {  # root view version
  "$wine" reg add "$1\\$key" /v pv /t REG_SZ /d "$3" /f "/reg:$2" >/dev/null 2>&1 ||
    { echo "FAIL: cannot write $1 ($2-bit) pv"; fail=1; }
}
expect_window_error() {  # name expected-text
  "$wine" "$work/app/SorvanNative.exe" >"$work/out" 2>"$work/err"
  local rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL $1: status $rc, want 0"; fail=1; }
  if ! printf '[ERROR] UI failed: Failed to build WebView2: %s\n' "$2" | cmp -s - "$work/err"; then
    echo "FAIL $1: got"; cat "$work/err"; echo "want"; echo "$2"; fail=1
  fi
}
missing='but WebView2Loader.dll is not beside the program; the runtime is started only through that loader'

expect_window_error nothing 'no WebView2 runtime was found: WebView2Loader.dll is not beside the program and the registry names no installed Evergreen runtime'
set_pv HKCU 64 120.0.2210.91
expect_window_error per-user "the WebView2 runtime 120.0.2210.91 is installed (HKCU (32-bit view)), $missing"
# A newer per-machine install in the 32-bit view (WOW6432Node), where 64-bit Windows keeps it.
set_pv HKLM 32 121.0.2277.83
expect_window_error per-machine "the WebView2 runtime 121.0.2277.83 is installed (HKLM (32-bit view)), $missing"
# Uninstalled runtimes leave 0.0.0.0 behind.
set_pv HKLM 32 0.0.0.0
set_pv HKCU 64 0.0.0.0
expect_window_error uninstalled 'no WebView2 runtime was found: WebView2Loader.dll is not beside the program and the registry names no installed Evergreen runtime'

[ "$fail" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
