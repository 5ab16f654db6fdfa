#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/package builds it, lintian
# finds no error in it, and unpacked into a scratch root (dpkg-deb -x) its
# programs run from there: each prints its version, and the console, in
# picture mode on the offscreen platform, connects to the unpacked emulator
# and writes a picture of every page.
#
#   packaging/tests/package_test.sh [DEB]    (default: build it with scripts/package)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  scripts/package
  deb=$(ls "$root"/build/package/tallydesk_*.deb)
fi
version=$(sed -n 's/^project(Tallydesk VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

work=$(realpath "$(mktemp -d)")
emulator=
cleanup() {
  if [ -n "$emulator" ]; then kill "$emulator" 2>/dev/null || true; wait "$emulator" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
passed=0 failed=0
check() { # name, command...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAIL: $name" >&2; fi
}

echo "== lintian $(basename "$deb")"
# Run as root it says so; not a finding.
lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges' | tee "$work/lintian.log" || true
check "lintian reports no error" bash -c '! grep -q "^E: " "$0"' "$work/lintian.log"

dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset LD_LIBRARY_PATH

for p in Tallydesk tillwire-serve tarnwick-terminal tallydesk-cli; do
  check "$p --version" bash -c '[ "$("$0" --version)" = "$1" ]' "$bin/$p" "$p $version"
done
loads_unpacked() { # program library
  local where
  where=$(ldd "$1" | awk -v l="$2" '$1 == l { print $3 }')
  [ -n "$where" ] && [ "$(realpath "$where")" = "$work/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/tallydesk/$2" ]
}
check "the console loads the unpacked libTarnwick.so" loads_unpacked "$bin/Tallydesk" libTarnwick.so
check "the console loads the unpacked libtillwire.so" loads_unpacked "$bin/Tallydesk" libtillwire.so

# The unpacked emulator, on loopback, for the console to connect to.
log=$work/emulator.log
"$bin/tarnwick-terminal" --listen 127.0.0.1 --port 0 --clock-id 24 --quiet </dev/null >"$log" 2>&1 &
emulator=$!
for _ in $(seq 100); do
  grep -q '^ready' "$log" && break
  kill -0 "$emulator" 2>/dev/null || break
  sleep 0.1
done
port=$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
check "the unpacked emulator listens" test -n "$port"

pictures=$work/pictures
console() {
  TALLYDESK_SCREENSHOTS=$pictures TALLYDESK_SCREENSHOTS_PORT=${port:-0} QT_QPA_PLATFORM=offscreen \
    TILLWIRE_LISTEN_ADDRESS=127.0.0.1 timeout 300 "$bin/Tallydesk" --database none >"$work/console.log" 2>&1 ||
    { cat "$work/console.log" >&2; return 1; }
  ls "$pictures"/*.png >/dev/null 2>&1 || { echo "no pictures written" >&2; return 1; }
  for png in "$pictures"/*.png; do
    file -b "$png" | grep -q '^PNG image data' || { echo "$png is no picture" >&2; return 1; }
  done
  grep -q '联机成功' "$work/console.log" || { cat "$work/console.log" >&2; return 1; }
}
check "the unpacked console connects and writes its pictures" console
echo "pictures: $(ls "$pictures" 2>/dev/null | wc -l)"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
