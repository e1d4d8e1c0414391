#!/usr/bin/env bash
# Builds tolvane and runs every test, in stages, each named after the
# CMake preset it builds and tests (CMakePresets.json):
#   release   the unit and end-to-end tests, the install and editors
#             tests, the fuzz targets' replays, and the check that the
#             binary is hardened;
#   desktop   the GIMP plug-in and the thumbnailer, tested against GIMP and
#             GDK-Pixbuf themselves (DESKTOP=0 skips them);
#   package   the checks a distribution runs (PACKAGING=0 skips them): the
#             DEB and the TGZ with the licence and the changelog, lintian
#             on the DEB, the manual page under mandoc and groff, and a
#             build with the packager's flags and shared libraries;
#   sanitize  the tests again under AddressSanitizer and
#             UndefinedBehaviorSanitizer;
#   windows   a cross-built tolvane.exe: its ZIP, its PE header, and the
#             end-to-end tests against it under Wine (WINDOWS=0 skips them);
#   fuzz      each fuzz target for FUZZ_SECONDS (60 by default; 0 skips it).
#   bash scripts/test.sh [STAGE...]
# runs the stages named, in that order, or without a name every one, in
# the order above. Each stage's tests are ctest's, by label (unit, e2e,
# release, desktop, package, windows, fuzz), through the preset of its
# name.
# First scripts/install-deps.sh installs, as root, the Debian packages the
# stages need when they are missing. As anyone else it cannot: it names
# them and the command that installs them, and the run stops, so that a
# run never passes by leaving out what it could not do.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-60}
windows=${WINDOWS:-1}
packaging=${PACKAGING:-1}
desktop=${DESKTOP:-1}
jobs=$(nproc 2>/dev/null || echo 2)
all_stages=(release desktop package sanitize windows fuzz)

fail() {
  echo "test.sh: $*" >&2
  exit 1
}

asked=("$@")
[ ${#asked[@]} -gt 0 ] || asked=("${all_stages[@]}")
stages=()
for stage in "${asked[@]}"; do
  case $stage in
    release | sanitize) ;;
    desktop) [ "$desktop" != 0 ] || { echo "== desktop: left out (DESKTOP=0)"; continue; } ;;
    package) [ "$packaging" != 0 ] || { echo "== package: left out (PACKAGING=0)"; continue; } ;;
    windows) [ "$windows" != 0 ] || { echo "== windows: left out (WINDOWS=0)"; continue; } ;;
    fuzz) [ "$fuzz_seconds" -gt 0 ] || { echo "== fuzz: left out (FUZZ_SECONDS=$fuzz_seconds)"; continue; } ;;
    *) fail "no stage '$stage': the stages are ${all_stages[*]}" ;;
  esac
  stages+=("$stage")
done
[ ${#stages[@]} -gt 0 ] || fail "no stage left to run"

if ! bash scripts/install-deps.sh "${stages[@]}"; then
  [ "$(id -u)" = 0 ] || fail "stopped before building anything: only root may install what is missing"
  fail "stopped before building anything"
fi

# What the tests left out, and why: in ctest's log, the line after each
# "Skipped" (gtest's, or a check script's) gives the reason. Counted per
# stage and reason into $skips.
skips=$(mktemp)
cleanup() { rm -f "$skips"; }
trap cleanup EXIT
note_skips() {
  awk -v stage="$1" '/: Skipped$/ { if ((getline why) > 0) n[why]++ }
    END { for (w in n) printf "  %s: %d skipped: %s\n", stage, n[w], w }' "$2" | sort >>"$skips"
}

# The release build: the tool itself, and the test programs that the
# package and windows stages run too. Configured and built once a run.
release_built=0
build_release() {
  [ "$release_built" = 0 ] || return 0
  cmake --preset release
  cmake --build --preset release -j"$jobs"
  release_built=1
}

stage_release() {
  echo "== build and test: unit, end-to-end and release tests"
  build_release
  ctest --preset release -j"$jobs"
  note_skips release build/Testing/Temporary/LastTest.log
}

stage_desktop() {
  echo "== the desktop's plug-ins, tested against GIMP and GDK-Pixbuf"
  build_release
  ctest --preset desktop -j"$jobs"
  note_skips desktop build/Testing/Temporary/LastTest.log
}

stage_package() {
  echo "== packages, the checks a distribution runs on them, and the packager's build"
  build_release
  ctest --preset package -j"$jobs"
  note_skips package build/Testing/Temporary/LastTest.log
}

# A stage that is its preset alone, built in DIR: configured, built and
# tested, with ctest's further arguments, and its skips noted.
preset_stage() {
  local preset=$1 dir=$2
  shift 2
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs" "$@"
  note_skips "$preset" "$dir/Testing/Temporary/LastTest.log"
}

stage_sanitize() {
  echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
  preset_stage sanitize build-sanitize
}

stage_windows() {
  echo "== build tolvane.exe; its ZIP, its PE header and the end-to-end tests under Wine"
  build_release
  cmake --preset windows
  cmake --build --preset windows -j"$jobs"
  # The tests stop their wineserver once the last has run; this stops it
  # too should the run end before that.
  trap 'bash tests/wine.sh "$PWD/build-windows" stop >/dev/null || true; cleanup' EXIT
  ctest --preset windows -j"$jobs"
  note_skips windows build/Testing/Temporary/LastTest.log
}

stage_fuzz() {
  echo "== fuzz each target for ${fuzz_seconds}s"
  FUZZ_SECONDS=$fuzz_seconds preset_stage fuzz build-fuzz --timeout $((fuzz_seconds + 600))
}

for stage in "${stages[@]}"; do
  started=$SECONDS
  "stage_$stage"
  echo "== the $stage stage passed in $((SECONDS - started)) s"
done
if [ -s "$skips" ]; then
  echo "== all tests passed; $(awk '{ n += $2 } END { print n }' "$skips") were skipped, as they cannot run there:"
  cat "$skips"
else
  echo "== all tests passed; none was skipped"
fi
