#!/usr/bin/env bash
# Builds tolvane and runs every test: the suite as built for use, the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# target for FUZZ_SECONDS (60 by default; 0 skips it). Installs what the
# tests need first when it is missing (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
for pkg in cmake g++ libgtest-dev clang libclang-rt-dev groff-base man-db; do
  have "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== package"
(cd build && cpack -G "DEB;TGZ" >/dev/null)
contents=$(dpkg-deb --contents build/tolvane_*.deb)
for f in ./usr/bin/tolvane ./usr/share/man/man1/tolvane.1; do
  grep -q " $f\$" <<<"$contents" || { echo "the package lacks $f"; exit 1; }
done
tar tzf build/tolvane-*-Linux-*.tar.gz | grep -q '/bin/tolvane$'
tar tzf build/tolvane-*-Linux-*.tar.gz | grep -q '/share/man/man1/tolvane.1$'
echo "packages hold the tool and its manual page"

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz for ${fuzz_seconds}s"
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_FUZZ=ON
  cmake --build build-fuzz -j"$jobs" --target fuzz_convert
  mkdir -p build-fuzz/corpus
  cp examples/TESTCARD.GRP fuzz/corpus/* build-fuzz/corpus/
  ./build-fuzz/fuzz_convert -max_total_time="$fuzz_seconds" -max_len=8192 \
    -print_final_stats=1 build-fuzz/corpus
fi
echo "== all tests passed"
