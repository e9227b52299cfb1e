#!/usr/bin/env bash
# The encoder benchmark of the real program on a monitor and on a window under Wine, whose
# DXGI refuses duplication and which has no Windows.Graphics.Capture: the monitor falls back to
# WGC with the one warning line, the missing runtime class is a clean failure (status 1, one
# "[ERROR] " line, no report), and nothing hangs or aborts.
# Usage: benchmark_capture_win32_test.sh WINE SORVAN_NATIVE_EXE
set -u
wine=$1
exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
run() {
  "$wine" "$exe" "$@" >"$work/out" 2>"$work/err"
  rc=$?
}
check() {  # name want-status line-regex...
  local name=$1 want=$2
  shift 2
  [ "$rc" -eq "$want" ] || { echo "FAIL $name: status $rc, want $want"; fail=1; }
  [ -s "$work/out" ] && { echo "FAIL $name: a report on standard output"; fail=1; }
  local n=0
  while IFS= read -r line; do
    n=$((n + 1))
    local re=${!n:-}
    [[ -n "$re" && "$line" =~ $re ]] || { echo "FAIL $name: line $n: $line"; fail=1; }
  done <"$work/err"
  [ "$n" -eq $# ] || { echo "FAIL $name: $n lines on standard error, want $#"; cat "$work/err"; fail=1; }
}

no_wgc='^\[ERROR\] benchmark-encode failed: RoGetActivationFactory\(Windows\.Graphics\.Capture\.GraphicsCaptureItem\) failed: .* \(HRESULT 0x80040154\)$'

run --benchmark-encode --monitor 0 --seconds 1
check monitor 1 \
  '^\[sorvan-native\] DXGI DuplicateOutput failed \(DuplicateOutput failed: .* \(HRESULT 0x80004001\)\), falling back to WGC$' \
  "$no_wgc"

# A window goes to WGC directly: no duplication line.
run --benchmark-encode --window 0x10010 --seconds 1
check window 1 "$no_wgc"

# A monitor index that does not exist is the synthetic source, without any capture line.
run --benchmark-encode --monitor 7 --seconds 1
grep -q 'DuplicateOutput\|RoGetActivationFactory' "$work/err" &&
  { echo "FAIL missing monitor: a capture was tried"; cat "$work/err"; fail=1; }

[ "$fail" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
