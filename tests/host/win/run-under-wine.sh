#!/usr/bin/env bash
# Runs the cross-built Windows test program under Wine, headless.
#   run-under-wine.sh setup <prefix>
#   run-under-wine.sh run <prefix> <program.exe> [arguments...]
# Exits 77 (ctest's skip code) when mingw-w64 did not build the program or Wine
# is missing; with OSTREL_REQUIRE_PEERS set (CI) that fails the run instead.
set -u
mode=${1:?mode}
prefix=${2:?prefix}
shift 2

missing_peer() {
  if [ -n "${OSTREL_REQUIRE_PEERS:-}" ] && [ "${OSTREL_REQUIRE_PEERS}" != "0" ]; then
    echo "FAIL: missing peer $1 (OSTREL_REQUIRE_PEERS is set; scripts/install-deps.sh installs it)"
    exit 1
  fi
  echo "SKIP: missing peer $1"
  exit 77
}

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then wine=$(command -v "$candidate"); break; fi
done
if [ -z "$wine" ]; then
  missing_peer "Wine (apt-get install wine wine64)"
fi
wineserver=""
for candidate in wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
  if command -v "$candidate" >/dev/null 2>&1; then wineserver=$(command -v "$candidate"); break; fi
done

# A guard against hangs, not a measure of speed: every wait below ends on its
# condition, and the guard only turns a lost process into a prompt failure
# well inside ctest's time-out.
guard=${OSTREL_WINE_WAIT_SECONDS:-150}
# Runs a command for at most $1 seconds (then stops it; 124 or 137 when it
# had to).
bounded() {
  local seconds=$1
  shift
  [ "$seconds" -ge 1 ] || seconds=1
  timeout --kill-after=10 "$seconds" "$@"
}
timed_out() { [ "$1" -eq 124 ] || [ "$1" -eq 137 ]; }

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono/Gecko installer prompts; no display needed: the null graphics driver
# (set in the prefix below) gives real windows without an X server.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

case "$mode" in
  setup)
    if [ -f "$prefix/.ostrel-ready" ]; then
      echo "Wine prefix ready: $prefix"
      exit 0
    fi
    rm -rf "$prefix"
    mkdir -p "$prefix" || exit 1
    bounded "$guard" "$wine" wineboot -i >/dev/null 2>&1 </dev/null || { echo "wineboot failed or took over ${guard} s"; exit 1; }
    bounded "$guard" "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null \
      || { echo "could not select Wine's null graphics driver"; exit 1; }
    # The driver is read when the prefix's processes start: let them end first.
    if [ -n "$wineserver" ]; then
      bounded "$guard" "$wineserver" -w || { echo "Wine's processes did not end within ${guard} s"; exit 1; }
    fi
    touch "$prefix/.ostrel-ready" || exit 1
    echo "Wine prefix ready: $prefix"
    ;;
  run)
    program=${1:-}
    shift || true
    if [ -z "$program" ] || [ ! -f "$program" ]; then
      missing_peer "mingw-w64: the Windows layer was not cross-built (apt-get install g++-mingw-w64-x86-64)"
    fi
    if [ ! -f "$prefix/.ostrel-ready" ]; then
      echo "SKIP: no Wine prefix (the win_wine_prefix test did not run or failed)"
      exit 77
    fi
    # Output goes through a file: Wine's server and helper processes outlive the
    # program and would hold ctest's pipe open for seconds.
    output=$(mktemp)
    bounded "$guard" "$wine" "$program" "$@" >"$output" 2>&1 </dev/null
    status=$?
    grep -v -e 'wine32 is missing' -e 'multiarch needs' -e 'dpkg --add-architecture' -e 'apt-get install wine32' "$output"
    rm -f "$output"
    if timed_out "$status"; then echo "FAIL: the test program did not end within ${guard} s"; fi
    exit $status
    ;;
  two-instances)
    # Two real processes: the second start must hand over to the first and end
    # with 0; the first must see its window restored.
    program=${1:-}
    if [ -z "$program" ] || [ ! -f "$program" ]; then
      missing_peer "mingw-w64: the Windows layer was not cross-built (apt-get install g++-mingw-w64-x86-64)"
    fi
    if [ ! -f "$prefix/.ostrel-ready" ]; then
      echo "SKIP: no Wine prefix (the win_wine_prefix test did not run or failed)"
      exit 77
    fi
    markers=$(mktemp -d)
    # One bound for the whole check (first start, hand-over, first's end),
    # inside ctest's time-out of 400 s.
    total=${OSTREL_WINE_WAIT_SECONDS:-300}
    SECONDS=0
    left() { echo $((total - SECONDS)); }
    windows_markers=$(bounded "$(left)" "$wine" winepath -w "$markers" 2>/dev/null </dev/null | tr -d '\r')
    if [ -z "$windows_markers" ]; then echo "FAIL: winepath gave no Windows path for $markers"; rm -rf "$markers"; exit 1; fi
    stop_first() {
      kill "$first" 2>/dev/null
      for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$first" 2>/dev/null; wait "$first" 2>/dev/null
      echo "first instance log:"; cat "$markers/first.log" 2>/dev/null
      echo "second instance log:"; cat "$markers/second.log" 2>/dev/null
      ls "$markers"; rm -rf "$markers"
      echo "0 passed, 1 failed"
      exit 1
    }
    "$wine" "$program" "$windows_markers" >"$markers/first.log" 2>&1 </dev/null &
    first=$!
    # Waits for the first instance's own marker (or its end).
    while [ ! -f "$markers/ready" ] && [ ! -f "$markers/not-minimised" ] && kill -0 "$first" 2>/dev/null; do
      if [ "$(left)" -le 0 ]; then echo "FAIL: the first instance wrote no marker within ${total} s"; stop_first; fi
      sleep 0.1
    done
    if [ ! -f "$markers/ready" ]; then
      echo "FAIL: the first instance did not come up minimised"; stop_first
    fi
    # The second start looks for the first's window for about a minute.
    bounded "$(left)" "$wine" "$program" "$windows_markers" >"$markers/second.log" 2>&1 </dev/null
    second_status=$?
    if timed_out "$second_status"; then
      echo "FAIL: the second instance did not end within ${total} s of the check's start"; stop_first
    fi
    # The second start ends non-zero when it brought no window forward: then
    # nothing will ever end the first, so it is stopped here rather than
    # waited for.
    if [ "$second_status" -ne 0 ]; then
      echo "FAIL: the second instance ended with $second_status (no hand-over)"; stop_first
    fi
    # The restore reaches the first instance's window before the second's
    # ShowWindow returns, so the first is closing by now.
    while kill -0 "$first" 2>/dev/null; do
      if [ "$(left)" -le 0 ]; then
        echo "FAIL: the first instance did not end after the hand-over within ${total} s of the check's start"; stop_first
      fi
      sleep 0.1
    done
    wait "$first"
    first_status=$?
    echo "second instance: exit $second_status; first instance: exit $first_status"
    ls "$markers"
    status=0
    [ "$first_status" -eq 0 ] || { echo "FAIL: the first instance did not end with 0"; status=1; }
    # The first instance ends either because the second restored it (the
    # hand-over) or because it gave up waiting; only the first passes.
    [ -f "$markers/restored" ] || { echo "FAIL: the first window was not restored"; status=1; }
    [ ! -f "$markers/gave-up" ] || { echo "FAIL: the first instance gave up before the hand-over"; status=1; }
    rm -rf "$markers"
    [ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
    exit $status
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
