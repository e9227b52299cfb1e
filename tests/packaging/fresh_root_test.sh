#!/usr/bin/env bash
# Installs the package with dpkg into a throw-away copy of this system (an overlay of / in a
# private mount namespace, so the real system is never changed) and runs the program from where
# the package put it: --version, and --list-sources on a private Xvfb. Then removes it again.
#   fresh_root_test.sh <package file> <project version>     (as root)
set -euo pipefail
deb=$(realpath "$1")
version=$2
if [ "${SORVAN_IN_NAMESPACE:-}" != 1 ]; then
  exec unshare --mount --propagation private env SORVAN_IN_NAMESPACE=1 "$0" "$@"
fi

# Everything lives on one tmpfs mounted in this private namespace: the overlay's upper layer
# (overlayfs takes no upper directory on another overlay) and the merged root. Nothing of the
# real system is bound in, so no cleanup can reach it; the cleanup unmounts and removes only an
# empty directory.
work=$(mktemp -d)
mount -t tmpfs tmpfs "$work"
display_file=$work/display
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  cd /
  umount -R "$work" 2>/dev/null || umount -R -l "$work"
  rmdir "$work"
}
trap cleanup EXIT

mkdir -p "$work/upper" "$work/work" "$work/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$work/root"
root=$work/root
# A /dev of its own with the few nodes dpkg, Xvfb and the program open, a /proc and a /tmp.
mount -t tmpfs -o mode=755 tmpfs "$root/dev"
for node in null:3 zero:5 full:7 random:8 urandom:9; do
  mknod -m 666 "$root/dev/${node%%:*}" c 1 "${node##*:}"
done
ln -s /proc/self/fd "$root/dev/fd"
mkdir -m 1777 "$root/dev/shm"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mkdir -m 1777 "$root/tmp/.X11-unix"
in_root() { chroot "$root" "$@"; }

if [ -e "$root/usr/bin/SorvanNative" ]; then
  echo "FAIL the system already has /usr/bin/SorvanNative; the test would prove nothing" >&2
  exit 1
fi
cp "$deb" "$root/tmp/package.deb"
# dpkg checks the dependencies against this system's package database.
in_root dpkg -i /tmp/package.deb
in_root dpkg-query -W -f='${Status} ${Version}\n' sorvan-native | grep -qx "install ok installed $version" ||
  { echo "FAIL dpkg does not list sorvan-native $version as installed" >&2; exit 1; }
in_root man -w SorvanNative | grep -qx /usr/share/man/man1/SorvanNative.1.gz ||
  { echo "FAIL man does not find the installed page" >&2; exit 1; }

line=$(in_root env -i PATH=/usr/bin:/bin SorvanNative --version)
[[ "$line" =~ ^SorvanNative\ ${version//./\\.}(\ \(git\ [^\)]+\))?$ ]] ||
  { echo "FAIL --version printed '$line'" >&2; exit 1; }
echo "installed --version: $line"
[ "$(in_root sh -c 'command -v SorvanNative')" = /usr/bin/SorvanNative ] ||
  { echo "FAIL SorvanNative is not found on PATH as /usr/bin/SorvanNative" >&2; exit 1; }

# A private X server inside the copy, at a size no other test uses, so the listing is its own.
in_root Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$display_file" ] && break; sleep 0.05; done
[ -s "$display_file" ] || { echo "FAIL Xvfb did not start" >&2; exit 1; }
listing=$(in_root env -i PATH=/usr/bin:/bin DISPLAY=":$(cat "$display_file")" /usr/bin/SorvanNative --list-sources)
echo "installed --list-sources: $listing"
grep -q '"width": 1366' <<<"$listing" && grep -q '"height": 768' <<<"$listing" ||
  { echo "FAIL --list-sources does not show the 1366x768 screen" >&2; exit 1; }
grep -q '"windows": \[' <<<"$listing" || { echo "FAIL --list-sources has no window list" >&2; exit 1; }

in_root dpkg -r sorvan-native
[ ! -e "$root/usr/bin/SorvanNative" ] || { echo "FAIL dpkg -r left /usr/bin/SorvanNative" >&2; exit 1; }
echo "fresh root: ok"
