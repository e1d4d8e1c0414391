#!/usr/bin/python3
"""Measures tolvane against a plain copy of the same file and a Pillow script.

    /usr/bin/python3 bench/bench.py [--runs N] [--batch N] [--startup N] [--back-size N]
                                    [--png-size N] [--resave-size N] [--thumb-size N]
                                    [--slow-size N] [--baseline PATH] [--best] [--dir DIR]

Makes its GRP pictures in a temporary folder, builds a Release tolvane in
build-bench/ as it is shipped (static-pie, hardened), and one linked
against the shared libraries in build-bench-shared/. It first times the
start of each, and of cp and true, over --startup runs (200 by default):
tolvane without an argument, which starts, writes its banner and usage
and exits. Then for each picture it runs tolvane, cp and the Pillow script
in turn, N times each, and reports the median wall time and peak memory
(max RSS, from GNU time) of each, with the ratios. The peak memory of a
run on a FIFO that gives a header alone, claiming the largest picture, is
reported too. A batch of small pictures is converted with find | xargs -P,
against cp the same way.
Then the way back: BMPs of the same picture, 8-bit uncompressed, RLE8 and
24-bit, of --back-size pixels a side (0 leaves them out), go to a GRP
without a template and with the original GRP as the template, against cp
of the same BMP and a Pillow script doing the same job.
Last the way back from PNG: a picture of --png-size pixels a side (0 leaves
it out) drawn as game art is drawn, flat areas, gradients and some noise,
saved by Pillow as an indexed PNG and as an RGB one, goes to a GRP with its
own GRP as the template, against png_floor (bench/png_floor.c, libpng row
by row into a raw file, built here with cc) and the Pillow script.
Then pictures as an editor re-saves them: art of --resave-size pixels a
side (8192 by default, 0 leaves it out), sprites shaded in bands over
gradients, in rows of runs of about 4 pixels, as a GRP with lead bytes and
a tail. The tool's forward run gives its BMP, which ImageMagick re-saves as
RLE8, as 24-bit and as PNG; each of the four goes back over a copy of the
GRP beside it, which it must give back byte for byte, against cp of the
same file and cp onto the old GRP, and against --baseline, another tolvane
(today's binary, say, when this tree holds a new one), run in turn with
this one, each going first in every other round. Then two of the way
back's slower paths (bench/slow_paths.py): noise of --slow-size pixels a
side as GIMP's literal RLE8, against the baseline, and a photo of two
million colours mapped to its GRP's palette with "unmatched = nearest",
against Pillow's quantize; 0 leaves them out. Last a file manager's
256-pixel thumbnail of art of --thumb-size pixels a side (4096 by default, 0
leaves it out): the project's thumbnailer on the GRP against
gdk-pixbuf-thumbnailer on the same picture as an indexed PNG. --best gives
the quickest of the runs in place of the median.
Pillow is Debian's python3-pil, for Debian's /usr/bin/python3; without it
the Pillow column is left out, and so are the PNG and the re-saves'
sections, which draw their pictures with Pillow. The re-saves need
ImageMagick 6 too (Debian's imagemagick), which runs with a policy of its
own (see magick_env).
"""
import argparse
import colorsys
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [(16384, 16384), (8191, 8191), (640, 480)]
# The largest picture a header may claim; the run writes a BMP of 4 GiB.
SHORT_PIPE_CLAIM = (65535, 65535)
# How the runs of one command are summed up: their median, or with --best
# the quickest, which a busy machine moves the least.
SUMMARY = statistics.median

PILLOW_SCRIPT = r'''
import sys
from PIL import Image
data = open(sys.argv[1], "rb").read()
w = int.from_bytes(data[773:777], "little")
h = int.from_bytes(data[777:781], "little")
im = Image.frombytes("P", (w, h), data[781:781 + w * h])
im.putpalette(data[5:773])
im.save(sys.argv[2], "BMP")
'''

# The way back: BMP to GRP, taking the template's lead bytes, palette and
# trailing bytes when one is named. An RGB picture is mapped to the
# template's palette with quantize(palette=...); without a template it gets
# a palette of 256 colours of its own.
PILLOW_BACK_SCRIPT = r'''
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None  # the pictures are our own, and large
im = Image.open(sys.argv[1])
lead, palette, tail = b"\0" * 5, None, b""
if len(sys.argv) > 3:
    with open(sys.argv[3], "rb") as t:
        head = t.read(781)
        w = int.from_bytes(head[773:777], "little")
        h = int.from_bytes(head[777:781], "little")
        t.seek(781 + w * h)
        tail = t.read()
    lead, palette = head[:5], head[5:773]
if im.mode != "P":
    im = im.convert("RGB")
    if palette is None:
        im = im.quantize(256)
    else:
        p = Image.new("P", (1, 1))
        p.putpalette(palette)
        im = im.quantize(palette=p, dither=Image.Dither.NONE)
if palette is None:
    palette = bytes(im.getpalette("RGB"))[:768].ljust(768, b"\0")
with open(sys.argv[2], "wb") as f:
    f.write(lead + palette + im.width.to_bytes(4, "little") + im.height.to_bytes(4, "little"))
    f.write(im.tobytes())
    f.write(tail)
'''


def have_pillow():
    return subprocess.run(["/usr/bin/python3", "-c", "import PIL"],
                          stderr=subprocess.DEVNULL).returncode == 0


def build_tool(static=True):
    build = os.path.join(ROOT, "build-bench" if static else "build-bench-shared")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DTOLVANE_TESTS=OFF", "-DTOLVANE_STATIC=" + ("ON" if static else "OFF")],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2),
                    "--target", "tolvane"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "tolvane")


def build_floor():
    """Compiles png_floor.c beside the shipped tool, against the system's
    libpng, the library the tool itself is linked with."""
    floor = os.path.join(ROOT, "build-bench", "png_floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(ROOT, "bench", "png_floor.c"),
                    "-lpng", "-lz"], check=True)
    return floor


# 256 distinct colours: each channel alone is a bijection of the index.
PALETTE = bytes((i * 7 + c * 85) & 255 for i in range(256) for c in range(3))


def picture_row(width):
    """The picture's row y is twice[y % width:][:width]: each row is the one
    above it turned left by a pixel, and every pixel differs from its
    neighbours."""
    row = bytes((x * 5 + 1) & 255 for x in range(width))
    return row + row


def make_grp(path, width, height):
    twice = picture_row(width)
    with open(path, "wb") as f:
        f.write(b"\0" * 5 + PALETTE + width.to_bytes(4, "little") + height.to_bytes(4, "little"))
        for y in range(height):
            f.write(twice[y % width:y % width + width])


def rgb_row(row, channels):
    """A row of indices as a row of 24-bit BMP pixels, blue first."""
    out = bytearray(len(row) * 3)
    for c in range(3):
        out[c::3] = row.translate(channels[2 - c])
    return bytes(out)


def rle8_row(row):
    """A row as RLE8 literal runs of 254 pixels (the most a run takes in
    whole words), which is how encoders store rows without repeats."""
    parts = []
    for i in range(0, len(row), 254):
        chunk = row[i:i + 254]
        if len(chunk) >= 3:
            parts.append(bytes((0, len(chunk))) + chunk + b"\0" * (len(chunk) % 2))
        else:
            parts.extend(bytes((1, v)) for v in chunk)
    return b"".join(parts) + b"\0\0"


def make_bmp(path, width, height, form):
    """The GRP picture of make_grp as a bottom-up BMP: form is "rle8" or "24"."""
    twice = picture_row(width)
    bits = 24 if form == "24" else 8
    table = b"" if bits == 24 else b"".join(
        bytes((PALETTE[3 * i + 2], PALETTE[3 * i + 1], PALETTE[3 * i], 0)) for i in range(256))
    channels = [bytes(PALETTE[3 * i + c] for i in range(256)) for c in range(3)]
    pad = b"\0" * (-width * 3 % 4)
    offset = 14 + 40 + len(table)
    with open(path, "wb") as f:
        f.write(b"\0" * offset)
        for y in range(height - 1, -1, -1):
            row = twice[y % width:y % width + width]
            f.write(rgb_row(row, channels) + pad if bits == 24 else rle8_row(row))
        if bits == 8:
            f.write(b"\0\1")
        size = f.tell()
        f.seek(0)
        f.write(b"BM" + struct.pack("<IHHI", size, 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 1 if bits == 8 else 0,
                            size - offset, 2835, 2835, 256 if bits == 8 else 0, 0) + table)


DEVNULL_ACTIONS = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]


def reset(output, template=None):
    """Removes a run's output, if any, or puts the template it replaces back."""
    if output and os.path.exists(output):
        os.unlink(output)
    if template is not None:
        shutil.copyfile(template, output)


def measure(argv, output, template=None, expect=0):
    """Wall seconds of one run, its output removed or reset first."""
    reset(output, template)
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=DEVNULL_ACTIONS)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != expect:
        sys.exit("failed: %s" % " ".join(argv))
    return wall


def bench_startup(tools, runs):
    """Median wall seconds to start and end: each tool in turn, runs times.
    tolvane without an argument writes its banner and usage and gives 255."""
    commands = [(name, argv, expect) for name, argv, expect in
                [("tolvane, static-pie (as shipped)", [tools[0]], 255),
                 ("tolvane, shared libraries (TOLVANE_STATIC=OFF)", [tools[1]], 255),
                 ("cp --version", ["cp", "--version"], 0),
                 ("true", ["true"], 0)]]
    samples = {name: [] for name, _, _ in commands}
    for _ in range(runs):
        for name, argv, expect in commands:
            samples[name].append(measure(argv, None, expect=expect))
    return [(name, SUMMARY(samples[name])) for name, _, _ in commands]


def peak_memory(argv, output, template=None):
    """Max RSS in KiB of one run, from GNU time. A child of this script
    itself would carry the script's own peak memory in its count."""
    reset(output, template)
    report = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True).stderr
    return int(report.strip().splitlines()[-1])


def bench_picture(tool, folder, width, height, runs, pillow):
    grp = os.path.join(folder, "P%dx%d.GRP" % (width, height))
    make_grp(grp, width, height)
    bmp = grp[:-3] + "BMP"
    commands = {
        "tolvane": ([tool, grp], bmp),
        "cp": (["cp", grp, grp + ".copy"], grp + ".copy"),
    }
    if pillow:
        commands["pillow"] = (["/usr/bin/python3", "-c", PILLOW_SCRIPT, grp, bmp + ".pil"],
                              bmp + ".pil")
    samples = {name: [] for name in commands}
    rss = {}
    for name, (argv, out) in commands.items():  # also warms the cache
        rss[name] = peak_memory(argv, out)
    for _ in range(runs):
        for name, (argv, out) in commands.items():
            samples[name].append(measure(argv, out))
    for name, (argv, out) in commands.items():
        if os.path.exists(out):
            os.unlink(out)
    os.unlink(grp)
    return {name: (SUMMARY(v), rss[name]) for name, v in samples.items()}


def bench_short_pipe(tool, folder, width, height):
    """Max RSS in KiB of a run on a FIFO that gives only a header claiming
    width x height: the memory behind the pixels never given must stay
    untouched."""
    fifo = os.path.join(folder, "SHORT.GRP")
    os.mkfifo(fifo)
    header = (b"\0" * 773 + width.to_bytes(4, "little") + height.to_bytes(4, "little"))
    run = subprocess.Popen(["/usr/bin/time", "-f", "%M", tool, fifo], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
    with open(fifo, "wb") as feed:
        feed.write(header)
    report = run.communicate()[1]
    os.unlink(fifo)
    os.unlink(fifo[:-3] + "BMP")
    if run.returncode != 0:
        sys.exit("failed: %s on a short FIFO" % tool)
    return int(report.strip().splitlines()[-1])


def bench_batch(tool, folder, count, runs):
    src = os.path.join(folder, "batch")
    os.mkdir(src)
    first = os.path.join(src, "B0000.GRP")
    make_grp(first, 640, 480)
    for i in range(1, count):
        shutil.copyfile(first, os.path.join(src, "B%04d.GRP" % i))
    jobs = str(os.cpu_count() or 2)
    find = "find %s -name '*.GRP' -print0 | xargs -0 -n1 -P%s " % (src, jobs)
    commands = {
        "tolvane": find + tool + " 2>/dev/null",
        "cp": find + "sh -c 'cp \"$0\" \"$0.copy\"'",
    }
    walls = {name: [] for name in commands}
    for _ in range(runs):
        for name, cmd in commands.items():
            subprocess.run("rm -f %s/*.BMP %s/*.copy" % (src, src), shell=True, check=True)
            start = time.perf_counter()
            subprocess.run(cmd, shell=True, check=True)
            walls[name].append(time.perf_counter() - start)
    shutil.rmtree(src)
    return {name: SUMMARY(v) for name, v in walls.items()}


# The BMP forms of the way back, with the target for tolvane / cp.
BACK_FORMS = [("8-bit", 1.25), ("RLE8", 3.0), ("24-bit", 3.0)]


def same_file(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        while True:
            x, y = f.read(1 << 24), g.read(1 << 24)
            if x != y:
                return False
            if not x:
                return True


def bench_back(tool, folder, size, runs, pillow):
    """The way back for each BMP form, without and with the original GRP as
    the template: (form, target, template?, {name: (median, rss)}, exact?),
    where exact says the tool gave the original GRP back and pillow whether
    Pillow's GRP is the tool's."""
    src = os.path.join(folder, "back")
    os.mkdir(src)
    original = os.path.join(src, "P.GRP")
    make_grp(original, size, size)
    subprocess.run([tool, original], check=True, stderr=subprocess.DEVNULL)
    rows = []
    for form, target in BACK_FORMS:
        where = os.path.join(src, form)
        os.mkdir(where)
        bmp = os.path.join(where, "P.BMP")
        if form == "8-bit":
            os.rename(os.path.join(src, "P.BMP"), bmp)
        else:
            make_bmp(bmp, size, size, "rle8" if form == "RLE8" else "24")
        out = os.path.join(where, "P.GRP")
        for template in (None, original):
            commands = {
                "tolvane": ([tool, bmp], out, template),
                "cp": (["cp", bmp, bmp + ".copy"], bmp + ".copy", None),
            }
            # Replacing a file costs the kernel more than making one (the old
            # file's pages go, and ext4 writes the new one out at the
            # rename): cp onto a copy of the old GRP pays the same.
            if template:
                commands["cp over"] = (["cp", bmp, out + ".over"], out + ".over", template)
            if pillow:
                commands["pillow"] = (["/usr/bin/python3", "-c", PILLOW_BACK_SCRIPT, bmp,
                                       out + ".pil"] + ([template] if template else []),
                                      out + ".pil", None)
            rss = {name: peak_memory(*c) for name, c in commands.items()}
            samples = {name: [] for name in commands}
            for _ in range(runs):
                for name, c in commands.items():
                    samples[name].append(measure(*c))
            # The 24-bit picture without a template gets a palette of its
            # own, in the order its colours come: not the original's.
            exact = same_file(out, original) if template or form != "24-bit" else None
            same = same_file(out, out + ".pil") if pillow else None
            rows.append((form, target, template is not None,
                         {name: (SUMMARY(v), rss[name]) for name, v in samples.items()},
                         exact, same))
            for _, o, _ in commands.values():
                reset(o)
        os.unlink(bmp)
    shutil.rmtree(src)
    return rows


def yes_no(flag):
    return "-" if flag is None else ("yes" if flag else "no")


def print_back(rows, size):
    mib = 1024.0
    print("\n| BMP to GRP, %d x %d | template | tolvane | cp of the BMP | pillow "
          "| tolvane / cp | target | cp onto the old GRP | tolvane / that | pillow / tolvane "
          "| tolvane max RSS | cp max RSS "
          "| pillow max RSS | original back | pillow same |" % (size, size))
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for form, target, template, r, exact, same in rows:
        t, c, o = r["tolvane"], r["cp"], r.get("cp over")
        p = r.get("pillow")
        print("| %s | %s | %.4f s | %.4f s | %s | %.2f | %.2f | %s | %s | %s | %.1f MiB | %.1f MiB "
              "| %s | %s | %s |" % (
                  form, "original GRP" if template else "none", t[0], c[0],
                  "%.4f s" % p[0] if p else "-", t[0] / c[0], target,
                  "%.4f s" % o[0] if o else "-", "%.2f" % (t[0] / o[0]) if o else "-",
                  "%.1f" % (p[0] / t[0]) if p else "-", t[1] / mib, c[1] / mib,
                  "%.1f MiB" % (p[1] / mib) if p else "-", yes_no(exact), yes_no(same)))
        sys.stdout.flush()


# The PNG pictures' palette: seven ramps of 32 shades, each from a dark to
# a light colour, as a painter's skin, sky or cloth is shaded, then 32 flat
# colours for the areas drawn in one colour, the last of them the black of
# the outlines.
ART_RAMPS = [((20, 40, 110), (170, 210, 250)),   # sky
             ((30, 70, 20), (150, 200, 90)),     # grass
             ((60, 40, 30), (240, 200, 170)),    # skin
             ((40, 10, 50), (230, 120, 200)),    # cloth
             ((50, 50, 60), (235, 235, 240)),    # metal
             ((80, 20, 10), (250, 180, 60)),     # fire
             ((10, 40, 50), (120, 230, 220))]    # water
RAMP_SHADES = 32
FLAT_FIRST = len(ART_RAMPS) * RAMP_SHADES
OUTLINE = 255
# The template's own bytes around its pixels, which the way back must keep.
PNG_LEAD = b"TLV\x01\x07"
PNG_TAIL = bytes(range(256)) * 4


def art_palette():
    """The 256 colours, all different, so that an RGB pixel names one index
    alone and the way back from the RGB PNG must give the indices back."""
    colours = []
    for low, high in ART_RAMPS:
        for s in range(RAMP_SHADES):
            colours.append(tuple(a + (b - a) * s // (RAMP_SHADES - 1) for a, b in zip(low, high)))
    for k in range(255 - FLAT_FIRST):
        hue = k * 0.618034 % 1.0
        light = 0.3 + 0.4 * (k % 3) / 2
        colours.append(tuple(int(c * 255) for c in colorsys.hls_to_rgb(hue, light, 0.7)))
    colours.append((0, 0, 0))
    seen = set()
    for i, c in enumerate(colours):
        while c in seen:  # a flat colour that a ramp already has
            c = (c[0], c[1], (c[2] + 1) & 255)
        seen.add(c)
        colours[i] = c
    return bytes(v for c in colours for v in c)


def ramp_lut(ramp):
    """point() table from a shade of 0 (light) to 255 (dark) to the ramp's index."""
    base = ramp * RAMP_SHADES
    return [base + RAMP_SHADES - 1 - v * RAMP_SHADES // 256 for v in range(256)]


def shaded(gradient, noise, box, ramp):
    """A gradient of shades with the noise added (by -6 to +6, so that the
    shades dither at their borders), as indices of one ramp."""
    from PIL import ImageChops
    return ImageChops.add(gradient, noise.crop(box), 1.0, -6).point(ramp_lut(ramp))


def draw_art(size, rng):
    """An L picture of size x size whose values are the art palette's
    indices: a sky and a ground shaded with noise, then flat shapes, shaded
    balls and strokes, each with a black outline."""
    from PIL import Image, ImageDraw
    # crop() would take a picture this large for a decompression bomb.
    Image.MAX_IMAGE_PIXELS = None
    # Triangular noise of 0 to 12 a pixel, its middle at 6.
    table = bytes(((b & 15) + (b >> 4)) * 12 // 30 for b in range(256))
    chunk = 1 << 24  # randbytes takes less than 2 ** 31 bits at a time
    noise = Image.frombytes("L", (size, size), b"".join(
        rng.randbytes(min(chunk, size * size - i)).translate(table)
        for i in range(0, size * size, chunk)))
    vertical = Image.linear_gradient("L")
    horizon = size * 3 // 5
    art = shaded(vertical.resize((size, size), Image.BILINEAR), noise, (0, 0, size, size), 0)
    ground = vertical.rotate(90).resize((size, size - horizon), Image.BILINEAR)
    art.paste(shaded(ground, noise, (0, 0, size, size - horizon), 1), (0, horizon))
    draw = ImageDraw.Draw(art)
    scale = size / 16384.0
    for _ in range(90):
        w, h = (int(rng.uniform(300, 3500) * scale) + 2 for _ in range(2))
        x, y = rng.randrange(-w // 2, size), rng.randrange(-h // 2, size)
        colour, width = rng.randrange(FLAT_FIRST, OUTLINE), max(1, int(rng.uniform(6, 14) * scale))
        shape = rng.randrange(3)
        if shape == 0:
            draw.rectangle((x, y, x + w, y + h), fill=colour, outline=OUTLINE, width=width)
        elif shape == 1:
            draw.ellipse((x, y, x + w, y + h), fill=colour, outline=OUTLINE, width=width)
        else:
            draw.polygon([(x, y + h), (x + w // 2, y), (x + w, y + h)], fill=colour,
                         outline=OUTLINE)
    radial = Image.radial_gradient("L")
    for _ in range(40):
        d = int(rng.uniform(400, 4000) * scale) + 4
        x, y = rng.randrange(-d // 2, size), rng.randrange(-d // 2, size)
        # The light falls from the upper left: the gradient's centre is off
        # the ball's.
        light = radial.resize((2 * d, 2 * d), Image.BILINEAR).crop((d // 2, d // 2, d // 2 + d,
                                                                    d // 2 + d))
        ball = shaded(light, noise, (0, 0, d, d), rng.randrange(2, len(ART_RAMPS)))
        mask = Image.new("L", (d, d), 0)
        ImageDraw.Draw(mask).ellipse((0, 0, d - 1, d - 1), fill=255)
        art.paste(ball, (x, y), mask)
        draw.ellipse((x, y, x + d - 1, y + d - 1), outline=OUTLINE,
                     width=max(1, int(8 * scale)))
    for _ in range(300):
        points = [(rng.randrange(size), rng.randrange(size))]
        for _ in range(4):
            px, py = points[-1]
            step = int(600 * scale) + 1
            points.append((px + rng.randrange(-step, step), py + rng.randrange(-step, step)))
        draw.line(points, fill=rng.choice((OUTLINE, rng.randrange(FLAT_FIRST, OUTLINE))),
                  width=max(1, int(rng.uniform(3, 20) * scale)), joint="curve")
    return art


def make_png_pictures(folder, size):
    """Draws the art, saves it with Pillow as an indexed PNG (idx/P.PNG) and
    as an RGB one (rgb/P.PNG), and writes its GRP, with lead bytes and a
    tail, as the template of both: (indexed PNG, RGB PNG, template)."""
    from PIL import Image
    palette = art_palette()
    pixels = draw_art(size, random.Random(size)).tobytes()
    picture = Image.frombytes("P", (size, size), pixels)
    picture.putpalette(palette)
    paths = [os.path.join(folder, form, "P.PNG") for form in ("idx", "rgb")]
    for path in paths:
        os.mkdir(os.path.dirname(path))
    picture.save(paths[0])
    picture.convert("RGB").save(paths[1])
    template = os.path.join(folder, "TEMPLATE.GRP")
    with open(template, "wb") as f:
        f.write(PNG_LEAD + palette + size.to_bytes(4, "little") + size.to_bytes(4, "little"))
        f.write(pixels)
        f.write(PNG_TAIL)
    return paths[0], paths[1], template


# The targets of the way back from a PNG: tolvane within this many times
# the floor's time, and Pillow at least this many times tolvane's.
PNG_FLOOR_TARGET = 1.25
PNG_PILLOW_TARGET = 1.5


def bench_png(tool, floor, folder, size, runs):
    """The way back from each PNG with its GRP as the template, against the
    floor and the Pillow script: (form, PNG bytes, {name: (median, rss)},
    exact?, pillow same?), where exact says the tool gave the template back
    byte for byte."""
    src = os.path.join(folder, "png")
    os.mkdir(src)
    indexed, rgb, template = make_png_pictures(src, size)
    rows = []
    for form, png in (("indexed", indexed), ("RGB", rgb)):
        out = png[:-3] + "GRP"
        commands = {
            "tolvane": ([tool, png], out, template),
            "floor": ([floor, png, png + ".raw"], png + ".raw", None),
            "pillow": (["/usr/bin/python3", "-c", PILLOW_BACK_SCRIPT, png, out + ".pil",
                        template], out + ".pil", None),
        }
        rss = {name: peak_memory(*c) for name, c in commands.items()}  # also warms the cache
        samples = {name: [] for name in commands}
        for _ in range(runs):
            for name, c in commands.items():
                samples[name].append(measure(*c))
        rows.append((form, os.path.getsize(png),
                     {name: (SUMMARY(v), rss[name]) for name, v in samples.items()},
                     same_file(out, template), same_file(out + ".pil", template)))
        for _, o, _ in commands.values():
            reset(o)
        os.unlink(png)
    shutil.rmtree(src)
    return rows


def print_png(rows, size):
    mib = 1024.0
    print("\n| PNG to GRP, %d x %d, template its GRP | PNG | tolvane | floor | pillow "
          "| tolvane / floor | target | pillow / tolvane | target | tolvane max RSS "
          "| floor max RSS | pillow max RSS | template back | pillow same |" % (size, size))
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for form, png_bytes, r, exact, same in rows:
        t, f, p = r["tolvane"], r["floor"], r["pillow"]
        print("| %s | %.1f MiB | %.4f s | %.4f s | %.4f s | %.2f | %s %.2f | %.1f | %s %.1f "
              "| %.1f MiB | %.1f MiB | %.1f MiB | %s | %s |" % (
                  form, png_bytes / 1048576.0, t[0], f[0], p[0],
                  t[0] / f[0], "met, <=" if t[0] / f[0] <= PNG_FLOOR_TARGET else "MISSED, <=",
                  PNG_FLOOR_TARGET, p[0] / t[0],
                  "met, >=" if p[0] / t[0] >= PNG_PILLOW_TARGET else "MISSED, >=",
                  PNG_PILLOW_TARGET, t[1] / mib, f[1] / mib, p[1] / mib, yes_no(exact),
                  yes_no(same)))
        sys.stdout.flush()


# Debian's ImageMagick by its own name: a bare `convert` may be another program.
MAGICK = shutil.which("convert-im6.q16") or shutil.which("convert")
# The re-saves' sprites: their number, their sides in pixels, and how many
# the picture holds for each million of its pixels. Drawn at the same scale
# whatever the picture's size, they give rows of runs of about 4 pixels, as
# painted art at its own resolution has.
SPRITES = 64
SPRITE_SIDES = (16, 96)
SPRITES_PER_MEGAPIXEL = 954


def draw_sprites(rng):
    """Balls lit from the upper left, boxes shaded to a ridge and cones,
    each in a ramp of 32 shades with a black outline: (sprite, mask) pairs."""
    from PIL import Image, ImageDraw
    vertical = Image.linear_gradient("L")
    ridge = vertical.rotate(45, expand=True)
    radial = Image.radial_gradient("L")
    sprites = []
    for k in range(SPRITES):
        d = rng.randrange(*SPRITE_SIDES)
        mask = Image.new("L", (d, d), 0)
        if k % 3 == 0:
            light = radial.resize((2 * d, 2 * d), Image.BILINEAR).crop(
                (d // 2, d // 2, d // 2 + d, d // 2 + d))
            shape = lambda draw, **kw: draw.ellipse((0, 0, d - 1, d - 1), **kw)
        elif k % 3 == 1:
            light = ridge.resize((d, d), Image.BILINEAR)
            shape = lambda draw, **kw: draw.rectangle((0, 0, d - 1, d - 1), **kw)
        else:
            light = vertical.resize((d, d), Image.BILINEAR)
            shape = lambda draw, **kw: draw.polygon([(0, d - 1), (d // 2, 0), (d - 1, d - 1)],
                                                    **kw)
        shape(ImageDraw.Draw(mask), fill=255)
        sprite = light.point(ramp_lut(rng.randrange(1, len(ART_RAMPS))))
        shape(ImageDraw.Draw(sprite), outline=OUTLINE)
        sprites.append((sprite, mask))
    return sprites


def draw_resave_art(size, rng):
    """An L picture of size x size whose values are the art palette's
    indices: a sky and a ground in smooth gradients, under sprites strewn
    over them as a game's scene is painted. No noise: every shade is a band
    of its own, as an editor's RLE8 meets it in painted art."""
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = None
    vertical = Image.linear_gradient("L")
    horizon = size * 3 // 5
    art = vertical.resize((size, size), Image.BILINEAR).point(ramp_lut(0))
    ground = vertical.rotate(90).resize((size, size - horizon), Image.BILINEAR)
    art.paste(ground.point(ramp_lut(1)), (0, horizon))
    sprites = draw_sprites(rng)
    for _ in range(size * size * SPRITES_PER_MEGAPIXEL // 1000000):
        sprite, mask = sprites[rng.randrange(len(sprites))]
        d = sprite.size[0]
        art.paste(sprite, (rng.randrange(-d, size), rng.randrange(-d, size)), mask)
    return art


def mean_run(picture):
    """Pixels per run of one index along the rows."""
    from PIL import ImageChops
    w, h = picture.size
    same = ImageChops.difference(picture.crop((1, 0, w, h)),
                                 picture.crop((0, 0, w - 1, h))).histogram()[0]
    return w * h / (w * h - same)


def magick_env(folder, size):
    """The environment for ImageMagick with a policy of its own: Debian's
    caps the pixel cache at 256 MiB of memory and 1 GiB of disk, under what
    a picture of 8192 x 8192 needs, and -limit cannot raise a policy's
    maximum. MAGICK_CONFIGURE_PATH puts this one in its place."""
    where = os.path.join(folder, "magick")
    os.mkdir(where)
    cache = "%dMiB" % (size * size * 32 // 1048576 + 64)
    with open(os.path.join(where, "policy.xml"), "w") as f:
        f.write("<policymap>\n")
        for name, value in (("memory", cache), ("map", cache), ("disk", cache),
                            ("area", "%d" % (size * size)), ("width", "%d" % size),
                            ("height", "%d" % size)):
            f.write('  <policy domain="resource" name="%s" value="%s"/>\n' % (name, value))
        f.write("</policymap>\n")
    return dict(os.environ, MAGICK_CONFIGURE_PATH=where)


def bmp_form(path):
    """A BMP's bits a pixel and compression, from its Windows header."""
    with open(path, "rb") as f:
        head = f.read(34)
    return struct.unpack_from("<HI", head, 28)


# The re-saves: the label, the folder of its own, the file's name,
# ImageMagick's options and output prefix (None: the tool's own BMP), and
# the form its header must give, (bits, compression) or a PNG's colour type.
RESAVES = [("8-bit, as tolvane writes it", "8-bit", "P.BMP", None, (8, 0)),
           ("RLE8, convert BMP3:", "rle8", "P.BMP", ([], "BMP3:"), (8, 1)),
           ("24-bit, convert -type truecolor BMP3:", "24-bit", "P.BMP",
            (["-type", "truecolor"], "BMP3:"), (24, 0)),
           ("PNG, convert", "png", "P.PNG", ([], ""), 3)]


def make_resaves(tool, folder, size):
    """Draws the art as a GRP, with lead bytes and a tail, converts it with
    the tool and has ImageMagick re-save the BMP: (GRP, [(label, picture)],
    mean run, colours), each picture in a folder of its own, where its GRP
    is to be replaced. Stops the run when ImageMagick did not write the form
    asked for."""
    art = draw_resave_art(size, random.Random(size))
    grp = os.path.join(folder, "P.GRP")
    with open(grp, "wb") as f:
        f.write(PNG_LEAD + art_palette() + size.to_bytes(4, "little") * 2)
        f.write(art.tobytes())
        f.write(PNG_TAIL)
    colours = sum(1 for n in art.histogram() if n)
    run = mean_run(art)
    del art
    subprocess.run([tool, grp], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = magick_env(folder, size)
    bmp = None
    pictures = []
    for label, where, name, magick, form in RESAVES:
        path = os.path.join(folder, where, name)
        os.mkdir(os.path.dirname(path))
        if magick is None:
            os.rename(grp[:-3] + "BMP", path)
            bmp = path
        else:
            subprocess.run([MAGICK, bmp] + magick[0] + [magick[1] + path], check=True, env=env)
        with open(path, "rb") as f:
            made = f.read(26)[25] if name.endswith(".PNG") else bmp_form(path)
        if made != form:
            sys.exit("failed: ImageMagick wrote %s as %r, not %r" % (path, made, form))
        pictures.append((label, path))
    return grp, pictures, run, colours


def bench_resave(tool, baseline, folder, size, runs):
    """The forward run of the art's GRP, then the way back from each re-save
    over a copy of that GRP, in the re-save's folder as a user's picture
    lies beside the GRP it came from: against cp of the same input, cp onto
    the old GRP, and the baseline tool when one is given. Gives the mean
    run, the colours and rows of (label, input bytes, {name: (time, rss)},
    {tool name: exact?}), where exact says the run gave the template back
    byte for byte (the forward run: the BMP of the tool's first run)."""
    src = os.path.join(folder, "resave")
    os.mkdir(src)
    grp, pictures, run, colours = make_resaves(tool, src, size)
    programs = [("tolvane", tool)] + ([("baseline", baseline)] if baseline else [])
    jobs = [("GRP to BMP, the forward run", grp, grp[:-3] + "BMP", None, pictures[0][1])]
    jobs += [(label, path, os.path.join(os.path.dirname(path), "P.GRP"), grp, grp)
             for label, path in pictures]
    rows = []
    for label, path, out, template, expected in jobs:
        commands = {name: ([program, path], out, template) for name, program in programs}
        commands["cp"] = (["cp", path, path + ".copy"], path + ".copy", None)
        if template:
            commands["cp over"] = (["cp", path, out + ".over"], out + ".over", template)
        rss, exact = {}, {}
        for name, c in commands.items():  # also warms the cache
            rss[name] = peak_memory(*c)
            if c[0][0] != "cp":
                exact[name] = same_file(out, expected)
        # Always run second in its round, the tool as its own baseline took
        # 7 to 35 per cent longer than itself run first: the two take turns
        # at going first.
        tools = [name for name, _ in programs]
        samples = {name: [] for name in commands}
        for i in range(runs):
            for name in (tools[::-1] if i % 2 else tools) + ["cp", "cp over"]:
                if name in commands:
                    samples[name].append(measure(*commands[name]))
        rows.append((label, os.path.getsize(path),
                     {name: (SUMMARY(v), rss[name]) for name, v in samples.items()}, exact))
        for _, o, _ in commands.values():
            reset(o)
    shutil.rmtree(src)
    return run, colours, rows


def print_resave(result, size):
    run, colours, rows = result
    mib = 1024.0
    print("\n| art of %d x %d, %d colours, runs of %.1f pixels | input | tolvane | baseline "
          "| tolvane / baseline | cp of the input | tolvane / cp | cp onto the old GRP "
          "| tolvane / that | tolvane max RSS | baseline max RSS | exact | baseline exact |"
          % (size, size, colours, run))
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for label, size_bytes, r, exact in rows:
        t, b, c, o = r["tolvane"], r.get("baseline"), r["cp"], r.get("cp over")
        print("| %s | %.1f MiB | %.4f s | %s | %s | %.4f s | %.2f | %s | %s | %.1f MiB | %s "
              "| %s | %s |" % (
                  label, size_bytes / 1048576.0, t[0], "%.4f s" % b[0] if b else "-",
                  "%.2f" % (t[0] / b[0]) if b else "-", c[0], t[0] / c[0],
                  "%.4f s" % o[0] if o else "-", "%.2f" % (t[0] / o[0]) if o else "-",
                  t[1] / mib, "%.1f MiB" % (b[1] / mib) if b else "-",
                  yes_no(exact["tolvane"]), yes_no(exact.get("baseline"))))
        sys.stdout.flush()


def build_thumbnailer():
    """The thumbnailer program beside the shipped tool, or None where the
    build made none (no GDK-Pixbuf development files)."""
    build = os.path.join(ROOT, "build-bench")
    made = subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2),
                           "--target", "tolvane-thumbnailer"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = os.path.join(build, "desktop", "pixbuf", "tolvane-thumbnailer")
    return program if made.returncode == 0 and os.access(program, os.X_OK) else None


def bench_thumbnail(thumbnailer, folder, size, runs):
    """A file manager's 256-pixel thumbnail of the art: the project's
    thumbnailer on its GRP, against gdk-pixbuf-thumbnailer on the same
    picture as an indexed PNG, as Pillow writes it. Gives {name: (time,
    rss)}."""
    from PIL import Image
    art = draw_resave_art(size, random.Random(size))
    grp = os.path.join(folder, "T.GRP")
    png = os.path.join(folder, "T.PNG")
    with open(grp, "wb") as f:
        f.write(PNG_LEAD + art_palette() + size.to_bytes(4, "little") * 2)
        f.write(art.tobytes())
    art.putpalette(art_palette())
    art.save(png)
    del art
    out = os.path.join(folder, "thumb.png")
    commands = {"tolvane-thumbnailer, GRP": ([thumbnailer, "-s", "256", grp, out], out),
                "gdk-pixbuf-thumbnailer, PNG": (["gdk-pixbuf-thumbnailer", "-s", "256", png, out],
                                                out)}
    rss = {name: peak_memory(*c) for name, c in commands.items()}
    samples = {name: [] for name in commands}
    for i in range(runs):
        for name in (list(commands)[::-1] if i % 2 else list(commands)):
            samples[name].append(measure(*commands[name]))
    for path in (grp, png, out):
        reset(path)
    return {name: (SUMMARY(samples[name]), rss[name]) for name in commands}


def print_thumbnail(result, size):
    print("\n| %d x %d art, a 256-pixel thumbnail | time | max RSS |" % (size, size))
    print("|---|---|---|")
    for name, (t, rss) in result.items():
        print("| %s | %.4f s | %.1f MiB |" % (name, t, rss / 1024.0))
    g, p = result["tolvane-thumbnailer, GRP"], result["gdk-pixbuf-thumbnailer, PNG"]
    print("\nthe GRP's thumbnail in %.2f of the PNG's time, %.2f of its memory"
          % (g[0] / p[0], g[1] / p[1]))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--batch", type=int, default=2000)
    parser.add_argument("--startup", type=int, default=200, help="runs of the start-up timing")
    parser.add_argument("--back-size", type=int, default=16384,
                        help="side of the way back's pictures; 0 leaves them out")
    parser.add_argument("--png-size", type=int, default=16384,
                        help="side of the PNG pictures of the way back; 0 leaves them out")
    parser.add_argument("--resave-size", type=int, default=8192,
                        help="side of the art that ImageMagick re-saves; 0 leaves it out")
    parser.add_argument("--slow-size", type=int, default=8192,
                        help="side of the literal RLE8 noise of the slow paths' cases (bench/"
                             "slow_paths.py, with the photo); 0 leaves them out")
    parser.add_argument("--thumb-size", type=int, default=4096,
                        help="side of the art whose thumbnail is drawn; 0 leaves it out")
    parser.add_argument("--baseline", metavar="PATH", default=None,
                        help="another tolvane, timed in turn with the one built here on the "
                             "re-saves, such as today's binary against a new one")
    parser.add_argument("--best", action="store_true",
                        help="give each command's quickest run rather than the median")
    parser.add_argument("--dir", default=None, help="where to make the pictures")
    args = parser.parse_args()
    if args.baseline is not None:
        args.baseline = os.path.abspath(args.baseline)
        if not os.access(args.baseline, os.X_OK) or os.path.isdir(args.baseline):
            parser.error("--baseline %s: no program there" % args.baseline)
    global SUMMARY
    if args.best:
        SUMMARY = min
    summary = "best" if args.best else "median"

    pillow = have_pillow()
    if not pillow:
        print("Pillow is missing (Debian package python3-pil for /usr/bin/python3): "
              "its column is left out.")
    tool = build_tool()
    shared_tool = build_tool(static=False)
    folder = tempfile.mkdtemp(prefix="tolvane-bench-", dir=args.dir)
    try:
        if args.startup > 0:
            print("start-up: %s of %d runs each, alternating\n" % (summary, args.startup))
            print("| program | start to end |")
            print("|---|---|")
            for name, wall in bench_startup((tool, shared_tool), args.startup):
                print("| %s | %.2f ms |" % (name, wall * 1000.0))
            print()
        print("%d cores; %s of %d runs each, alternating\n"
              % (os.cpu_count(), summary, args.runs))
        print("| picture | tolvane | cp | pillow | tolvane / cp | pillow / tolvane "
              "| tolvane max RSS | cp max RSS | pillow max RSS | pixel data |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for width, height in SIZES:
            r = bench_picture(tool, folder, width, height, args.runs, pillow)
            t, c = r["tolvane"], r["cp"]
            p = r.get("pillow")
            mib = 1024.0
            print("| %d x %d | %.4f s | %.4f s | %s | %.2f | %s | %.1f MiB | %.1f MiB | %s | %.1f MiB |" % (
                width, height, t[0], c[0], "%.4f s" % p[0] if p else "-", t[0] / c[0],
                "%.1f" % (p[0] / t[0]) if p else "-", t[1] / mib, c[1] / mib,
                "%.1f MiB" % (p[1] / mib) if p else "-",
                (width + 3) // 4 * 4 * height / 1048576.0))
            sys.stdout.flush()
            if (width, height) == (640, 480):
                small = (t[0], c[0])
        print("\n640 x 480: tolvane %s cp's time (%.4f s against %.4f s)"
              % ("at or under" if small[0] <= small[1] else "OVER", small[0], small[1]))
        width, height = SHORT_PIPE_CLAIM
        rss = bench_short_pipe(tool, folder, width, height)
        print("\n| FIFO input of 781 bytes claiming %d x %d | tolvane max RSS | pixel data claimed |"
              % (width, height))
        print("|---|---|---|")
        print("| short pipe input | %.1f MiB | %.1f MiB |" % (
            rss / 1024.0, (width + 3) // 4 * 4 * height / 1048576.0))
        sys.stdout.flush()
        if args.batch > 0:
            b = bench_batch(tool, folder, args.batch, args.runs)
            print("\n| batch of %d pictures of 640 x 480, xargs -P%d | tolvane | cp | tolvane / cp |"
                  % (args.batch, os.cpu_count()))
            print("|---|---|---|---|")
            print("| wall time | %.3f s | %.3f s | %.2f |" % (b["tolvane"], b["cp"], b["tolvane"] / b["cp"]))
        if args.back_size > 0:
            print_back(bench_back(tool, folder, args.back_size, args.runs, pillow), args.back_size)
        if args.png_size > 0 and pillow:
            print_png(bench_png(tool, build_floor(), folder, args.png_size, args.runs),
                      args.png_size)
        if args.resave_size > 0 and pillow and MAGICK:
            print_resave(bench_resave(tool, args.baseline, folder, args.resave_size, args.runs),
                         args.resave_size)
        elif args.resave_size > 0:
            print("\nThe re-saves need %s: left out." % (
                "ImageMagick (Debian package imagemagick)" if pillow else "Pillow"))
        if args.slow_size > 0 and pillow:
            import slow_paths
            slow_paths.print_slow_paths(slow_paths.bench_slow_paths(
                tool, args.baseline, folder, args.slow_size, args.runs,
                sys.modules[__name__]), sys.modules[__name__])
        thumbnailer = build_thumbnailer() if args.thumb_size > 0 else None
        if thumbnailer and pillow and shutil.which("gdk-pixbuf-thumbnailer"):
            print_thumbnail(bench_thumbnail(thumbnailer, folder, args.thumb_size, args.runs),
                            args.thumb_size)
        elif args.thumb_size > 0:
            print("\nThe thumbnail needs the thumbnailer (GDK-Pixbuf's development files), "
                  "gdk-pixbuf-thumbnailer and Pillow: left out.")
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
