#!/usr/bin/env bash
# Installs the Debian packages that the stages of scripts/test.sh need,
# when they are missing, and the ja_JP.UTF-8 locale for the windows stage:
#   bash scripts/install-deps.sh [STAGE...]
# with the stages as scripts/test.sh names them (release, desktop,
# package, sanitize, windows, fuzz; none: every one). Only root can: anyone else is
# told what is missing, the command that installs it and the switches that
# would leave out the stages needing it, and the script ends with status
# 1. Where nothing is missing it does nothing, not even ask apt.
set -euo pipefail

# What every stage needs (each builds the release preset, or runs its
# tests), then what each needs besides, and the switch of scripts/test.sh
# that leaves it out.
common="cmake g++ libgtest-dev libpng-dev zlib1g-dev groff-base man-db imagemagick python3-pil strace time"
# FAT and exFAT images, loop-mounted for the end-to-end test of a file
# system that makes no hard links: the kernel's drivers where it has them,
# the FUSE exFAT driver where it has not.
common+=" dosfstools exfatprogs exfat-fuse"
# The desktop stage: the GDK-Pixbuf loader, its MIME type and thumbnailer,
# the GIMP plug-in, and what their tests run them in. The release build
# makes the plug-ins only where their development files are.
desktop="pkg-config libgdk-pixbuf-2.0-dev python3-gi gir1.2-gdkpixbuf-2.0 shared-mime-info"
desktop+=" libgdk-pixbuf2.0-bin libglib2.0-bin libgimp2.0-dev gimp"
# Wine's preloader is only suggested by wine64, but without it the loader
# sits at a fixed address and the kernel puts the C heap anywhere in the
# gigabyte above it: now and then over the pages Wine keeps for the shared
# user data, and the run ends with status 1 before the program starts,
# saying nothing ("failed to map the shared user data", an error only
# WINEDEBUG shows). The preloader reserves those pages before anything
# else is mapped.
declare -A packages=(
  [release]=""
  [desktop]="$desktop"
  [package]="lintian mandoc dpkg-dev"
  [sanitize]=""
  [windows]="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev wine64
             wine64-preloader xvfb locales"
  [fuzz]="clang libclang-rt-dev"
)
declare -A switches=([desktop]=DESKTOP=0 [package]=PACKAGING=0 [windows]=WINDOWS=0 [fuzz]=FUZZ_SECONDS=0)

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(release desktop package sanitize windows fuzz)
for stage in "${stages[@]}"; do
  [ -n "${packages[$stage]+set}" ] || { echo "install-deps.sh: no stage '$stage'" >&2; exit 2; }
done

# A package whose triggers are still to run (another apt-get on the
# machine may be running them) is installed all the same.
have() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null \
    | grep -E ' ok (installed|triggers-pending|triggers-awaited)$' >/dev/null
}
need=()
need_locale=0
skips=()
for stage in release "${stages[@]}"; do
  missing=()
  for pkg in $common ${packages[$stage]}; do
    have "$pkg" || missing+=("$pkg")
  done
  for pkg in ${missing[@]+"${missing[@]}"}; do
    [[ " ${need[*]-} " == *" $pkg "* ]] || need+=("$pkg")
  done
  # Wine takes the ANSI code page from the locale: the Japanese cases need
  # one whose code page is Shift_JIS.
  if [ "$stage" = windows ] && ! locale -a 2>/dev/null | grep -ix 'ja_JP.utf8' >/dev/null; then
    need_locale=1
    missing+=("the ja_JP.UTF-8 locale")
  fi
  # Only what the stage needs besides every stage's packages can be left
  # out with it.
  own=()
  for pkg in ${missing[@]+"${missing[@]}"}; do
    [[ " $common " == *" $pkg "* ]] || own+=("$pkg")
  done
  if [ ${#own[@]} -gt 0 ] && [ -n "${switches[$stage]-}" ]; then
    skip="${switches[$stage]} skips the $stage stage, which needs $(printf '%s, ' "${own[@]}" | sed 's/, $//')"
    [[ " ${skips[*]-} " == *" $skip "* ]] || skips+=("$skip")
  fi
done

[ ${#need[@]} -gt 0 ] || [ "$need_locale" = 1 ] || exit 0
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
  exit 0
fi

sudo="sudo " as=
command -v sudo >/dev/null || { sudo= as=" as root"; }
if [ ${#need[@]} -gt 0 ]; then
  echo "install-deps.sh: these Debian packages are missing: ${need[*]}"
  echo "Install them$as with:"
  echo "    ${sudo}apt-get install --no-install-recommends ${need[*]}"
fi
if [ "$need_locale" = 1 ]; then
  echo "install-deps.sh: the windows stage needs the ja_JP.UTF-8 locale. Make it$as with:"
  echo "    ${sudo}localedef -i ja_JP -f UTF-8 ja_JP.UTF-8"
fi
if [ ${#skips[@]} -gt 0 ]; then
  echo "Or leave a stage out by asking for it:"
  printf '    %s\n' "${skips[@]}"
fi
exit 1
