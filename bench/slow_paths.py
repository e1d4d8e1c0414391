"""bench.py's cases for two of the way back's slower paths, each a ratio in
one run, in a folder of its own under bench.py's (a tmpfs one, or --dir's
disk):

- literal RLE8: noise, which GIMP stores as RLE8 of literal runs alone,
  back over its GRP, against the baseline tool (--baseline) run in turn;
- a photo: a 24-bit BMP of some two million colours, mapped with
  "unmatched = nearest" to the palette of the GRP it replaces, against
  Pillow's quantize(palette=..., dither=NONE), each as a whole process
  (Pillow's opens the BMP, maps it and saves the result).
"""
import os
import random
import shutil
import struct
import subprocess

# The photo: its size gives it about two million colours.
PHOTO_SIZE = (6000, 4000)


def literal_rle8_row(row):
    """A row as GIMP stores noise: literal runs of up to 255 pixels, padded
    to whole words, a last one of fewer than three as runs of one."""
    parts = []
    for i in range(0, len(row), 255):
        chunk = row[i:i + 255]
        if len(chunk) >= 3:
            parts.append(bytes((0, len(chunk))) + chunk + b"\0" * (len(chunk) % 2))
        else:
            parts.extend(bytes((1, v)) for v in chunk)
    return b"".join(parts) + b"\0\0"


def write_rle8(path, width, height, table, rows_bottom_up):
    """A bottom-up RLE8 BMP of the encoded rows, `table` its 1024 bytes."""
    offset = 14 + 40 + len(table)
    with open(path, "wb") as f:
        f.write(b"\0" * offset)
        for row in rows_bottom_up:
            f.write(row)
        f.write(b"\0\1")
        size = f.tell()
        f.seek(0)
        f.write(b"BM" + struct.pack("<IHHI", size, 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, size - offset,
                            2835, 2835, 256, 0) + table)


def make_noise(folder, size, palette, lead, tail):
    """A GRP of noise over every entry of `palette`, and the same picture as
    GIMP's RLE8 beside it: (GRP, BMP)."""
    rng = random.Random(size)
    grp = os.path.join(folder, "N.GRP")
    bmp = os.path.join(folder, "N.BMP")
    rows = [bytes(rng.getrandbits(8) for _ in range(size)) for _ in range(min(size, 512))]
    with open(grp, "wb") as f:
        f.write(lead + palette + size.to_bytes(4, "little") * 2)
        for y in range(size):
            row = rows[y * 7919 % len(rows)]
            f.write(row[y % size:] + row[:y % size])
        f.write(tail)
    table = b"".join(bytes((palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], 0))
                     for i in range(256))
    with open(grp, "rb") as f:
        f.seek(781)
        picture = [f.read(size) for _ in range(size)]
    write_rle8(bmp, size, size, table, (literal_rle8_row(r) for r in reversed(picture)))
    return grp, bmp


def draw_photo(size):
    """A picture as a camera gives one: smooth light and colour over the
    frame, textures blurred from noise, and the sensor's own noise over all."""
    from PIL import Image, ImageChops, ImageFilter
    w, h = size
    base = Image.linear_gradient("L").resize((w, h), Image.BILINEAR)
    radial = Image.radial_gradient("L").resize((w, h), Image.BILINEAR)
    texture = lambda blur: Image.effect_noise((w, h), 40).filter(ImageFilter.GaussianBlur(blur))
    r = ImageChops.add(base, texture(6), 1.0, -128)
    g = ImageChops.add(radial.rotate(30), texture(12), 1.0, -100)
    b = ImageChops.add(base.rotate(90), radial, 2.0, 0)
    grain = Image.merge("RGB", [Image.effect_noise((w, h), 4) for _ in range(3)])
    return ImageChops.add(Image.merge("RGB", (r, g, b)), grain, 1.0, -128)


def make_photo(folder, lead, tail):
    """The photo as a 24-bit BMP, and a GRP of it in 256 colours of its own
    as the template, with tolvane.ini asking for the nearest: (GRP, BMP,
    colours)."""
    photo = draw_photo(PHOTO_SIZE)
    colours = len(photo.getcolors(1 << 24))
    bmp = os.path.join(folder, "PHOTO.BMP")
    photo.save(bmp)
    indexed = photo.quantize(256)
    palette = bytes(indexed.getpalette("RGB"))[:768].ljust(768, b"\0")
    grp = os.path.join(folder, "PHOTO.GRP")
    with open(grp, "wb") as f:
        f.write(lead + palette + b"".join(v.to_bytes(4, "little") for v in PHOTO_SIZE))
        f.write(indexed.tobytes())
        f.write(tail)
    with open(os.path.join(folder, "tolvane.ini"), "w") as f:
        f.write("unmatched = nearest\n")
    return grp, bmp, colours


def run_in_turn(commands, runs, measure, peak_memory, summary):
    """{name: (summary of the times, max RSS)}, the commands taking turns at
    going first, round by round."""
    rss = {name: peak_memory(*c) for name, c in commands.items()}  # also warms the cache
    names = list(commands)
    samples = {name: [] for name in names}
    for i in range(runs):
        for name in names[i % len(names):] + names[:i % len(names)]:
            samples[name].append(measure(*commands[name]))
    return {name: (summary(v), rss[name]) for name, v in samples.items()}


def case(tool, baseline, other, picture, template, runs, h):
    """One case: the tool and the baseline back from `picture` over a copy
    of `template` beside it, and `other`'s command: {name: (time, rss)}, and
    whether the tool's GRP is the baseline's."""
    out = picture[:-3] + "GRP"
    commands = {"tolvane": ([tool, picture], out, template)}
    if baseline:
        commands["baseline"] = ([baseline, picture], out, template)
    commands.update(other)
    r = run_in_turn(commands, runs, h.measure, h.peak_memory, h.SUMMARY)
    made = {}
    for name in ("tolvane", "baseline") if baseline else ():
        h.reset(out, template)
        subprocess.run(commands[name][0], check=True, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            made[name] = f.read()
    for _, o, _ in commands.values():
        h.reset(o)
    return r, made["tolvane"] == made["baseline"] if baseline else None


def bench_slow_paths(tool, baseline, folder, size, runs, h):
    """Both cases; h is bench.py, for its measuring and its pictures' bytes.
    Gives rows of (label, {name: (time, rss)}, exact), where exact says the
    tool's GRP is the baseline's."""
    where = os.path.join(folder, "slow")
    os.mkdir(where)
    rows = []
    try:
        grp, bmp = make_noise(where, size, h.art_palette(), h.PNG_LEAD, h.PNG_TAIL)
        template = grp + ".template"
        os.rename(grp, template)
        r, exact = case(tool, baseline, {"cp": (["cp", bmp, bmp + ".copy"], bmp + ".copy", None)},
                        bmp, template, runs, h)
        rows.append(("literal RLE8 of noise, %d x %d, as GIMP writes it" % (size, size), r, exact))
        for name in os.listdir(where):
            os.unlink(os.path.join(where, name))
        grp, bmp, colours = make_photo(where, h.PNG_LEAD, h.PNG_TAIL)
        template = grp + ".template"
        os.rename(grp, template)
        pillow = {"pillow": (["/usr/bin/python3", "-c", h.PILLOW_BACK_SCRIPT, bmp, bmp + ".pil",
                              template], bmp + ".pil", None)}
        # The setting came after the tool that literal RLE8 is measured
        # against: the photo has Pillow alone beside it.
        r, exact = case(tool, None, pillow, bmp, template, runs, h)
        rows.append(("photo of %d x %d, %d colours, unmatched = nearest" % (
            PHOTO_SIZE + (colours,)), r, exact))
    finally:
        shutil.rmtree(where)
    return rows


def print_slow_paths(rows, h):
    mib = 1024.0
    print("\n| slow path | tolvane | baseline | tolvane / baseline | other | tolvane / other "
          "| tolvane max RSS | baseline max RSS | other max RSS | exact |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for label, r, exact in rows:
        t, b = r["tolvane"], r.get("baseline")
        other = "pillow" if "pillow" in r else "cp"
        o = r[other]
        print("| %s | %.4f s | %s | %s | %s %.4f s | %.2f | %.1f MiB | %s | %.1f MiB | %s |" % (
            label, t[0], "%.4f s" % b[0] if b else "-", "%.2f" % (t[0] / b[0]) if b else "-",
            other, o[0], t[0] / o[0], t[1] / mib, "%.1f MiB" % (b[1] / mib) if b else "-",
            o[1] / mib, h.yes_no(exact)))
