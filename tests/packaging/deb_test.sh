#!/usr/bin/env bash
# The Debian package: lintian finds no error, it holds exactly the installed files plus Debian's
# documentation, and its dependencies were found in the binary.
#   deb_test.sh <package file> <project version>
set -u
deb=$1
version=$2
fail=0
bad() {
  echo "FAIL $*"
  fail=1
}

# lintian exits non-zero on errors; its remarks are printed for the record.
out=$(lintian --display-info "$deb" 2>&1)
status=$?
echo "lintian: ${out:-no remarks}"
[ "$status" -eq 0 ] || bad "lintian exits $status"
if grep -q '^E:' <<<"$out"; then bad "lintian reports errors"; fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sorvan-native ] || bad "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || bad "Version is '$(field Version)', the project's $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || bad "Architecture is '$(field Architecture)'"
[ -n "$(field Description)" ] || bad "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# One package per library the program links; a hand-written list would miss or invent some.
for lib in libc6 'libstdc\+\+6' libfmt9 libavcodec59 libpulse0 'libcurl4' 'libwebkit2gtk-4\.1-0' \
  'libgtk-3-0' libx11-6 libxrandr2 libssl3 libsrtp2-1 libopus0 libdrm2; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || bad "Depends lacks $lib"
done

want="./usr/bin/SorvanNative
./usr/share/applications/org.sorvan.SorvanNative.desktop
./usr/share/doc/sorvan-native/changelog.gz
./usr/share/doc/sorvan-native/copyright
./usr/share/icons/hicolor/scalable/apps/org.sorvan.SorvanNative.svg
./usr/share/man/man1/SorvanNative.1.gz
./usr/share/metainfo/org.sorvan.SorvanNative.metainfo.xml"
got=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
if [ "$got" != "$want" ]; then
  bad "the package's files differ from the expected list"
  diff <(echo "$want") <(echo "$got")
fi
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || bad "files are owned by $owners"

[ "$fail" -eq 0 ] && echo "package: ok" || echo "package: FAILED"
exit "$fail"
