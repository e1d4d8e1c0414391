#!/usr/bin/env bash
# test_thumbnails.sh BUILD_WINDOWS_DIR [DLL] - tolvane_thumbnail.dll under
# Wine, asked for thumbnails by thumbnail_driver.exe as Explorer asks, and
# its registration: regsvr32 makes the keys, and regsvr32 /u takes away
# those it made and no others; then register-thumbnails.cmd and
# unregister-thumbnails.cmd beside it.
#
# DLL is the one in BUILD_WINDOWS_DIR unless given: the one unpacked from
# the ZIP, say, with its .cmd files beside it. The driver is always the
# build's.
#
# Runs in a Wine prefix of its own, BUILD_WINDOWS_DIR/thumbnails-wineprefix,
# with its own wineserver, stopped at the end. Status 0 when every case
# passed, 1 when one failed, 77 (skipped) without wine64 or without the DLL
# and the driver in BUILD_WINDOWS_DIR (a build that is not for Windows).
set -uo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: test_thumbnails.sh BUILD_WINDOWS_DIR [DLL]" >&2
  exit 2
fi
build=$(cd "$1" && pwd) || exit 2
driver=$build/thumbnail_driver.exe
if [ ! -f "$build/tolvane_thumbnail.dll" ] || [ ! -f "$driver" ]; then
  echo "test_thumbnails: skipped: $build holds no tolvane_thumbnail.dll and thumbnail_driver.exe (not a Windows build)"
  exit 77
fi
dll=${2:-$build/tolvane_thumbnail.dll}
if [ ! -f "$dll" ]; then
  echo "test_thumbnails: $dll: no such file" >&2
  exit 2
fi
dll=$(cd "$(dirname "$dll")" && pwd)/$(basename "$dll")
wine=$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | sed -n 1p)
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "test_thumbnails: skipped: wine64 is not installed"
  exit 77
fi
if [ ! -x /usr/bin/time ]; then
  echo "test_thumbnails: skipped: /usr/bin/time is not installed (Debian: time)"
  exit 77
fi
wineserver=${wine%/*}/wineserver
export WINEPREFIX=$build/thumbnails-wineprefix WINEDEBUG=-all
work=$build/thumbnails-test
rm -rf "$work"
mkdir -p "$work"

CLSID='{54528b36-605b-49d4-a635-9906cdba8aeb}'
HANDLER='HKCR\.grp\ShellEx\{e357fccd-a995-4576-b01f-234630154e96}'
OTHER='{11111111-2222-3333-4444-555555555555}'

# The pictures, and what the driver is to print for each: a small picture
# whose palette holds a colour twice, with lead bytes and a tail; blocks
# whose means are known by hand; sides that round; and files that are no
# picture to show.
/usr/bin/python3 - "$work" <<'EOF' || exit 1
import os, struct, sys

out = sys.argv[1]

def palette():
    p = [((i * 7) % 256, (i * 13 + 5) % 256, (i * 29 + 11) % 256) for i in range(256)]
    p[1] = p[200] = (0x12, 0x34, 0x56)   # one colour at two indices
    p[0] = (0, 0, 0)
    p[255] = (255, 255, 255)
    return p

def grp(w, h, pixels, pal=None, lead=b'\x01\x02\x03\x04\x05', tail=b''):
    pal = pal or palette()
    return (lead + b''.join(bytes(c) for c in pal) + struct.pack('<ii', w, h) + bytes(pixels)
            + tail)

def write(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)

def thumb_size(w, h, cx):
    if w <= cx and h <= cx:
        return w, h
    longer, shorter = max(w, h), min(w, h)
    across = max(1, (shorter * cx + longer // 2) // longer)
    return (cx, across) if w > h else (across, cx)

# Each thumbnail pixel the rounded mean of the block of the picture it
# covers, block i of n running from i * size // n.
def box(w, h, pixels, pal, tw, th):
    rows = []
    for y in range(th):
        y0, y1 = y * h // th, (y + 1) * h // th
        row = []
        for x in range(tw):
            x0, x1 = x * w // tw, (x + 1) * w // tw
            n = (x1 - x0) * (y1 - y0)
            rgb = [sum(pal[pixels[r * w + c]][k] for r in range(y0, y1) for c in range(x0, x1))
                   for k in range(3)]
            row.append(tuple((s + n // 2) // n for s in rgb))
        rows.append(row)
    return rows

def shown(rows):
    lines = ['hresult 0x00000000', 'alpha rgb', 'dib %dx%d 32' % (len(rows[0]), len(rows))]
    lines += [' '.join('%02x%02x%02xff' % (b, g, r) for (r, g, b) in row) for row in rows]
    return '\n'.join(lines) + '\n'

def expect(label, text):
    with open(os.path.join(out, label + '.expected'), 'w') as f:
        f.write(text)

def picture_case(label, w, h, pixels, cx, pal=None):
    pal = pal or palette()
    tw, th = thumb_size(w, h, cx)
    expect(label, shown(box(w, h, pixels, pal, tw, th)))

pal = palette()
small = [1, 200, 0, 255, 7, 9,
         200, 1, 255, 0, 9, 7,
         3, 3, 3, 3, 3, 3,
         0, 0, 0, 0, 0, 254]
write('small.grp', grp(6, 4, small, tail=b'TAIL'))
exact = [[pal[i] for i in small[y * 6:y * 6 + 6]] for y in range(4)]
for label in ('small-file-6', 'small-memory-6', 'small-file-256', 'small-memory-256'):
    expect(label, shown(exact))
picture_case('small-file-5', 6, 4, small, 5)

# 8 x 4 in blocks of 2 x 2: at 4, each block one pixel. The last block
# holds black, white and two greys, whose mean rounds.
blocks = [0] * 32
block_index = [[10, 20, 30, 40], [50, 60, 70, None]]
for by in range(2):
    for bx in range(4):
        for dy in range(2):
            for dx in range(2):
                blocks[(2 * by + dy) * 8 + 2 * bx + dx] = block_index[by][bx]
blocks[3 * 8 - 2], blocks[3 * 8 - 1], blocks[4 * 8 - 2], blocks[4 * 8 - 1] = 0, 255, 2, 3
write('blocks.grp', grp(8, 4, blocks))
mean = tuple((sum(pal[i][k] for i in (0, 255, 2, 3)) + 2) // 4 for k in range(3))
expect('blocks-file-4', shown([[pal[10], pal[20], pal[30], pal[40]],
                               [pal[50], pal[60], pal[70], mean]]))

def pattern(w, h):
    return [(x * 31 + y * 17 + x * y) % 256 for y in range(h) for x in range(w)]

for label, w, h, cx in (('tall-file-10', 3, 100, 10), ('wide-file-96', 300, 2, 96),
                        ('odd-file-4', 7, 3, 4), ('square-memory-3', 10, 10, 3)):
    name = label.split('-')[0] + '.grp'
    write(name, grp(w, h, pattern(w, h)))
    picture_case(label, w, h, pattern(w, h), cx)

# What follows the pixels, here a terabyte of it (a sparse file), is
# neither read nor held: a .grp of another kind may be that large.
with open(os.path.join(out, 'long-tail.grp'), 'wb') as f:
    f.write(grp(2, 2, [1, 2, 3, 4]))
    f.truncate(f.tell() + (1 << 40))
picture_case('long-tail-file-32', 2, 2, [1, 2, 3, 4], 32)

refused = 'hresult 0x8007000d\n'   # HRESULT_FROM_WIN32(ERROR_INVALID_DATA)
write('five.grp', b'\x00' * 5)
write('short.grp', grp(3, 2, [1, 2, 3, 4, 5]))
write('header-only.grp', grp(3, 2, []))
write('negative.grp', grp(-3, 2, []))
write('empty.grp', grp(0, 0, []))
# More than 2^28 pixels, every one of them there (a sparse file): refused
# from its header alone.
with open(os.path.join(out, 'huge.grp'), 'wb') as f:
    f.write(grp(65535, 4097, []))
    f.truncate(f.tell() + 65535 * 4097)
# A picture of 2^28 pixels, the most shown, in blocks of 64 x 64 of one
# index each: at 256 each block is one thumbnail pixel, so a block read
# out of line shows. Its thumbnail is made as the rows are read, in the
# memory of the thumbnail and a block of rows: Wine's own 21 MiB or so and
# a few MiB, where holding its indices took 280 MiB.
side = 16384
with open(os.path.join(out, 'big.grp'), 'wb') as f:
    f.write(grp(side, side, []))
    for y in range(side):
        f.write(b''.join(bytes([(bx + y // 64) % 256]) * 64 for bx in range(side // 64)))
expect('big-file-256', shown([[pal[(bx + by) % 256] for bx in range(256)] for by in range(256)]))
with open(os.path.join(out, 'big-file-256.max-kib'), 'w') as f:
    f.write('65536\n')

# A stream that says it holds 1 TiB is trusted only for where to stop: a
# picture in it is shown, and one of 2^28 pixels whose stream ends after
# 243 of them is refused where it ends, never having asked for more than
# a block of rows (the largest Read the driver saw).
write('cut.grp', grp(side, side, [7] * 243))
expect('small-overstated-6', shown(exact))
picture_case('blocks-overstated-4', 8, 4, blocks, 4)
for label in ('cut-overstated-256', 'blocks-overstated-4'):
    with open(os.path.join(out, label + '.max-read'), 'w') as f:
        f.write('%d\n' % (1 << 20))

for label in ('cut-overstated-256', 'five-file-64', 'five-memory-64', 'short-file-64', 'short-memory-64',
              'header-only-file-64', 'negative-file-64', 'empty-file-64', 'huge-file-64'):
    expect(label, refused)
EOF

failures=0
pass() { echo "ok      $1"; }
fail() {
  echo "FAILED  $1: $2"
  failures=$((failures + 1))
}

# The prefix is made once and kept; its wineserver is started to stay for
# the whole run, so that one shutting down between two programs cannot fail
# the next, and is stopped however the script ends.
if [ ! -d "$WINEPREFIX" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
fi
"$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k 2>/dev/null || true' EXIT

# A path as Windows names it. An empty answer is Wine's failure, not the
# handler's: it stops the whole test (this runs in a command substitution,
# which an exit would leave alone), rather than becoming a confusing
# stream error in the case that asked.
winpath() {
  local p
  p=$("$wine" winepath -w "$1" 2>/dev/null | tr -d '\r')
  if [ -z "$p" ]; then
    echo "test_thumbnails: winepath gave no Windows name for $1" >&2
    kill -TERM "$$"
  fi
  printf '%s\n' "$p"
}
reg() { "$wine" reg "$@" 2>&1 | tr -d '\r'; }
# Whether a key is there, by reg query's status.
has_key() { "$wine" reg query "$1" >/dev/null 2>&1; }
# A key and everything under it, as reg query shows them (Wine's names a
# key only when it holds values or lies below the one asked for), then as
# reg export writes them: each value's type and its bytes, so that a string
# that lost its type or its terminator shows.
snapshot() {
  if has_key "$1"; then echo "$1 is there"; else echo "$1 is not there"; fi
  reg query "$1" /s
  rm -f "$work/snapshot.reg"
  "$wine" reg export "$1" "$(winpath "$work")\\snapshot.reg" /y >/dev/null 2>&1 \
    && iconv -f UTF-16 -t UTF-8 "$work/snapshot.reg" | tr -d '\r'
}
# A key with nothing in it: reg add gives a new key an empty default value.
empty_key() {
  reg add "$1" /f >/dev/null
  reg delete "$1" /ve /f >/dev/null
}
regsvr32() { "$wine" regsvr32 /s "$@" "$dll_path" >/dev/null 2>&1; }
# A clean start: none of the keys registering makes, whatever an earlier
# run that failed half-way left.
clean() {
  "$wine" reg delete 'HKCR\.grp' /f >/dev/null 2>&1
  "$wine" reg delete "HKCR\\CLSID\\$CLSID" /f >/dev/null 2>&1
}
dll_path=$(winpath "$dll")

echo "== tolvane_thumbnail.dll, registered"
clean
if regsvr32; then pass "regsvr32 registers it"; else fail "regsvr32 registers it" "status $?"; fi
got=$(reg query "$HANDLER" /ve)
grep -F "REG_SZ    $CLSID" <<<"$got" >/dev/null && pass ".grp's thumbnail handler is its class" \
  || fail ".grp's thumbnail handler is its class" "$got"
got=$(reg query "HKCR\\CLSID\\$CLSID\\InprocServer32")
grep -F "(Default)    REG_SZ    $dll_path" <<<"$got" >/dev/null \
  && grep -F "ThreadingModel    REG_SZ    Apartment" <<<"$got" >/dev/null \
  && pass "InprocServer32 names the DLL's full path, apartment threaded" \
  || fail "InprocServer32 names the DLL's full path, apartment threaded" "$got"

echo "== thumbnails, as Explorer asks for them"
# Each case: LABEL is PICTURE-HOW-CX; the driver's output must be
# LABEL.expected to the byte, and its status 0 for a thumbnail, 1 for a
# failing HRESULT (a crash gives neither).
for expected in "$work"/*.expected; do
  label=$(basename "$expected" .expected)
  cx=${label##*-}
  rest=${label%-*}
  how=${rest##*-}
  picture=${rest%-*}.grp
  want_status=0
  grep '^hresult 0x0' "$expected" >/dev/null || want_status=1
  start=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$work/$label.kib" \
    "$wine" "$driver" "$how" "$(winpath "$work/$picture")" "$cx" >"$work/$label.out" \
    2>"$work/$label.err"
  status=$?
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  tr -d '\r' <"$work/$label.out" >"$work/$label.got"
  # The peak resident memory of the process, as /usr/bin/time gives it
  # (its last line, after any word on the status), and the largest Read an
  # overstated stream was asked for.
  kib=$(tail -n 1 "$work/$label.kib")
  read_bytes=$(tr -d '\r' <"$work/$label.err" | sed -n 's/^largest read \([0-9]*\) bytes$/\1/p')
  if [ "$status" -ne "$want_status" ]; then
    fail "$label" "status $status, not $want_status: $(cat "$work/$label.err")"
  elif ! cmp -s "$work/$label.got" "$expected"; then
    fail "$label" "$(diff "$expected" "$work/$label.got" | head -n 20)"
  elif [ -f "$work/$label.max-kib" ] && [ "$kib" -gt "$(cat "$work/$label.max-kib")" ]; then
    fail "$label" "its peak memory is $kib KiB, more than $(cat "$work/$label.max-kib") KiB"
  elif [ -f "$work/$label.max-read" ] && ! { [[ $read_bytes =~ ^[0-9]+$ ]] \
    && [ "$read_bytes" -le "$(cat "$work/$label.max-read")" ]; }; then
    fail "$label" "a Read of ${read_bytes:-?} bytes was asked for, more than $(cat "$work/$label.max-read")"
  else
    pass "$label ($seconds s, $kib KiB)"
  fi
done

echo "== unregistered: only what registering made goes"
if regsvr32 /u; then pass "regsvr32 /u unregisters it"; else fail "regsvr32 /u unregisters it" "status $?"; fi
has_key 'HKCR\.grp' && fail "no .grp is left, as registering made it" "$(snapshot 'HKCR\.grp')" \
  || pass "no .grp is left, as registering made it"
has_key "HKCR\\CLSID\\$CLSID" && fail "its class's key is gone" "$(snapshot "HKCR\\CLSID\\$CLSID")" \
  || pass "its class's key is gone"
"$wine" "$driver" file "$(winpath "$work/small.grp")" 6 >/dev/null 2>&1
status=$?
[ "$status" -eq 2 ] && pass "the driver then finds no handler" \
  || fail "the driver then finds no handler" "status $status"
regsvr32 /u && ! has_key 'HKCR\.grp' && ! has_key "HKCR\\CLSID\\$CLSID" \
  && pass "unregistering what is not registered makes nothing" \
  || fail "unregistering what is not registered makes nothing" "$(snapshot 'HKCR\.grp')"

# Registers (TIMES times, once unless given) and unregisters over .grp as
# another program left it, which must then be as it was to the byte.
round_trip() {
  local label=$1 times=${2:-1} before after
  before=$(snapshot 'HKCR\.grp')
  while [ "$times" -gt 0 ]; do
    regsvr32 || { fail "$label" "regsvr32: status $?"; return; }
    times=$((times - 1))
  done
  reg query "$HANDLER" /ve | grep -F "REG_SZ    $CLSID" >/dev/null \
    || { fail "$label" "not registered: $(snapshot 'HKCR\.grp')"; return; }
  regsvr32 /u || { fail "$label" "regsvr32 /u: status $?"; return; }
  after=$(snapshot 'HKCR\.grp')
  if [ "$before" != "$after" ]; then
    fail "$label" "$(diff <(echo "$before") <(echo "$after"))"
  elif has_key "HKCR\\CLSID\\$CLSID"; then
    fail "$label" "its class's key is left"
  else
    pass "$label"
  fi
}

clean
reg add 'HKCR\.grp' /ve /d GrpFile /f >/dev/null
reg add 'HKCR\.grp' /v 'Content Type' /d image/x-grp /f >/dev/null
reg add 'HKCR\.grp\ShellEx\{8895b1c6-b41f-4c1c-a562-0d564250836f}' /ve /d "$OTHER" /f >/dev/null
round_trip ".grp and its ShellEx of another program are left as they were"

clean
reg add "$HANDLER" /ve /d "$OTHER" /f >/dev/null
round_trip "the thumbnail handler it replaced is put back"

# The value it replaced comes back of its own type, with its bytes: an
# unexpanded REG_EXPAND_SZ, and values that are no string at all.
while IFS='|' read -r -u 3 type data times label; do
  clean
  reg add "$HANDLER" /ve /t "$type" /d "$data" /f >/dev/null
  round_trip "$label" "$times"
done 3<<'ROWS'
REG_EXPAND_SZ|%SystemRoot%\other-thumbnails.dll|1|a REG_EXPAND_SZ it replaced comes back unexpanded
REG_DWORD|0x12345678|1|a REG_DWORD it replaced comes back
REG_DWORD|0|1|a REG_DWORD of 0 it replaced comes back
REG_BINARY|00ff7b|1|a REG_BINARY it replaced comes back
REG_DWORD|0x12345678|2|a REG_DWORD it replaced comes back when registered twice
ROWS

# A record that registering wrote before it kept each value's type holds
# the old value as a REG_SZ, as here, and it is put back so.
clean
reg add "$HANDLER" /ve /d "$OTHER" /f >/dev/null
before=$(snapshot 'HKCR\.grp')
reg add "HKCR\\CLSID\\$CLSID" /ve /d 'TOLVANE GRP thumbnail handler' /f >/dev/null
reg add "HKCR\\CLSID\\$CLSID" /v PreviousThumbnailHandler /d "$OTHER" /f >/dev/null
reg add "HKCR\\CLSID\\$CLSID\\InprocServer32" /ve /d "$dll_path" /f >/dev/null
reg add "HKCR\\CLSID\\$CLSID\\InprocServer32" /v ThreadingModel /d Apartment /f >/dev/null
reg add "$HANDLER" /ve /d "$CLSID" /f >/dev/null
regsvr32 /u
after=$(snapshot 'HKCR\.grp')
if [ "$before" != "$after" ] || has_key "HKCR\\CLSID\\$CLSID"; then
  fail "a record of the REG_SZ it replaced, as registering wrote it before, is undone" \
    "$(diff <(echo "$before") <(echo "$after"))"
else
  pass "a record of the REG_SZ it replaced, as registering wrote it before, is undone"
fi

clean
reg add 'HKCR\.grp' /ve /d GrpFile /f >/dev/null
round_trip "the ShellEx it made in another program's .grp goes"

# Keys that were there, empty, stay: registering did not make them.
clean
empty_key 'HKCR\.grp'
round_trip "an empty .grp that was there stays"

clean
empty_key 'HKCR\.grp\ShellEx'
round_trip "an empty .grp\\ShellEx that was there stays"

clean
empty_key "$HANDLER"
round_trip "an empty thumbnail handler key that was there stays"

clean
reg add "$HANDLER" /ve /f >/dev/null
round_trip "a thumbnail handler key holding an empty string gets it back"

clean
regsvr32 && regsvr32 && regsvr32 /u
has_key 'HKCR\.grp' && fail "registered twice, unregistered once: nothing is left" \
  "$(snapshot 'HKCR\.grp')" || pass "registered twice, unregistered once: nothing is left"

clean
regsvr32
reg add 'HKCR\.grp' /ve /d GrpFile /f >/dev/null
regsvr32 /u
got=$(snapshot 'HKCR\.grp')
if has_key 'HKCR\.grp\ShellEx'; then
  fail "what another program put in .grp since is kept, ShellEx goes" "$got"
elif ! grep -F '(Default)    REG_SZ    GrpFile' <<<"$got" >/dev/null; then
  fail "what another program put in .grp since is kept, ShellEx goes" "$got"
else
  pass "what another program put in .grp since is kept, ShellEx goes"
fi

clean
regsvr32
reg add "$HANDLER" /ve /d "$OTHER" /f >/dev/null
regsvr32 /u
got=$(reg query "$HANDLER" /ve)
grep -F "REG_SZ    $OTHER" <<<"$got" >/dev/null && ! has_key "HKCR\\CLSID\\$CLSID" \
  && pass "a thumbnail handler that took .grp over since is left" \
  || fail "a thumbnail handler that took .grp over since is left" "$got"

echo "== register-thumbnails.cmd and unregister-thumbnails.cmd"
# Wine's net.exe knows no "session" and ends with status 0, so the check
# for an administrator passes here, as it does in an administrator's
# console. A console without an administrator is played by a net.exe in
# the folder the scripts run in, which cmd finds before the system's: the
# driver under that name, which fails on "session" (a usage error) as
# "net session" fails there. (A net.bat would not do: cmd would go on in
# it and never come back to the script.)
clean
mkdir -p "$work/not-admin"
cp "$driver" "$work/not-admin/net.exe"
for script in register unregister; do
  got=$(cd "$work/not-admin" && "$wine" cmd /c "$(winpath "${dll%/*}/$script-thumbnails.cmd")" 2>&1 \
    | tr -d '\r')
  status=$?
  if [ "$status" -ne 1 ] || ! grep -F "$script-thumbnails: this needs an administrator's console" \
    <<<"$got" >/dev/null || has_key 'HKCR\.grp' || has_key "HKCR\\CLSID\\$CLSID"; then
    fail "$script-thumbnails.cmd refuses a console without an administrator" "status $status: $got"
  else
    pass "$script-thumbnails.cmd refuses a console without an administrator: $got"
  fi
done
# Beside no DLL, regsvr32 fails, and the script says so.
mkdir -p "$work/no-dll"
for script in register unregister; do
  cp "${dll%/*}/$script-thumbnails.cmd" "$work/no-dll/"
  got=$("$wine" cmd /c "$(winpath "$work/no-dll/$script-thumbnails.cmd")" 2>&1 | tr -d '\r')
  status=$?
  if [ "$status" -ne 1 ] || ! grep -F "$script-thumbnails: regsvr32 could not ${script}" \
    <<<"$got" >/dev/null || has_key 'HKCR\.grp'; then
    fail "$script-thumbnails.cmd beside no DLL fails" "status $status: $got"
  else
    pass "$script-thumbnails.cmd beside no DLL fails: $got"
  fi
done
for script in register unregister; do
  got=$("$wine" cmd /c "$(winpath "${dll%/*}/$script-thumbnails.cmd")" 2>&1 | tr -d '\r')
  status=$?
  case $script in
    register) has_key "$HANDLER" ;;
    unregister) ! has_key 'HKCR\.grp' && ! has_key "HKCR\\CLSID\\$CLSID" ;;
  esac
  registered=$?
  if [ "$status" -ne 0 ] || [ "$registered" -ne 0 ] || ! grep -F "$dll_path" <<<"$got" >/dev/null; then
    fail "$script-thumbnails.cmd" "status $status: $got"
  else
    pass "$script-thumbnails.cmd: $got"
  fi
done
clean

if [ "$failures" -ne 0 ]; then
  echo "test_thumbnails: $failures case(s) failed"
  exit 1
fi
echo "test_thumbnails: every case passed"
