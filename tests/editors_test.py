#!/usr/bin/python3
"""Pictures re-saved by real editors come back to their GRP byte for byte.

    editors_test.py TOOL SOURCE_DIR

Makes the project's own GRP pictures in a temporary folder, converts each
to a BMP with the tool, re-saves that BMP with ImageMagick and Pillow in the
forms they write, converts it back over a copy of the original GRP (the
template) and checks that the GRP is the original, lead and trailing bytes
included. One edited case checks that only the pixels changed in the
editor change in the GRP, and one that antialiased strokes ImageMagick
draws over a picture are refused, and with tolvane.ini's "unmatched =
nearest" take the nearest of the entries the picture uses, in Oklab. 16-bit re-saves, whose channels the tool rounds
to eight bits where ImageMagick and Pillow each do otherwise, come back
byte for byte where every channel is 0 or its top value; for the other
pictures they are converted back without a template, and the GRP must
group the pixels by colour as the editor's own reading of the file does.
Needs Debian's imagemagick and python3-pil.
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
# The eight colours whose channels are each 0 or 255 at indices 0 to 7,
# which every channel width holds exactly; none of the others is one.
EXTREMES = [(255 * (i & 1), 255 * (i >> 1 & 1), 255 * (i >> 2)) for i in range(8)]
PURE = EXTREMES + palette()[8:]
assert not set(EXTREMES) & set(PURE[8:])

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
    "PURE": grp(19, 7, lambda x, y: (x + 3 * y + x * y) % 8, pal=PURE, tail=b"\x07"),
    # Flat areas of 16 of the 256 colours, as a title's background is: the
    # other 240 entries are never shown, and must never be chosen.
    "TITLE": grp(60, 24, lambda x, y: FEW[(x // 10 + y // 8 * 6) % 16], tail=b"game data"),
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


# ImageMagick's 16-bit forms, the options that make it write each, and the
# red, green, blue and alpha masks it must then have written.
SUBTYPES = {
    "RGB565": (["-type", "TrueColor"], (0xF800, 0x07E0, 0x001F, 0)),
    "RGB555": (["-type", "TrueColor"], (0x7C00, 0x03E0, 0x001F, 0)),
    "ARGB4444": (["-alpha", "on", "-type", "TrueColorAlpha"], (0x0F00, 0x00F0, 0x000F, 0xF000)),
}


def magick16(subtype):
    return magick(*SUBTYPES[subtype][0] + ["-define", "bmp:subtype=" + subtype])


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


def masked16(subtype):
    """A 124-byte header, 16-bit bit fields and the subtype's masks."""
    masks = SUBTYPES[subtype][1]

    def check(bmp, name):
        wrong = form(124, 16, 3)(bmp, name)
        got = struct.unpack_from("<4I", open(bmp, "rb").read(70), 54)
        if not wrong and got != masks:
            wrong = "wrote masks %s; the case needs %s" % (
                ", ".join("%#x" % m for m in got), ", ".join("%#x" % m for m in masks))
        return wrong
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
] + [("convert bmp:subtype=%s" % subtype, magick16(subtype), masked16(subtype), ["PURE"])
     for subtype in SUBTYPES]


def pillow_colours(path):
    return list(Image.open(path).convert("RGB").getdata())


def magick_colours(path):
    raw = subprocess.run([MAGICK, path, "-depth", "8", "rgb:-"], check=True,
                         stdout=subprocess.PIPE).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def rgb(path):
    """The pixels as Pillow reads them, or ImageMagick where Pillow cannot."""
    try:
        return pillow_colours(path)
    except OSError:
        return magick_colours(path)


# The 16-bit re-saves converted back without a template, each against the
# colours that an editor reads from the same file: Pillow's, but for
# ARGB4444, which Pillow (9.4) refuses as a bit fields layout it does not
# know, ImageMagick's own.
COUNTED = [("convert bmp:subtype=%s, against %s" % (subtype, reader), magick16(subtype),
            masked16(subtype), colours)
           for subtype, reader, colours in [("RGB565", "Pillow", pillow_colours),
                                            ("RGB555", "Pillow", pillow_colours),
                                            ("ARGB4444", "ImageMagick", magick_colours)]]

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




def back(folder, name, bmp_maker, editor, with_template=True):
    """Puts the original GRP in `folder` as the template (unless not
    `with_template`) beside NAME.BMP made by `bmp_maker`, converts back and
    gives the GRP, or None."""
    os.makedirs(folder)
    grp_path = os.path.join(folder, name + ".GRP")
    bmp_path = os.path.join(folder, name + ".BMP")
    if with_template:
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


def resave_back(work, name, bmp, editor, save, check, read, with_template=True):
    """Re-saves `bmp` with `save` as NAME.BMP in a folder of its own, checks
    its form and converts it back: gives the GRP, or None, and what `read`
    gives of the re-saved file."""
    folder = os.path.join(work, "%s-%d" % (name, len(os.listdir(work))))
    read_back = []

    def make(dst):
        save(bmp, dst)
        read_back.append(read(dst))
        wrong = check(dst, name)
        if wrong:
            fail(name, editor, wrong)
    got = back(folder, name, make, editor, with_template)
    return got, read_back[0] if read_back else None


def resaved(work, name, bmp, editor, save, check):
    got, saved = resave_back(work, name, bmp, editor, save, check, rgb)
    if got is None or saved is None:
        return
    differs = compare(got, PICTURES[name])
    if differs:
        changed = "" if saved == rgb(bmp) else " (the editor changed the pixels)"
        fail(name, editor, differs + changed)


def counted(work, name, bmp, editor, save, check, colours):
    """The GRP of the re-saved BMP, without a template, has as many colours
    as the editor reads from that file, at the same pixels."""
    got, seen = resave_back(work, name, bmp, editor, save, check, colours, with_template=False)
    if got is None:
        return
    indices = got[HEADER:]
    pairs = set(zip(seen, indices))
    if len(seen) != len(indices) or not len(pairs) == len(set(seen)) == len(set(indices)):
        fail(name, editor, "%d colours in the GRP, %d as the editor reads them, %d pairs of "
             "the two among %d and %d pixels" % (len(set(indices)), len(set(seen)), len(pairs),
                                                 len(indices), len(seen)))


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


def oklab(c):
    """sRGB to Oklab, from Bjorn Ottosson's published matrices."""
    lin = [v / 255 / 12.92 if v / 255 <= 0.04045 else ((v / 255 + 0.055) / 1.055) ** 2.4
           for v in c]
    lms = [sum(m * v for m, v in zip(row, lin)) for row in
           ((0.4122214708, 0.5363325363, 0.0514459929),
            (0.2119034982, 0.6806995451, 0.1073969566),
            (0.0883024619, 0.2817188376, 0.6299787005))]
    l, m, s = (v ** (1 / 3) for v in lms)
    return (0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s)


def antialiased(work, bmp):
    """ImageMagick's antialiased strokes in a colour of the palette blend
    into colours it lacks: refused without the setting, leaving the GRP as
    it was; with it, every exact pixel keeps its rule and every blend takes
    the nearest used entry, the lowest of equals."""
    name, editor = "TITLE", "convert -draw, antialiased"
    original = PICTURES[name]
    pal = palette()
    width, height = struct.unpack_from("<ii", original, 773)
    pixels = original[HEADER:HEADER + width * height]
    stroke = "#%02X%02X%02X" % pal[FEW[5]]
    folder = os.path.join(work, "antialiased")
    os.makedirs(folder)
    grp_path = os.path.join(folder, name + ".GRP")
    bmp_path = os.path.join(folder, name + ".BMP")
    with open(grp_path, "wb") as f:
        f.write(original)
    subprocess.run([MAGICK, bmp, "-fill", "none", "-stroke", stroke, "-strokewidth", "1.5",
                    "-draw", "circle 20,12 28,17", "-draw", "line 2,3 57,21",
                    "-type", "truecolor", "BMP3:" + bmp_path], check=True)
    seen = pillow_colours(bmp_path)
    blends = {c for c in seen if c not in pal}
    if len(blends) < 10:
        fail(name, editor, "only %d colours the palette lacks: the strokes were not "
             "antialiased" % len(blends))
        return
    refused = run(bmp_path)
    if refused.returncode != 2 or open(grp_path, "rb").read() != original:
        fail(name, editor, "without the setting: status %d, %s" % (
            refused.returncode, refused.stderr.decode(errors="replace")))
    with open(os.path.join(folder, "tolvane.ini"), "w") as f:
        f.write("unmatched = nearest\n")
    if not ran_clean(run(bmp_path), name, editor, "mapping"):
        return
    used = sorted(set(pixels))
    labs = {i: oklab(pal[i]) for i in used}

    def nearest(c):
        lab = oklab(c)
        return min(used, key=lambda i: (sum((p - q) ** 2 for p, q in zip(lab, labs[i])), i))
    expected = bytearray(original)
    for at, c in enumerate(seen):
        if c in pal:
            index = pixels[at] if pal[pixels[at]] == c else pal.index(c)
        else:
            index = nearest(c)
        expected[HEADER + at] = index
    differs = compare(open(grp_path, "rb").read(), bytes(expected))
    if differs:
        fail(name, editor, differs)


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
            for editor, save, check, colours in COUNTED:
                counted(work, name, bmp, editor, save, check, colours)
                cases += 1
            if name == "DUP":
                edited(work, bmp)
                cases += 1
            if name == "TITLE":
                antialiased(work, bmp)
                cases += 1
    finally:
        shutil.rmtree(work)
    for f in failures:
        print("FAIL " + f)
    print("%d of %d cases came back right" % (cases - len(failed_cases), cases))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
