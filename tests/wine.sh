#!/usr/bin/env bash
# The end-to-end tests again, against the cross-built tolvane.exe under
# Wine, as ctest runs them (tests/CMakeLists.txt, label windows): one
# wineserver for them all, started before the first case and stopped after
# the last, and each case run with the tool and its runner named to it.
#   wine.sh WINDOWS_BUILD start
#   wine.sh WINDOWS_BUILD run E2E_TESTS [ARGUMENT...]
#   wine.sh WINDOWS_BUILD stop
# Where Wine or tolvane.exe is not there, each says so and skips (status
# 77); the listing of the cases needs neither.
set -euo pipefail
build=$1
action=$2
shift 2

skip() {
  printf '%s: Skipped\n%s\n' "${0##*/}" "$*"
  exit 77
}

if [ "$action" = run ]; then
  for arg in "$@"; do
    [ "$arg" != --gtest_list_tests ] || exec "$@"
  done
fi

wine=$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | sed -n 1p || true)
[ -n "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] || skip "Wine (Debian: wine64) is not installed"
[ -f "$build/tolvane.exe" ] || skip "$build/tolvane.exe is not built (cmake --preset windows)"
wineserver=${wine%/*}/wineserver
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all

case $action in
  start)
    # Without its preloader, Wine's loader now and then finds the C heap
    # over the pages it keeps for the shared user data, and the run ends
    # with status 1 before the program starts, printing nothing: about
    # one run in a few thousand, one stage in three. The cases would fail
    # by chance, so none runs.
    if [ ! -x "${wine%/*}/wine64-preloader" ]; then
      echo "wine.sh: ${wine%/*}/wine64-preloader is not there (Debian: wine64-preloader):" \
        "without it Wine fails a run now and then before the program starts" >&2
      exit 1
    fi
    # A server that an earlier run left, stopped before its last case,
    # would be waited for below for ever.
    "$wineserver" -k 2>/dev/null || true
    "$wine" wineboot -i >/dev/null 2>&1 || true
    # One wineserver for all the cases: one that shut down between two
    # runs, as it does a moment after the last program ends, could meet
    # the next run's start and fail it before the tool had run at all.
    # Once wineboot's own has ended, it is started to stay, away from
    # ctest's output, which would otherwise wait for it.
    "$wineserver" -w
    "$wineserver" -p </dev/null >/dev/null 2>&1
    ;;
  run)
    export TOLVANE="$build/tolvane.exe" TOLVANE_RUNNER="$wine"
    exec "$@"
    ;;
  stop)
    "$wineserver" -k 2>/dev/null || true
    ;;
  *)
    echo "wine.sh: no action '$action'" >&2
    exit 2
    ;;
esac
