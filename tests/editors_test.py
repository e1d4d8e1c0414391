#!/usr/bin/python3
"""Pictures re-saved by real editors come back to their GRP byte for byte.

    editors_test.py TOOL SOURCE_DIR

Makes the project's own GRP pictures in a temporary folder, converts each
to a BMP with the tool, re-saves that BMP with ImageMagick and Pillow in the
forms they write, converts it back over a copy of the original GRP (the
template) and checks that the GRP is the original, lead and trailing bytes
included. One edited case checks that only the pixels changed in the
editor change in the GRP. Needs Debian's imagemagick and python3-pil.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

TOOL = os.path.abspath(sys.argv[1])
SOURCE = sys.argv[2]
# Debian's ImageMagick by its own name: a bare `convert` may be another program.
MAGICK = shutil.which("convert-im6.q16") or "/usr/bin/convert"
HEADER = 781


def palette(dup=()):
    """256 distinct colours (the red channel alone is a bijection), then
    each (a, b) of `dup` gives index b the colour of index a."""
    p = [((i * 37) & 255, (i * 91 + 13) & 255, (i * 53 + 101) & 255) for i in range(256)]
    for a, b in dup:
        p[b] = p[a]
    return p


def grp(width, height, pixel, pal=None, lead=b"GIGA\x07", tail=b""):
    pal = pal or palette()
    pixels = bytes(pixel(x, y) for y in range(height) for x in range(width))
    return (lead + b"".join(bytes(c) for c in pal) + struct.pack("<ii", width, height)
            + pixels + tail)


def pattern(x, y):
    return (x * 7 + y * 31 + x * y) & 255


def asymmetric(x, y):
    # Each half and each quarter differs, and one corner pixel is unique, so
    # a flip or a mirror anywhere shows.
    if (x, y) == (0, 0):
        return 250
    return 1 + (x >= 20) + 2 * (y >= 4) + (x + y) % 3 * 4


FEW = [3, 17, 40, 41, 77, 90, 101, 128, 150, 163, 190, 201, 222, 240, 254, 255]
DUP = palette(dup=[(10, 200), (0, 255)])

PICTURES = {
    "TESTCARD": open(os.path.join(SOURCE, "examples", "TESTCARD.GRP"), "rb").read(),
    # Rows of 13, 14, 15 and 16 bytes: every padding to four.
    "W13": grp(13, 9, pattern, lead=b"\x01\x02\x03\x04\x05"),
    "W14": grp(14, 9, pattern, tail=b"\x00tail\xff" * 3),
    "W15": grp(15, 9, pattern, lead=b"\xff" * 5, tail=b"\x1a"),
    "W16": grp(16, 9, pattern),
    "ONE": grp(1, 1, lambda x, y: 200, lead=b"BM\x00\x00\x01"),
    "ASYM": grp(40, 9, asymmetric, tail=b"\x00" * 7 + b"\x01"),
    # One colour at two indices, with pixels on both of each pair.
    "DUP": grp(23, 11, lambda x, y: [10, 200, 0, 255, pattern(x, y)][(x + 2 * y) % 5], pal=DUP,
               tail=b"after the pixels"),
    "FEW": grp(21, 10, lambda x, y: FEW[(x * 3 + y * 5 + x * y) % 16], lead=b"\x00\x00\x00\x00\x09"),
}


def info(bmp_path):
    """Header size, bits per pixel, compression and colours used."""
    d = open(bmp_path, "rb").read(54)
    size, = struct.unpack_from("<I", d, 14)
    if size == 12:
        return size, struct.unpack_from("<H", d, 24)[0], 0, 0
    bits, compression = struct.unpack_from("<HI", d, 28)
    return size, bits, compression, struct.unpack_from("<I", d, 46)[0]


def magick(*options):
    def save(src, dst, prefix=""):
        subprocess.run([MAGICK, src] + list(options) + [prefix + dst], check=True)
    return save


def magick_bmp3(src, dst):
    magick()(src, dst, "BMP3:")


def pillow_p(src, dst):
    im = Image.open(src)
    assert im.mode == "P", im.mode
    im.save(dst, "BMP")


def pillow_rgb(src, dst):
    Image.open(src).convert("RGB").save(dst, "BMP")


def pillow_quantize(src, dst):
    Image.open(src).convert("RGB").quantize(16).save(dst, "BMP")


def renumbered(bmp, name):
    """The quantized BMP's table is shorter or its indices are not the GRP's,
    so the tool has to map the picture by colour."""
    _, _, _, used = info(bmp)
    im = Image.open(bmp)
    if 0 < used < 256:
        return None
    if im.tobytes() != PICTURES[name][HEADER:HEADER + im.width * im.height]:
        return None
    return "Pillow's quantize kept the table and the indices: nothing is renumbered"


def form(header, bits, compression):
    def check(bmp, name):
        got = info(bmp)[:3]
        if got != (header, bits, compression):
            return ("wrote header %d, %d bits, compression %d; the case needs header %d, "
                    "%d bits, compression %d" % (got + (header, bits, compression)))
        return None
    return check


# Editor, how it re-saves the BMP, what its file must be for the case to be
# the one it claims, and the pictures it takes (None: all).
EDITORS = [
    ("convert (RLE8, 124-byte header)", magick(), form(124, 8, 1), None),
    ("convert BMP3: (RLE8, 40-byte header)", magick_bmp3, form(40, 8, 1), None),
    ("convert -type truecolor", magick("-type", "truecolor"), form(124, 24, 0), None),
    ("Pillow mode P", pillow_p, form(40, 8, 0), None),
    ("Pillow RGB", pillow_rgb, form(40, 24, 0), None),
    ("Pillow quantize(16)", pillow_quantize, renumbered, ["FEW"]),
]

failures = []
failed_cases = set()


def fail(name, editor, text):
    failures.append("%s, %s: %s" % (name, editor, text))
    failed_cases.add((name, editor))


def where(offset, data):
    if offset < 5:
        return "lead byte %d" % offset
    if offset < 773:
        return "palette entry %d" % ((offset - 5) // 3)
    if offset < HEADER:
        return "width or height"
    width, height = struct.unpack_from("<ii", data, 773)
    pixel = offset - HEADER
    if width > 0 and pixel < width * height:
        return "pixel x=%d, y=%d" % (pixel % width, pixel // width)
    return "trailing byte %d" % (pixel - width * height)


def compare(got, want):
    """None when equal, else what differs first."""
    if got == want:
        return None
    n = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), None)
    if n is None:
        return "%d bytes instead of %d" % (len(got), len(want))
    return "first difference at byte %d (%s): %d instead of %d" % (
        n, where(n, want), got[n], want[n])


def run(path):
    return subprocess.run([TOOL, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def ran_clean(result, name, editor, what):
    if result.returncode != 0 or result.stdout:
        fail(name, editor, "%s: status %d, stdout %r, stderr %s" % (
            what, result.returncode, result.stdout, result.stderr.decode(errors="replace")))
        return False
    return True


def rgb(path):
    im = Image.open(path)
    return im.size, im.convert("RGB").tobytes()


def back(folder, name, bmp_maker, editor):
    """Puts the original GRP in `folder` as the template beside NAME.BMP made
    by `bmp_maker`, converts back and gives the GRP, or None."""
    os.makedirs(folder)
    grp_path = os.path.join(folder, name + ".GRP")
    bmp_path = os.path.join(folder, name + ".BMP")
    with open(grp_path, "wb") as f:
        f.write(PICTURES[name])
    bmp_maker(bmp_path)
    if not ran_clean(run(bmp_path), name, editor, "converting back"):
        return None
    return open(grp_path, "rb").read()


def forward(work, name):
    folder = os.path.join(work, "forward")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".GRP")
    with open(path, "wb") as f:
        f.write(PICTURES[name])
    if not ran_clean(run(path), name, "-", "converting to BMP"):
        return None
    return path[:-3] + "BMP"


def resaved(work, name, bmp, editor, save, check):
    folder = os.path.join(work, "%s-%d" % (name, len(os.listdir(work))))
    saved = []

    def make(dst):
        save(bmp, dst)
        saved.append(rgb(dst))
        wrong = check(dst, name)
        if wrong:
            fail(name, editor, wrong)
    got = back(folder, name, make, editor)
    if got is None or not saved:
        return
    differs = compare(got, PICTURES[name])
    if differs:
        changed = "" if saved[0] == rgb(bmp) else " (the editor changed the pixels)"
        fail(name, editor, differs + changed)


def edited(work, bmp):
    """Pixels changed in Pillow to colours of the palette take the lowest
    index with that colour, or keep their index where it has it already."""
    name = "DUP"
    original = PICTURES[name]
    width = struct.unpack_from("<i", original, 773)[0]
    # Onto other colours, onto the colour's other index (which stays), and
    # onto a colour held at two indices from a third (the lowest is taken).
    edits = {(4, 0): 10, (4, 1): 255, (1, 0): 10, (0, 0): 200, (22, 10): 77, (7, 7): 77,
             (2, 4): 0}
    expected = bytearray(original)
    for (x, y), index in edits.items():
        at = HEADER + y * width + x
        if DUP[original[at]] != DUP[index]:
            expected[at] = DUP.index(DUP[index])

    def make(dst):
        im = Image.open(bmp).convert("RGB")
        for xy, index in edits.items():
            im.putpixel(xy, DUP[index])
        im.save(dst, "BMP")
    got = back(os.path.join(work, "edited"), name, make, "Pillow edited, RGB")
    differs = got is not None and compare(got, bytes(expected))
    if differs:
        fail(name, "Pillow edited, RGB", differs)


def main():
    work = tempfile.mkdtemp(prefix="tolvane-editors-")
    try:
        cases = 0
        for name in PICTURES:
            bmp = forward(work, name)
            if bmp is None:
                continue
            for editor, save, check, only in EDITORS:
                if only is None or name in only:
                    resaved(work, name, bmp, editor, save, check)
                    cases += 1
            if name == "DUP":
                edited(work, bmp)
                cases += 1
    finally:
        shutil.rmtree(work)
    for f in failures:
        print("FAIL " + f)
    print("%d of %d cases came back right" % (cases - len(failed_cases), cases))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
