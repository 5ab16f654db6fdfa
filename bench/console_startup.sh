#!/usr/bin/env bash
# Cold start of Tallydesk to its main window on the screen, and its peak
# memory: the median of several fresh processes, each measured with
# /usr/bin/time -v. Beside it the same figures for a baseline measured in
# the same run: an empty Qt Widgets window built from the same Qt. Then the
# same start with a journal of a million uploaded records, which must show
# its window within 0.5 s.
#
#   bench/console_startup.sh [runs]      (default 7)
#
# TALLYDESK_BIN_DIR: folder with Tallydesk and journal_fill (default
# build/release/bin, built when missing). Without a display the whole
# measurement runs under Xvfb. "Cold" means a new process each run; the
# page cache is left alone.
#
# No start writes into the user's data folder: the plain starts use a
# journal in a temporary folder, the big journal is made once by
# journal_fill (through the journal's own code) and kept in
# build/bench-console-startup, named after the journal's schema source so
# that a changed schema makes a new one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-7}
bin=${TALLYDESK_BIN_DIR:-$root/build/release/bin}
big_records=1000000
big_bound_ms=500

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" "$0" "$@"
fi

if [ ! -x "$bin/Tallydesk" ] || [ ! -x "$bin/journal_fill" ]; then
  export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
  mkdir -p build
  cmake -S "$root" -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >build/release.configure.log 2>&1 \
    || { cat build/release.configure.log; exit 1; }
  cmake --build build/release -j "$(nproc)" --target Tallydesk journal_fill
  bin=$root/build/release/bin
fi

work=$root/build/bench-console-startup
mkdir -p "$work"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Baseline: an empty window that reports being shown the same way.
if [ ! -x "$work/empty_window" ]; then
  cat >"$work/empty_window.cpp" <<'CPP'
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <ctime>
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(782, 557);
    window.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.windowHandle() || !window.windowHandle()->isExposed())
            return;
        poll.stop();
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("shown-at %lld%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        std::fflush(stdout);
        QApplication::quit();
    });
    poll.start(1);
    return app.exec();
}
CPP
  g++ -O2 -std=c++20 -fPIC "$work/empty_window.cpp" -o "$work/empty_window" $(pkg-config --cflags --libs Qt6Widgets)
fi

median() { sort -n | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

# The big journal, made once.
schema_key=$(sha256sum tallydesk/journal/src/schema.cpp | cut -c1-12)
big=$work/journal-$big_records-$schema_key.sqlite
if [ ! -f "$big" ]; then
  rm -rf "$work"/journal-*.sqlite "$work/filling"
  mkdir -p "$work/filling"
  echo "console_startup: making a journal of $big_records uploaded records (once): $big"
  "$bin/journal_fill" "$work/filling/journal.sqlite" "$big_records"
  [ ! -e "$work/filling/journal.sqlite-wal" ] || { echo "console_startup: the journal was not closed" >&2; exit 1; }
  mv "$work/filling/journal.sqlite" "$big"
  rm -rf "$work/filling"
fi
stored=$(sqlite3 -readonly "$big" "select count(*) from records where kind = 'uploaded'")
[ "$stored" = "$big_records" ] || { echo "console_startup: $big holds $stored records, not $big_records" >&2; exit 1; }

# measure COMMAND...: prints "<median us> <median peak KiB>"
measure() {
  local times=() peaks=() i start out shown
  for i in $(seq "$runs"); do
    start=$(date +%s%N)
    out=$(TALLYDESK_QUIT_WHEN_SHOWN=1 QT_QPA_PLATFORM=xcb /usr/bin/time -v -o "$work/time.txt" "$@" 2>/dev/null)
    shown=$(sed -n 's/^shown-at //p' <<<"$out")
    [ -n "$shown" ] || { echo "console_startup: $1 did not report its window" >&2; exit 1; }
    times+=("$(( (shown - start) / 1000 ))")
    peaks+=("$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")")
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${peaks[@]}" | median)"
}

# The plain start: a journal that exists already (made by one start not
# measured), as every start after the first finds it.
small=$scratch/journal.sqlite
TALLYDESK_QUIT_WHEN_SHOWN=1 QT_QPA_PLATFORM=xcb "$bin/Tallydesk" --database "$small" >/dev/null 2>&1
figures=$(measure "$bin/Tallydesk" --database "$small")
read -r console_us console_kib <<<"$figures"
figures=$(measure "$work/empty_window")
read -r base_us base_kib <<<"$figures"
figures=$(measure "$bin/Tallydesk" --database "$big")
read -r big_us big_kib <<<"$figures"

# The guards: start-up time and peak memory at most three times the empty
# window's; with the big journal, the window within big_bound_ms.
awk -v runs="$runs" -v cu="$console_us" -v ck="$console_kib" -v bu="$base_us" -v bk="$base_kib" \
    -v gu="$big_us" -v gk="$big_kib" -v records="$big_records" -v gbound="$big_bound_ms" 'BEGIN {
  printf "Tallydesk cold start to main window shown: median %.1f ms over %d runs\n", cu / 1000, runs
  printf "Tallydesk peak memory (max RSS):           median %.1f MiB\n", ck / 1024
  printf "baseline, empty Qt window:                 %.1f ms, %.1f MiB\n", bu / 1000, bk / 1024
  printf "ratio to baseline:                         %.2fx time, %.2fx memory\n", cu / bu, ck / bk
  printf "with a journal of %d records:         %.1f ms, %.1f MiB (%.2fx the plain start)\n", records, gu / 1000, gk / 1024, gu / cu
  bound = 3
  failed = 0
  if (cu / bu > bound) failed = 1
  printf "guard %-40s ratio %.2f, bound at most %.2f: %s\n", "start-up time", cu / bu, bound, (cu / bu > bound) ? "FAIL" : "holds"
  if (ck / bk > bound) failed = 1
  printf "guard %-40s ratio %.2f, bound at most %.2f: %s\n", "peak memory", ck / bk, bound, (ck / bk > bound) ? "FAIL" : "holds"
  if (gu / 1000 > gbound) failed = 1
  printf "guard %-40s %.0f ms, bound at most %d ms: %s\n", "start-up with a big journal", gu / 1000, gbound, (gu / 1000 > gbound) ? "FAIL" : "holds"
  printf "guard: %s\n", failed ? "FAIL" : "every bound holds"
  exit failed
}'
