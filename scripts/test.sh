#!/usr/bin/env bash
# Builds tolvane and runs every test: the suite as built for use, the
# packages, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the end-to-end tests against a cross-built
# tolvane.exe under Wine (WINDOWS=0 skips them), and the fuzz target for
# FUZZ_SECONDS (60 by default; 0 skips it). Installs what the tests need
# first when it is missing (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-60}
windows=${WINDOWS:-1}
jobs=$(nproc 2>/dev/null || echo 2)

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
packages=(cmake g++ libgtest-dev clang libclang-rt-dev groff-base man-db imagemagick python3-pil)
if [ "$windows" != 0 ]; then
  packages+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 locales)
fi
for pkg in "${packages[@]}"; do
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

if [ "$windows" != 0 ]; then
  echo "== build tolvane.exe and run the end-to-end tests under Wine"
  cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
  cmake --build build-windows -j"$jobs"
  (cd build-windows && cpack -G ZIP >/dev/null)
  zip_contents=$(cmake -E tar tf build-windows/tolvane-*-Windows-*.zip)
  grep -q '/tolvane.exe$' <<<"$zip_contents" && grep -q '/README.txt$' <<<"$zip_contents" \
    || { echo "the Windows ZIP lacks tolvane.exe or README.txt"; exit 1; }
  # Wine takes the ANSI code page from the locale: the Japanese cases need
  # one whose code page is Shift_JIS.
  locale -a | grep -qix 'ja_JP.utf8' || localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
  wine=$(dpkg -L wine64 | grep '/wine64$' | head -n 1)
  export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all
  "$wine" wineboot -i >/dev/null 2>&1 || true
  TOLVANE="$PWD/build-windows/tolvane.exe" TOLVANE_RUNNER="$wine" ./build/tests/e2e_tests
  "${wine%/*}/wineserver" -k || true
fi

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
