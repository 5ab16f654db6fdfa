#!/usr/bin/env bash
# Installs the build tree BUILD into a scratch prefix and checks what an
# installed Tallydesk needs: the programs run from there on their own run
# path (no LD_LIBRARY_PATH) and print VERSION, the libraries are the
# installed ones, the desktop entry and the AppStream file validate, and each
# manual page names every option its program's --help lists.
#
#   install_test.sh BUILD VERSION
set -euo pipefail
build=$1 version=$2
programs=(Tallydesk tillwire-serve tarnwick-terminal tallydesk-cli)

prefix=$(realpath "$(mktemp -d)")
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$prefix.install.log" 2>&1 || {
  cat "$prefix.install.log" >&2; rm -f "$prefix.install.log"; exit 1; }
rm -f "$prefix.install.log"
cd "$prefix"

# The layout.
libdir=$(dirname "$(find "$prefix" -name libtillwire.so -print -quit)")
[ -n "$libdir" ] || { echo "FAIL: no libtillwire.so installed" >&2; exit 1; }
case "${libdir#"$prefix"/}" in
  lib/tallydesk | lib/*-linux-gnu*/tallydesk) ;;
  *) fail "libraries in ${libdir#"$prefix"/}, not lib…/tallydesk" ;;
esac
id=invalid.example.Tallydesk
for f in "${programs[@]/#/bin/}" "$libdir/libTarnwick.so" \
         "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
         "share/icons/hicolor/scalable/apps/$id.svg" \
         share/doc/tallydesk/README.md share/doc/tallydesk/docs/architecture.md \
         share/doc/tallydesk/docs/images/console.png \
         share/doc/tallydesk/copyright share/doc/tallydesk/changelog.gz; do
  [ -e "$f" ] || fail "$f is missing"
done
for size in 16 32 48 64 128 256; do
  png=share/icons/hicolor/${size}x${size}/apps/$id.png
  if [ ! -f "$png" ]; then fail "$png is missing"; continue; fi
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done

# The programs, from the prefix alone.
for p in "${programs[@]}"; do
  out=$(env -u LD_LIBRARY_PATH "bin/$p" --version 2>&1) || fail "$p --version failed: $out"
  [ "$out" = "$p $version" ] || fail "$p --version printed '$out', not '$p $version'"
  runpath=$(readelf -d "bin/$p" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    *"$build"*) fail "$p's run path names the build tree: $runpath" ;;
  esac
done
for lib in libTarnwick.so libtillwire.so; do
  where=$(env -u LD_LIBRARY_PATH ldd bin/Tallydesk | awk -v l="$lib" '$1 == l { print $3 }')
  [ "$(realpath -m "$where")" = "$libdir/$lib" ] || fail "the installed Tallydesk loads $lib from '$where'"
done
where=$(env -u LD_LIBRARY_PATH ldd bin/tillwire-serve | awk '$1 == "libtillwire.so" { print $3 }')
[ "$(realpath -m "$where")" = "$libdir/libtillwire.so" ] || fail "the installed tillwire-serve loads libtillwire.so from '$where'"

# Desktop entry and AppStream file.
desktop-file-validate "share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx 'Categories=Utility;' "share/applications/$id.desktop" || fail "the desktop entry is not in Utility"
grep -q '^Name\[zh_CN\]=' "share/applications/$id.desktop" || fail "the desktop entry has no Chinese name"
appstreamcli validate --no-net "share/metainfo/$id.metainfo.xml" >"$prefix/appstream.log" 2>&1 ||
  { cat "$prefix/appstream.log" >&2; fail "appstreamcli validate"; }
grep -q "<release version=\"$version\"" "share/metainfo/$id.metainfo.xml" ||
  fail "the AppStream file does not name version $version"

# Each manual page names every option of its program's --help.
for p in "${programs[@]}"; do
  page=share/man/man1/$p.1.gz
  [ -f "$page" ] || { fail "$page is missing"; continue; }
  # roff writes a hyphen as \-
  text=$(zcat "$page" | sed 's/\\-/-/g')
  help=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "bin/$p" --help 2>&1) || fail "$p --help failed"
  options=$(grep -oE -- '(^|[[:space:],[])--[a-z][a-z0-9-]*' <<<"$help" | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
  [ -n "$options" ] || fail "$p --help lists no option"
  for o in $options; do
    grep -qE -- "(^|[^a-z0-9-])$o([^a-z0-9-]|$)" <<<"$text" || fail "$page does not mention $o"
  done
  if command -v man >/dev/null; then man -l "$page" >/dev/null 2>&1 </dev/null || fail "man cannot read $page"; fi
done

if [ "$failures" -ne 0 ]; then
  echo "install_test: $failures failures" >&2
  exit 1
fi
echo "install_test: everything installed and checked under a scratch prefix"
