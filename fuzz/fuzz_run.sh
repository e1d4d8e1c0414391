#!/usr/bin/env bash
# Fuzzes one target for FUZZ_SECONDS seconds (60 by default; 0 skips it),
# as ctest runs it in the fuzz build (CMakeLists.txt, label fuzz). Its
# corpus grows in WORK/corpus, from the seeds copied in at each run; an
# input that breaks it is kept in WORK/crashes, to be copied into
# fuzz/crashes/TARGET, where every test build replays it.
#   fuzz_run.sh FUZZER WORK SEED... -- LIBFUZZER_OPTION...
# A seed is a file or a folder of them.
set -euo pipefail
fuzzer=$1
work=$2
shift 2
seconds=${FUZZ_SECONDS:-60}
if [ "$seconds" -le 0 ]; then
  printf '%s: Skipped\n%s\n' "${0##*/}" "FUZZ_SECONDS=$seconds asks for no fuzzing"
  exit 77
fi

if [ ! -x "$fuzzer" ]; then
  echo "fuzz_run.sh: $fuzzer was not built" >&2
  exit 1
fi

mkdir -p "$work/corpus" "$work/crashes"
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  if [ -d "$1" ]; then
    find "$1" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$work/corpus/" \;
  else
    cp "$1" "$work/corpus/"
  fi
  shift
done
[ $# -gt 0 ] && shift

target=${fuzzer##*/}
if ! "$fuzzer" -max_total_time="$seconds" "$@" -print_final_stats=1 \
  -artifact_prefix="$work/crashes/" "$work/corpus"; then
  echo "fuzz_run.sh: $target broke on the input kept in $work/crashes:" \
    "copy it into fuzz/crashes/${target#fuzz_}/ for every build to replay it" >&2
  exit 1
fi
