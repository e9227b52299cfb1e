#!/usr/bin/env bash
# The version text written at build time: git's description only for a checkout of these very
# sources (not for a tree unpacked inside some other checkout, nor outside any), and the header
# left untouched when the text has not changed, so that a build without changes compiles nothing.
#   version_text_test.sh <source dir> <project version>
set -u
src=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() {
  echo "FAIL $*"
  fail=1
}
text_for() {  # source dir -> the text the header defines
  cmake -DSOURCE_DIR="$1" -DVERSION="$version" -DGIT="$(command -v git)" -DOUTPUT="$work/version.h" \
    -P "$src/cmake/WriteVersion.cmake" || bad "WriteVersion.cmake failed for $1"
  sed -n 's/^#define SORVAN_VERSION_TEXT "\(.*\)"$/\1/p' "$work/version.h"
}

if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$src")" ]; then
  head=$(git -C "$src" rev-parse HEAD)
  text=$(text_for "$src")
  [[ "$text" =~ ^${version//./\\.}\ \(git\ (.+)\)$ ]] || bad "a checkout gives '$text'"
  described=${BASH_REMATCH[1]:-}
  hash=$(grep -oE '[0-9a-f]{7,}' <<<"$described" | tail -1)
  [ -n "$hash" ] && [[ "$head" == "$hash"* ]] || bad "'$described' does not name HEAD $head"
  # A folder inside the checkout stands for a tree unpacked inside someone else's checkout.
  text=$(text_for "$src/packaging")
  [ "$text" = "$version" ] || bad "a tree inside another checkout gives '$text'"
fi
mkdir "$work/plain"
text=$(text_for "$work/plain")
[ "$text" = "$version" ] || bad "a tree outside any checkout gives '$text'"

touch -d '2001-01-01' "$work/version.h"
text_for "$work/plain" >/dev/null
[ "$(stat -c %Y "$work/version.h")" = "$(date -d '2001-01-01' +%s)" ] ||
  bad "the unchanged header was written again"

[ "$fail" -eq 0 ] && echo "version text: ok" || echo "version text: FAILED"
exit "$fail"
