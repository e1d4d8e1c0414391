#!/usr/bin/env bash
# Installs the built tool into a temporary prefix, then checks that the
# installed binary converts the example picture exactly as the built one
# does, that the manual page is there and renders without a warning, and
# that the licence and the changelog are installed beside it.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/tolvane"
page="$work/prefix/share/man/man1/tolvane.1.gz"
test -f "$page"
grep 'Permission is hereby granted' "$work/prefix/share/doc/tolvane/copyright" >/dev/null
gzip -dc "$work/prefix/share/doc/tolvane/changelog.gz" | cmp - "$source/CHANGELOG"

cp "$source/examples/TESTCARD.GRP" "$work/a.grp"
cp "$source/examples/TESTCARD.GRP" "$work/b.grp"
"$work/prefix/bin/tolvane" "$work/a.grp" 2>/dev/null
"$build/tolvane" "$work/b.grp" 2>/dev/null
cmp "$work/a.BMP" "$work/b.BMP"
test "$(head -c 2 "$work/a.BMP")" = BM

warnings=$(gzip -dc "$page" | groff -ww -man -z 2>&1)
if [ -n "$warnings" ]; then
  echo "the manual page renders with warnings:"
  echo "$warnings"
  exit 1
fi
man -l "$page" 2>&1 | grep '^EXIT STATUS' >/dev/null
echo "installed tool and manual page work"
