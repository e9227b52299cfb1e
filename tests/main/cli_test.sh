#!/usr/bin/env bash
# The real executable: exit statuses, where each text goes, and mode precedence.
set -u
exe=$1
version=${2//./\\.}  # the project version, as a pattern
fail=0
check() {  # name expected_status expected_stdout_grep expected_stderr_grep -- args...
  local name=$1 status=$2 out_pat=$3 err_pat=$4
  shift 5
  local out err rc
  out=$(mktemp) err=$(mktemp)
  env -u DISPLAY "$exe" "$@" >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -ne "$status" ]; then echo "FAIL $name: status $rc, want $status"; fail=1; fi
  if [ -n "$out_pat" ] && ! grep -qE -- "$out_pat" "$out"; then echo "FAIL $name: stdout lacks $out_pat"; cat "$out"; fail=1; fi
  if [ -z "$out_pat" ] && [ -s "$out" ]; then echo "FAIL $name: unexpected stdout"; cat "$out"; fail=1; fi
  if [ -n "$err_pat" ] && ! grep -qE -- "$err_pat" "$err"; then echo "FAIL $name: stderr lacks $err_pat"; cat "$err"; fail=1; fi
  if [ -z "$err_pat" ] && [ -s "$err" ]; then echo "FAIL $name: unexpected stderr"; cat "$err"; fail=1; fi
  rm -f "$out" "$err"
}
check unknown 2 '^Usage:$' '^\[ERROR\] Unknown arguments: \["--foo"\]$' -- --foo
check unknown-two 2 '^Usage:$' '^\[ERROR\] Unknown arguments: \["a b", "c\\"d"\]$' -- "a b" 'c"d'
check help 0 '^Usage:$' '' -- --benchmark-encode -h
check help-long 0 '^Usage:$' '' -- --push-test --help
check precedence 0 '"monitors": \[\]' '' -- --push-test --list-sources
check no-display 0 '"windows": \[\]' '' -- --list-sources
check version 0 "^SorvanNative $version( \\(git [0-9A-Za-z._-]+\\))?\$" '' -- --version
check version-first 0 '^SorvanNative ' '' -- --push-test --list-sources --version
check version-help 0 '^Usage:$' '' -- --version --help
lines=$(env -u DISPLAY "$exe" --version | wc -l)
[ "$lines" -eq 1 ] || { echo "FAIL version-lines: $lines lines, want 1"; fail=1; }
# A --server that would put control characters into the request line: one escaped line, status 1.
check bad-server 1 '' '^\[ERROR\] push-test failed: Invalid server origin "http://127\.0\.0\.1:1\\x0d\\x0aX: 1": it holds control characters$' -- --push-test --motion --no-audio --server $'http://127.0.0.1:1\r\nX: 1'
check server-with-path 1 '' '^\[ERROR\] push-test failed: Invalid server origin "http://127\.0\.0\.1:1/sub": an origin is a scheme, a host and a port only$' -- --push-test --motion --no-audio --server http://127.0.0.1:1/sub
[ "$fail" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
