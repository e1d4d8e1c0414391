#!/usr/bin/env bash
# The checks of the tool as it is shipped, one a ctest test
# (tests/CMakeLists.txt, labels release, package and windows):
#   release_checks.sh hardened SOURCE_DIR BUILD_DIR      the binary is hardened
#   release_checks.sh packages SOURCE_DIR BUILD_DIR      makes the DEB and TGZ
#   release_checks.sh deb|deb_lintian|tgz SOURCE_DIR BUILD_DIR
#   release_checks.sh desktop_debs SOURCE_DIR BUILD_DIR  the plug-ins' DEBs
#   release_checks.sh mandoc|groff SOURCE_DIR            the manual page
#   release_checks.sh shared_build SOURCE_DIR SHARED_DIR the packager's build
#   release_checks.sh shared|shared_lintian SOURCE_DIR SHARED_DIR
#   release_checks.sh zip|pe SOURCE_DIR WINDOWS_BUILD    tolvane.exe
#   release_checks.sh thumbnail_pe|thumbnails SOURCE_DIR WINDOWS_BUILD
#                                                        the thumbnail handler
# A check whose tool is not installed says so and skips (status 77).
set -euo pipefail
check=$1
source=$(cd "$2" && pwd)
build=${3:-}

fail() {
  echo "release_checks.sh: $*" >&2
  exit 1
}

skip() {
  printf '%s: Skipped\n%s\n' "${0##*/}" "$*"
  exit 77
}

# Skips the check unless each of the commands is there; the Debian package
# that brings it follows each name.
need() {
  while [ $# -gt 0 ]; do
    command -v "$1" >/dev/null || skip "$1 (Debian: $2) is not installed"
    shift 2
  done
}

# An ELF binary built as a distribution would: position independent (of
# type DYN and flagged PIE), its relocations all bound at start (BIND_NOW)
# and then made read-only (GNU_RELRO).
is_hardened() {
  local elf=$1 header dynamic segments
  header=$(readelf -hW "$elf")
  dynamic=$(readelf -dW "$elf")
  segments=$(readelf -lW "$elf")
  grep -E '^ *Type: +DYN ' <<<"$header" >/dev/null || fail "$elf is not position independent"
  grep -E '\(FLAGS_1\) .*Flags:.* PIE' <<<"$dynamic" >/dev/null || fail "$elf is not flagged PIE"
  grep -E '\(FLAGS\) .*BIND_NOW' <<<"$dynamic" >/dev/null || fail "$elf lacks BIND_NOW"
  grep -E ' GNU_RELRO ' <<<"$segments" >/dev/null || fail "$elf lacks GNU_RELRO"
}

# lintian on a DEB fails the check on any error or warning but those that
# the allow-list file names, each with its reason.
lint_deb() {
  local deb=$1 allowed=$2 lint bad
  lint=$(lintian --fail-on none -EvI --pedantic "$deb" 2>/dev/null) || fail "lintian did not run"
  echo "$lint"
  bad=$(awk 'FILENAME == ARGV[1] { if ($1 !~ /^#/ && NF) allowed[$1] = 1; next }
             /^[EW]: / && !($3 in allowed)' "$allowed" - <<<"$lint")
  [ -z "$bad" ] || fail "lintian finds fault with $deb: $bad"
}

# The one file that the pattern names: a package left from an earlier
# version beside this one's is a fault of the build folder, not a choice.
one() {
  local found=("$@")
  [ ${#found[@]} = 1 ] && [ -e "${found[0]}" ] || fail "not one file but: ${found[*]}"
  echo "${found[0]}"
}

check_hardened() {
  need readelf binutils
  local tool=$build/tolvane core
  is_hardened "$tool"
  # Linked statically, as static-pie: no interpreter and no libraries.
  if readelf -lW "$tool" | grep ' INTERP ' >/dev/null; then
    fail "$tool is not static-pie: it names a dynamic loader"
  fi
  if readelf -dW "$tool" | grep '(NEEDED)' >/dev/null; then
    fail "$tool is not static-pie: it needs shared libraries"
  fi
  # The tool's own code, not only the C library linked into it, checks its
  # stack frames and calls the fortified forms of the C library's functions.
  core=$(readelf -sW "$build/libcli.a" "$build/libformats.a")
  grep -E ' UND __stack_chk_fail$' <<<"$core" >/dev/null || fail "the tool's code has no stack protector"
  grep -E ' UND __[a-z]+_chk$' <<<"$core" >/dev/null || fail "the tool's code has no fortified calls"
  readelf -sW "$tool" | grep -E ' __stack_chk_fail$' >/dev/null \
    || fail "$tool has no stack protector"
  echo "static-pie, BIND_NOW, GNU_RELRO, stack protector and fortified calls"
}

# The DEB and the TGZ, made afresh, and the DEB unpacked for the checks
# after it.
check_packages() {
  need dpkg-deb dpkg
  local deb
  rm -f "$build"/tolvane_*.deb "$build"/tolvane-*-Linux-*.tar.gz
  (cd "$build" && cpack -G "DEB;TGZ" >/dev/null)
  deb=$(one "$build"/tolvane_*.deb)
  rm -rf "$build/deb-contents"
  dpkg-deb -x "$deb" "$build/deb-contents"
  echo "made $(cd "$build" && echo tolvane_*.deb tolvane-*-Linux-*.tar.gz)"
}

check_deb() {
  need dpkg-deb dpkg dpkg-parsechangelog dpkg-dev readelf binutils
  local deb contents f doc=$build/deb-contents/usr/share/doc/tolvane
  deb=$(one "$build"/tolvane_*.deb)
  contents=$(dpkg-deb --contents "$deb")
  for f in ./usr/bin/tolvane ./usr/share/man/man1/tolvane.1.gz \
    ./usr/share/doc/tolvane/copyright ./usr/share/doc/tolvane/changelog.gz; do
    grep " $f\$" <<<"$contents" >/dev/null || fail "the DEB lacks $f"
  done
  is_hardened "$build/deb-contents/usr/bin/tolvane"
  if readelf -SW "$build/deb-contents/usr/bin/tolvane" | grep ' \.symtab ' >/dev/null; then
    fail "the DEB's binary is not stripped"
  fi
  gzip -dc "$build/deb-contents/usr/share/man/man1/tolvane.1.gz" | cmp - "$source/doc/tolvane.1"
  gzip -dc "$doc/changelog.gz" | cmp - "$source/CHANGELOG"
  test "$(dpkg-parsechangelog -l "$source/CHANGELOG" -S Version)" = "$(dpkg-deb -f "$deb" Version)" \
    || fail "CHANGELOG's latest version is not the package's"
  # The copyright file in the machine-readable format, holding LICENSE's
  # text one space in, with " ." for an empty line.
  head -n 1 "$doc/copyright" \
    | grep -x 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' >/dev/null \
    || fail "the DEB's copyright file is not in the machine-readable format"
  diff <(sed -n '/^Permission/,$p' "$source/LICENSE" | sed -e 's/^$/./' -e 's/^/ /') \
    <(sed -n '/^ Permission/,$p' "$doc/copyright") || fail "the DEB's copyright file is not LICENSE"
  echo "the DEB holds the tool, hardened and stripped, the manual page, the licence and the changelog"
}

check_deb_lintian() {
  need lintian lintian
  lint_deb "$(one "$build"/tolvane_*.deb)" "$source/scripts/lintian-allowed"
  echo "lintian: no error or warning but those that scripts/lintian-allowed accepts"
}

# The DEBs of the desktop's plug-ins, where the build made them: each holds
# what it is for, the licence and the changelog, and lintian finds no
# fault with it at all.
check_desktop_debs() {
  need dpkg-deb dpkg lintian lintian
  local package deb contents entry program f made=""
  declare -A holds=(
    [tolvane-thumbnailer]="./usr/share/mime/packages/tolvane-grp.xml
      ./usr/share/thumbnailers/tolvane-grp.thumbnailer ./usr/libexec/tolvane/tolvane-thumbnailer"
    [tolvane-gimp]="./usr/lib/gimp/2.0/plug-ins/file-grp/file-grp"
  )
  for package in tolvane-thumbnailer tolvane-gimp; do
    deb=$(ls "$build/${package}"_*.deb 2>/dev/null) || continue
    contents=$(dpkg-deb --contents "$deb")
    for f in ${holds[$package]} ./usr/share/doc/$package/copyright ./usr/share/doc/$package/changelog.gz; do
      grep " $f\$" <<<"$contents" >/dev/null || fail "$deb lacks $f"
    done
    if [ "$package" = tolvane-thumbnailer ]; then
      # The entry names the program where the package puts it.
      program=/usr/libexec/tolvane/tolvane-thumbnailer
      entry=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/thumbnailers/tolvane-grp.thumbnailer)
      grep -x "TryExec=$program" <<<"$entry" >/dev/null &&
        grep -x "Exec=$program -s %s %i %o" <<<"$entry" >/dev/null \
        || fail "$deb's thumbnailer entry does not run $program: $entry"
    fi
    lint_deb "$deb" /dev/null
    made="$made $package"
  done
  [ -n "$made" ] || skip "no plug-in was built (gdk-pixbuf-2.0 or gimp-2.0 not found)"
  echo "the DEBs of$made hold their files, the licence and the changelog; lintian finds nothing"
}

check_tgz() {
  local tgz contents f
  tgz=$(one "$build"/tolvane-*-Linux-*.tar.gz)
  contents=$(tar tzf "$tgz")
  for f in /bin/tolvane /share/man/man1/tolvane.1.gz /share/doc/tolvane/copyright \
    /share/doc/tolvane/changelog.gz; do
    grep "$f\$" <<<"$contents" >/dev/null || fail "the TGZ lacks $f"
  done
  tar xzf "$tgz" -O --wildcards '*/share/doc/tolvane/copyright' \
    | cmp - "$build/deb-contents/usr/share/doc/tolvane/copyright"
  echo "the TGZ holds the tool, the manual page, the licence and the changelog"
}

check_mandoc() {
  need mandoc mandoc
  local lint
  lint=$(mandoc -Tlint "$source/doc/tolvane.1" 2>&1) \
    || fail "mandoc finds fault with the manual page: $lint"
  [ -z "$lint" ] || fail "mandoc finds fault with the manual page: $lint"
  echo "mandoc is content with the manual page"
}

check_groff() {
  need groff groff-base
  local lint
  lint=$(groff -ww -man -z "$source/doc/tolvane.1" 2>&1)
  [ -z "$lint" ] || fail "groff warns about the manual page: $lint"
  echo "groff is content with the manual page"
}

# The build a packager makes (the package preset): dpkg-buildflags' flags,
# shared libraries, from clean, its output kept for the checks after it,
# and its DEB.
check_shared_build() {
  rm -f "$build/build.log"
  need dpkg-buildflags dpkg-dev
  cd "$source"
  (
    eval "$(dpkg-buildflags --export=sh)"
    cmake --preset package >/dev/null
  )
  # The distribution's flags would not be seen to reach the build on a
  # rebuild of object files already there: the preset builds from clean.
  cmake --build --preset package -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}" \
    >"$build/build.log" 2>&1 || { cat "$build/build.log"; fail "the packager's build failed"; }
  rm -f "$build"/tolvane_*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  echo "the packager's build and its DEB are in $build"
}

check_shared() {
  [ -f "$build/build.log" ] || skip "the packager's build was not made (package.shared_build)"
  need readelf binutils dpkg-deb dpkg
  local flag shared_deb depends
  if grep -i 'warning:' "$build/build.log"; then
    fail "the packager's build warns"
  fi
  for flag in -Wdate-time -D_FORTIFY_SOURCE=2 -Werror=format-security; do
    grep -- "$flag" "$build/compile_commands.json" >/dev/null \
      || fail "$flag from dpkg-buildflags did not reach the compiler"
  done
  is_hardened "$build/tolvane"
  shared_deb=$(one "$build"/tolvane_*.deb)
  depends=$(dpkg-deb -f "$shared_deb" Depends)
  grep 'libc6' <<<"$depends" >/dev/null && grep 'libstdc++6' <<<"$depends" >/dev/null \
    || fail "the shared build's DEB does not declare its libraries: '$depends'"
  echo "the shared build depends on $depends"
}

check_shared_lintian() {
  need lintian lintian
  local shared_deb
  [ -f "$build/build.log" ] || skip "the packager's build was not made (package.shared_build)"
  shared_deb=$(one "$build"/tolvane_*.deb)
  # Its binary is an ordinary dynamic one: no tag is allowed.
  lint_deb "$shared_deb" /dev/null
  echo "lintian: no error or warning on the shared build's DEB"
}

check_zip() {
  [ -f "$build/tolvane.exe" ] || skip "$build/tolvane.exe is not built (cmake --preset windows)"
  local zip contents f readme
  rm -f "$build"/tolvane-*-Windows-*.zip
  (cd "$build" && cpack -G ZIP >/dev/null)
  zip=$(one "$build"/tolvane-*-Windows-*.zip)
  contents=$(cmake -E tar tf "$zip")
  for f in /tolvane.exe /README.txt /LICENSE.txt /bin/tolvane_thumbnail.dll \
    /bin/register-thumbnails.cmd /bin/unregister-thumbnails.cmd; do
    grep "$f\$" <<<"$contents" >/dev/null || fail "the Windows ZIP lacks ${f#/}"
  done
  rm -rf "$build/zip-contents" && mkdir "$build/zip-contents"
  (cd "$build/zip-contents" && cmake -E tar xf "$zip")
  cmp "$build"/zip-contents/*/LICENSE.txt "$source/LICENSE"
  # README.txt is the user's README, every line ending in CR LF for
  # Notepad, and none of what doc/DEVELOPING.md holds for developers.
  readme=$(one "$build"/zip-contents/*/README.txt)
  LC_ALL=C awk '!/\r$/ { exit 1 }' "$readme" \
    || fail "README.txt in the ZIP has a line that does not end in CR LF"
  sed 's/$/\r/' "$source/README.md" | cmp - "$readme" >/dev/null \
    || fail "README.txt in the ZIP is not README.md with CR LF line ends"
  for f in '| stage |' '## Layout' '## Speed' '## Adding a form' 'e2e_tests'; do
    ! grep -F -- "$f" "$readme" >/dev/null || fail "README.txt in the ZIP holds developer text: $f"
  done
  echo "the ZIP holds tolvane.exe, the thumbnail handler and its .cmd pair, the README (CR LF, for users) and the licence"
}

check_pe() {
  [ -f "$build/tolvane.exe" ] || skip "$build/tolvane.exe is not built (cmake --preset windows)"
  need x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64
  local pe flag
  # Loaded at a random address anywhere in the 64-bit space (which needs
  # the relocations kept), and never running data.
  pe=$(x86_64-w64-mingw32-objdump -p "$build/tolvane.exe")
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -E "^[[:space:]]+$flag\$" <<<"$pe" >/dev/null || fail "tolvane.exe lacks $flag"
  done
  x86_64-w64-mingw32-objdump -h "$build/tolvane.exe" | grep ' \.reloc ' >/dev/null \
    || fail "tolvane.exe has no relocations, so it cannot be moved"
  echo "tolvane.exe: DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT"
}

# The thumbnail handler loads into Explorer: it imports the system's DLLs
# alone, and is moved and guarded as tolvane.exe is.
check_thumbnail_pe() {
  [ -f "$build/tolvane_thumbnail.dll" ] || skip "$build/tolvane_thumbnail.dll is not built (cmake --preset windows)"
  need x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64
  local pe imports flag
  pe=$(x86_64-w64-mingw32-objdump -p "$build/tolvane_thumbnail.dll")
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$pe" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  [ "$imports" = "advapi32.dll gdi32.dll kernel32.dll msvcrt.dll shell32.dll " ] \
    || fail "tolvane_thumbnail.dll imports more than the system's DLLs: $imports"
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -E "^[[:space:]]+$flag\$" <<<"$pe" >/dev/null || fail "tolvane_thumbnail.dll lacks $flag"
  done
  echo "tolvane_thumbnail.dll: the system's DLLs alone, DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT"
}

# The DLL and the .cmd pair as the ZIP holds them (stripped), under Wine in
# a prefix of their own, through the build's driver.
check_thumbnails() {
  local dll
  dll=$(ls "$build"/zip-contents/*/bin/tolvane_thumbnail.dll 2>/dev/null) \
    || skip "the Windows ZIP is not unpacked (windows.zip)"
  bash "$source/tests/windows/test_thumbnails.sh" "$build" "$dll"
}

case $check in
  hardened | packages | deb | deb_lintian | desktop_debs | tgz | mandoc | groff | shared_build \
    | shared | shared_lintian | zip | pe | thumbnail_pe | thumbnails) "check_$check" ;;
  *) fail "no check '$check'" ;;
esac
