#!/usr/bin/env bash
# `cmake --install` into a staging directory: exactly the program and its desktop files, each
# accepted by the validator that desktops and distributions use, and consistent with each other.
#   install_tree_test.sh <build dir> <project version>
set -u
build=$1
version=$2
id=org.sorvan.SorvanNative
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail=0
bad() {
  echo "FAIL $*"
  fail=1
}

DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 || {
  cat "$stage.log"
  bad "cmake --install"
}
rm -f "$stage.log"
usr=$stage/usr

want="usr/bin/SorvanNative
usr/share/applications/$id.desktop
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/SorvanNative.1
usr/share/metainfo/$id.metainfo.xml"
got=$(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$got" != "$want" ]; then
  bad "installed files differ from the expected tree"
  diff <(echo "$want") <(echo "$got")
fi
[ -x "$usr/bin/SorvanNative" ] || bad "bin/SorvanNative is not executable"

line=$(env -u DISPLAY "$usr/bin/SorvanNative" --version)
status=$?
[ "$status" -eq 0 ] || bad "--version exits $status"
[[ "$line" =~ ^SorvanNative\ ${version//./\\.}(\ \(git\ [^\)]+\))?$ ]] || bad "--version printed '$line'"

# The validators: exit status 0 and no error lines (desktop-file-validate also prints hints).
desktop=$usr/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || bad "desktop-file-validate: $out"
echo "desktop-file-validate: ${out:-no remarks}"
if grep -q "error:" <<<"$out"; then bad "desktop-file-validate reports an error"; fi
out=$(appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" 2>&1) ||
  bad "appstreamcli validate: $out"
echo "appstreamcli validate: $out"
out=$(appstreamcli validate-tree --no-net "$stage" 2>&1) || bad "appstreamcli validate-tree: $out"
echo "appstreamcli validate-tree: $out"
page=$usr/share/man/man1/SorvanNative.1
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$stage/man.txt")
[ -z "$warnings" ] || bad "man --warnings: $warnings"
echo "man --warnings: ${warnings:-no warnings}"

# The desktop entry names the program as installed, in English and Simplified Chinese.
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Type)" = Application ] || bad "Type is '$(entry Type)'"
[ "$(entry Name)" = SorvanNative ] || bad "Name is '$(entry Name)'"
entry 'Name\[zh_CN\]' | grep -qP '[\x{4e00}-\x{9fff}]' || bad "Name[zh_CN] has no Chinese text"
[ "$(entry Categories)" = "AudioVideo;Video;Network;" ] || bad "Categories is '$(entry Categories)'"
exec_word=$(entry Exec | cut -d' ' -f1)
[ -x "$usr/bin/$exec_word" ] || bad "Exec=$exec_word is not the installed program"
# Shells match the window to its entry by WM_CLASS, which GLib takes from the program's name.
[ "$(entry StartupWMClass)" = "$exec_word" ] || bad "StartupWMClass is not $exec_word"
icon=$(entry Icon)
[ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || bad "Icon=$icon is not the installed icon"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$usr/share/metainfo/$id.metainfo.xml" ||
  bad "the metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$usr/share/metainfo/$id.metainfo.xml" || bad "the metainfo's id is not $id"

# The icon as desktops draw it (gdk-pixbuf's SVG loader): a blue badge on a clear background.
if gdk-pixbuf-thumbnailer -s 64 "$usr/share/icons/hicolor/scalable/apps/$icon.svg" "$stage/icon.png"; then
  size=$(identify -format '%wx%h' "$stage/icon.png")
  [ "$size" = 64x64 ] || bad "the icon renders at $size"
  corner=$(convert "$stage/icon.png" -format '%[fx:int(255*p{0,0}.a)]' info:)
  [ "$corner" -eq 0 ] || bad "the icon's corner is not transparent (alpha $corner)"
  read -r r g b < <(convert "$stage/icon.png" -format '%[fx:int(255*p{8,32}.r)] %[fx:int(255*p{8,32}.g)] %[fx:int(255*p{8,32}.b)]' info:)
  [ "$b" -gt 150 ] && [ "$b" -gt "$r" ] && [ "$b" -gt "$g" ] || bad "the badge is not blue ($r $g $b)"
else
  bad "gdk-pixbuf-thumbnailer cannot render the icon"
fi

# The manual page covers every mode and option of the usage text, --server and --version, the
# exit statuses and the environment.
words=$(env -u DISPLAY "$usr/bin/SorvanNative" --help | grep -oE -- '(^|[[ |])--?[a-z][a-z-]*' |
  sed 's/^[[ |]*//' | sort -u)
for word in $words --server --version --help; do
  grep -qF -- "$word" "$stage/man.txt" || bad "the manual page does not mention $word"
done
for section in NAME SYNOPSIS DESCRIPTION MODES OPTIONS "EXIT STATUS" ENVIRONMENT; do
  grep -q "^$section\$" "$stage/man.txt" || bad "the manual page has no $section section"
done
exit_section=$(sed -n '/^EXIT STATUS$/,/^[A-Z]/p' "$stage/man.txt")
for code in 0 1 2; do
  grep -qE "^ +$code +" <<<"$exit_section" || bad "EXIT STATUS does not explain $code"
done
sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' "$stage/man.txt" | grep -q DISPLAY || bad "ENVIRONMENT lacks DISPLAY"
grep -q "SorvanNative $version" "$stage/man.txt" || bad "the manual page is not of version $version"

[ "$fail" -eq 0 ] && echo "install tree: ok" || echo "install tree: FAILED"
exit "$fail"
