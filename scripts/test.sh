#!/usr/bin/env bash
# Builds tolvane and runs every test, in stages:
#   - the suite as built for use, with the install test, and the check that
#     the binary is hardened;
#   - the checks a distribution runs (PACKAGING=0 skips them): the DEB and
#     the TGZ with the licence and the changelog, lintian on the DEB, the
#     manual page under mandoc and groff, and a build with the packager's
#     flags and shared libraries;
#   - the suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   - the end-to-end tests against a cross-built tolvane.exe under Wine, and
#     its PE header (WINDOWS=0 skips them);
#   - the fuzz target for FUZZ_SECONDS (60 by default; 0 skips it).
# As root, it first installs the Debian packages the stages need when they
# are missing. As anyone else it cannot: it names them and the command that
# installs them, and stops, so that a run never passes by leaving out what
# it could not do.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-60}
windows=${WINDOWS:-1}
packaging=${PACKAGING:-1}
jobs=$(nproc 2>/dev/null || echo 2)

fail() {
  echo "test.sh: $*" >&2
  exit 1
}

# What each stage needs, and the switch that skips it.
stages=("build||cmake g++ libgtest-dev libpng-dev zlib1g-dev groff-base man-db imagemagick python3-pil strace time")
if [ "$packaging" != 0 ]; then
  stages+=("packaging|PACKAGING=0|lintian mandoc dpkg-dev")
fi
if [ "$windows" != 0 ]; then
  stages+=("Windows|WINDOWS=0|g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev wine64 locales")
fi
if [ "$fuzz_seconds" -gt 0 ]; then
  stages+=("fuzzing|FUZZ_SECONDS=0|clang libclang-rt-dev")
fi

# Wine takes the ANSI code page from the locale: the Japanese cases need
# one whose code page is Shift_JIS.
need_locale=0
if [ "$windows" != 0 ] && ! locale -a 2>/dev/null | grep -ix 'ja_JP.utf8' >/dev/null; then
  need_locale=1
fi
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep 'ok installed' >/dev/null; }
need=()
skips=()
for stage in "${stages[@]}"; do
  IFS='|' read -r name switch packages <<<"$stage"
  missing=()
  for pkg in $packages; do
    have "$pkg" || missing+=("$pkg")
  done
  need+=(${missing[@]+"${missing[@]}"})
  if [ "$name" = Windows ] && [ "$need_locale" = 1 ]; then
    missing+=("the ja_JP.UTF-8 locale")
  fi
  if [ ${#missing[@]} -gt 0 ] && [ -n "$switch" ]; then
    skips+=("$switch skips the $name stage, which needs $(printf '%s, ' "${missing[@]}" | sed 's/, $//')")
  fi
done

if [ ${#need[@]} -gt 0 ] || [ "$need_locale" = 1 ]; then
  if [ "$(id -u)" = 0 ]; then
    if [ ${#need[@]} -gt 0 ]; then
      echo "== installing ${need[*]}"
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq
      apt-get install -y -qq --no-install-recommends "${need[@]}"
    fi
    if [ "$need_locale" = 1 ]; then
      echo "== making the ja_JP.UTF-8 locale"
      localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
    fi
  else
    sudo="sudo " as=
    command -v sudo >/dev/null || { sudo= as=" as root"; }
    if [ ${#need[@]} -gt 0 ]; then
      echo "test.sh: these Debian packages are missing: ${need[*]}"
      echo "Install them$as with:"
      echo "    ${sudo}apt-get install --no-install-recommends ${need[*]}"
    fi
    if [ "$need_locale" = 1 ]; then
      echo "test.sh: the Windows stage needs the ja_JP.UTF-8 locale. Make it$as with:"
      echo "    ${sudo}localedef -i ja_JP -f UTF-8 ja_JP.UTF-8"
    fi
    if [ ${#skips[@]} -gt 0 ]; then
      echo "Or leave a stage out by asking for it:"
      printf '    %s\n' "${skips[@]}"
    fi
    fail "stopped before building anything: only root may install what is missing"
  fi
fi

# An ELF binary built as a distribution would: position independent (of
# type DYN and flagged PIE), its relocations all bound at start (BIND_NOW)
# and then made read-only (GNU_RELRO).
check_hardened() {
  local elf=$1 header dynamic segments
  header=$(readelf -hW "$elf")
  dynamic=$(readelf -dW "$elf")
  segments=$(readelf -lW "$elf")
  grep -E '^ *Type: +DYN ' <<<"$header" >/dev/null || fail "$elf is not position independent"
  grep -E '\(FLAGS_1\) .*Flags:.* PIE' <<<"$dynamic" >/dev/null || fail "$elf is not flagged PIE"
  grep -E '\(FLAGS\) .*BIND_NOW' <<<"$dynamic" >/dev/null || fail "$elf lacks BIND_NOW"
  grep -E ' GNU_RELRO ' <<<"$segments" >/dev/null || fail "$elf lacks GNU_RELRO"
}

# lintian on a DEB fails the run on any error or warning but those that
# the allow-list file names, each with its reason.
lint_deb() {
  local deb=$1 allowed=$2 lint bad
  lint=$(lintian --fail-on none -EvI --pedantic "$deb" 2>/dev/null) || fail "lintian did not run"
  echo "$lint"
  bad=$(awk 'FILENAME == ARGV[1] { if ($1 !~ /^#/ && NF) allowed[$1] = 1; next }
             /^[EW]: / && !($3 in allowed)' "$allowed" - <<<"$lint")
  [ -z "$bad" ] || fail "lintian finds fault with $deb: $bad"
}

# What the tests left out, and why: in gtest's output, the line after each
# "Skipped" gives the reason. Counted per stage and reason into $skips.
skips=$(mktemp)
trap 'rm -f "$skips"' EXIT
note_skips() {
  awk -v stage="$1" '/: Skipped$/ { if ((getline why) > 0) n[why]++ }
    END { for (w in n) printf "  %s: %d skipped: %s\n", stage, n[w], w }' "$2" | sort >>"$skips"
}

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
note_skips build build/Testing/Temporary/LastTest.log

echo "== the tool is hardened"
check_hardened build/tolvane
# Linked statically, as static-pie: no interpreter and no libraries.
if readelf -lW build/tolvane | grep ' INTERP ' >/dev/null; then
  fail "build/tolvane is not static-pie: it names a dynamic loader"
fi
if readelf -dW build/tolvane | grep '(NEEDED)' >/dev/null; then
  fail "build/tolvane is not static-pie: it needs shared libraries"
fi
# The tool's own code, not only the C library linked into it, checks its
# stack frames and calls the fortified forms of the C library's functions.
core=$(readelf -sW build/libcli.a build/libformats.a)
grep -E ' UND __stack_chk_fail$' <<<"$core" >/dev/null || fail "the tool's code has no stack protector"
grep -E ' UND __[a-z]+_chk$' <<<"$core" >/dev/null || fail "the tool's code has no fortified calls"
readelf -sW build/tolvane | grep -E ' __stack_chk_fail$' >/dev/null \
  || fail "build/tolvane has no stack protector"
echo "static-pie, BIND_NOW, GNU_RELRO, stack protector and fortified calls"

if [ "$packaging" != 0 ]; then
  echo "== packages and the checks a distribution runs on them"
  (cd build && cpack -G "DEB;TGZ" >/dev/null)
  deb=$(echo build/tolvane_*.deb)
  contents=$(dpkg-deb --contents "$deb")
  for f in ./usr/bin/tolvane ./usr/share/man/man1/tolvane.1.gz \
    ./usr/share/doc/tolvane/copyright ./usr/share/doc/tolvane/changelog.gz; do
    grep " $f\$" <<<"$contents" >/dev/null || fail "the DEB lacks $f"
  done
  rm -rf build/deb-contents
  dpkg-deb -x "$deb" build/deb-contents
  doc=build/deb-contents/usr/share/doc/tolvane
  check_hardened build/deb-contents/usr/bin/tolvane
  if readelf -SW build/deb-contents/usr/bin/tolvane | grep ' \.symtab ' >/dev/null; then
    fail "the DEB's binary is not stripped"
  fi
  gzip -dc build/deb-contents/usr/share/man/man1/tolvane.1.gz | cmp - doc/tolvane.1
  gzip -dc "$doc/changelog.gz" | cmp - CHANGELOG
  test "$(dpkg-parsechangelog -l CHANGELOG -S Version)" = "$(dpkg-deb -f "$deb" Version)" \
    || fail "CHANGELOG's latest version is not the package's"
  # The copyright file in the machine-readable format, holding LICENSE's
  # text one space in, with " ." for an empty line.
  head -n 1 "$doc/copyright" \
    | grep -x 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' >/dev/null \
    || fail "the DEB's copyright file is not in the machine-readable format"
  diff <(sed -n '/^Permission/,$p' LICENSE | sed -e 's/^$/./' -e 's/^/ /') \
    <(sed -n '/^ Permission/,$p' "$doc/copyright") || fail "the DEB's copyright file is not LICENSE"

  lint_deb "$deb" scripts/lintian-allowed
  echo "lintian: no error or warning but those that scripts/lintian-allowed accepts"

  tgz=$(echo build/tolvane-*-Linux-*.tar.gz)
  tgz_contents=$(tar tzf "$tgz")
  for f in /bin/tolvane /share/man/man1/tolvane.1.gz /share/doc/tolvane/copyright \
    /share/doc/tolvane/changelog.gz; do
    grep "$f\$" <<<"$tgz_contents" >/dev/null || fail "the TGZ lacks $f"
  done
  tar xzf "$tgz" -O --wildcards '*/share/doc/tolvane/copyright' | cmp - "$doc/copyright"

  lint=$(mandoc -Tlint doc/tolvane.1 2>&1) || fail "mandoc finds fault with the manual page: $lint"
  [ -z "$lint" ] || fail "mandoc finds fault with the manual page: $lint"
  lint=$(groff -ww -man -z doc/tolvane.1 2>&1)
  [ -z "$lint" ] || fail "groff warns about the manual page: $lint"
  echo "DEB and TGZ hold the tool, the manual page, the licence and the changelog; lintian, mandoc and groff are content"

  echo "== build as a packager would: dpkg-buildflags, shared libraries"
  (
    eval "$(dpkg-buildflags --export=sh)"
    cmake -S . -B build-shared -DCMAKE_BUILD_TYPE=None -DTOLVANE_STATIC=OFF -DTOLVANE_TESTS=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  )
  # The distribution's flags would not be seen to reach the build on a
  # rebuild of object files already there.
  cmake --build build-shared --clean-first -j"$jobs" >build-shared/build.log 2>&1 \
    || { cat build-shared/build.log; fail "the packager's build failed"; }
  if grep -i 'warning:' build-shared/build.log; then
    fail "the packager's build warns"
  fi
  for flag in -Wdate-time -D_FORTIFY_SOURCE=2 -Werror=format-security; do
    grep -- "$flag" build-shared/compile_commands.json >/dev/null \
      || fail "$flag from dpkg-buildflags did not reach the compiler"
  done
  check_hardened build-shared/tolvane
  (cd build-shared && cpack -G DEB >/dev/null)
  shared_deb=$(echo build-shared/tolvane_*.deb)
  depends=$(dpkg-deb -f "$shared_deb" Depends)
  grep 'libc6' <<<"$depends" >/dev/null && grep 'libstdc++6' <<<"$depends" >/dev/null \
    || fail "the shared build's DEB does not declare its libraries: '$depends'"
  # Its binary is an ordinary dynamic one: no tag is allowed.
  lint_deb "$shared_deb" /dev/null
  echo "the shared build depends on $depends"
fi

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
note_skips sanitizers build-sanitize/Testing/Temporary/LastTest.log

if [ "$windows" != 0 ]; then
  echo "== build tolvane.exe and run the end-to-end tests under Wine"
  cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
  cmake --build build-windows -j"$jobs"
  (cd build-windows && cpack -G ZIP >/dev/null)
  zip=$(echo build-windows/tolvane-*-Windows-*.zip)
  zip_contents=$(cmake -E tar tf "$zip")
  for f in /tolvane.exe /README.txt /LICENSE.txt; do
    grep "$f\$" <<<"$zip_contents" >/dev/null || fail "the Windows ZIP lacks ${f#/}"
  done
  rm -rf build-windows/zip-contents && mkdir build-windows/zip-contents
  (cd build-windows/zip-contents && cmake -E tar xf "../${zip#build-windows/}")
  cmp build-windows/zip-contents/*/LICENSE.txt LICENSE
  # Loaded at a random address anywhere in the 64-bit space (which needs
  # the relocations kept), and never running data.
  pe=$(x86_64-w64-mingw32-objdump -p build-windows/tolvane.exe)
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -E "^[[:space:]]+$flag\$" <<<"$pe" >/dev/null || fail "tolvane.exe lacks $flag"
  done
  x86_64-w64-mingw32-objdump -h build-windows/tolvane.exe | grep ' \.reloc ' >/dev/null \
    || fail "tolvane.exe has no relocations, so it cannot be moved"
  echo "tolvane.exe: DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT; the ZIP holds the licence"
  wine=$(dpkg -L wine64 | grep '/wine64$' | sed -n 1p)
  export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all
  "$wine" wineboot -i >/dev/null 2>&1 || true
  # One wineserver for the whole stage: one that shut down between two
  # runs, as it does a moment after the last program ends, could meet the
  # next run's start and fail it before the tool had run at all. Once
  # wineboot's own has ended, it is started to stay, away from this
  # script's output, and stopped however the script ends.
  wineserver=${wine%/*}/wineserver
  "$wineserver" -w
  "$wineserver" -p </dev/null >/dev/null 2>&1
  trap '"$wineserver" -k 2>/dev/null || true; rm -f "$skips"' EXIT
  TOLVANE="$PWD/build-windows/tolvane.exe" TOLVANE_RUNNER="$wine" ./build/tests/e2e_tests \
    | tee build-windows/e2e.log
  note_skips Windows build-windows/e2e.log
  "$wineserver" -k || true
fi

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz each target for ${fuzz_seconds}s"
  CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_FUZZ=ON
  cmake --build build-fuzz -j"$jobs" --target fuzz_convert fuzz_bmp fuzz_png
  mkdir -p build-fuzz/corpus build-fuzz/corpus-bmp build-fuzz/corpus-png
  cp examples/TESTCARD.GRP fuzz/corpus/* build-fuzz/corpus/
  cp fuzz/corpus-bmp/* build-fuzz/corpus-bmp/
  cp fuzz/corpus-png/* fuzz/crashes/png/* build-fuzz/corpus-png/
  ./build-fuzz/fuzz_convert -max_total_time="$fuzz_seconds" -max_len=8192 \
    -print_final_stats=1 build-fuzz/corpus
  ./build-fuzz/fuzz_bmp -max_total_time="$fuzz_seconds" -max_len=4096 \
    -print_final_stats=1 build-fuzz/corpus-bmp
  # No allocation of more than 64 MiB, and 512 MiB in all: a header is not
  # to make the decoder take memory for what it only claims.
  ./build-fuzz/fuzz_png -max_total_time="$fuzz_seconds" -max_len=4096 \
    -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 build-fuzz/corpus-png
fi
if [ -s "$skips" ]; then
  echo "== all tests passed; $(awk '{ n += $2 } END { print n }' "$skips") were skipped, as they cannot run there:"
  cat "$skips"
else
  echo "== all tests passed; none was skipped"
fi
