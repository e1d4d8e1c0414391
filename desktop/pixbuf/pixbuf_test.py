#!/usr/bin/python3
"""pixbuf_test.py - the GRP loader, MIME type and thumbnailer, as programs
on the desktop meet them, headless.

    pixbuf_test.py CASE MODULE QUERY_LOADERS SYSTEM_LOADERS SOURCE_DIR TOOL EXAMPLE CMAKE BUILD

CASE is pixels, mime, thumbnail or refusals. Each run makes its GRP files
itself, a loaders cache of the system's loaders and the built MODULE (made
by QUERY_LOADERS, gdk-pixbuf-query-loaders), and a MIME database of the
system's packages and SOURCE_DIR's tolvane-grp.xml, all in a temporary
folder, and points GDK-Pixbuf and GIO at them alone. TOOL, the built
tolvane, and EXAMPLE, examples/TESTCARD.GRP, show that the loader shows
what the tool converts. CMAKE installs the thumbnailer component of the
BUILD folder below a prefix of the test's own, whose thumbnailer entry the
thumbnail case runs as a file manager would. It exits 0 when every check
holds, 1 when one fails, and 77 when a tool it needs is missing.
"""
import os
import pathlib
import random
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

SKIP = 77
MIME_TYPE = "image/x-tolvane-grp"
failures = []


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def check(holds, what):
    print(("ok   " if holds else "FAIL ") + what)
    if not holds:
        failures.append(what)


def grp_file(width, height, indices, palette, lead=b"\x01\x02\x03\x04\x05", tail=b""):
    """A GRP as the tool reads it: five lead bytes, 256 red, green, blue
    entries, width and height (signed 32-bit little-endian), one index a
    pixel from the top row down, then whatever follows."""
    return (lead + b"".join(bytes(entry) for entry in palette) +
            struct.pack("<ii", width, height) + bytes(indices) + tail)


def test_palette():
    """Every entry different but 200, which holds entry 17's colour again."""
    palette = [((i * 37) % 256, (i * 91 + 5) % 256, 255 - i) for i in range(256)]
    palette[200] = palette[17]
    return palette


def flat_palette():
    return [(i, i, i) for i in range(256)]


def setup(work, module, query, system_loaders, source):
    """Makes the loaders cache and the MIME database, and points the
    environment at them; gives the environment for programs run."""
    if not os.access(query, os.X_OK):
        skip("gdk-pixbuf-query-loaders is missing (Debian: libgdk-pixbuf-2.0-0)")
    if shutil.which("update-mime-database") is None:
        skip("update-mime-database is missing (Debian: shared-mime-info)")
    loaders = sorted(str(p) for p in pathlib.Path(system_loaders).glob("*.so"))
    cache = os.path.join(work, "loaders.cache")
    with open(cache, "w") as out:
        subprocess.run([query] + loaders + [module], stdout=out, check=True)
    packages = os.path.join(work, "data", "mime", "packages")
    os.makedirs(packages)
    for xml in pathlib.Path("/usr/share/mime/packages").glob("*.xml"):
        shutil.copy(xml, packages)
    shutil.copy(os.path.join(source, "tolvane-grp.xml"), packages)
    os.environ["GDK_PIXBUF_MODULE_FILE"] = cache
    os.environ["XDG_DATA_DIRS"] = os.path.join(work, "data")
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "home-data")
    subprocess.run(["update-mime-database", os.path.join(work, "data", "mime")], check=True)
    return dict(os.environ)


def import_gi():
    global GdkPixbuf, Gio, GLib
    try:
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        gi.require_version("Gio", "2.0")
        from gi.repository import GdkPixbuf, Gio, GLib
    except (ImportError, ValueError) as e:
        skip("python3-gi with GdkPixbuf is missing "
             "(Debian: python3-gi, gir1.2-gdkpixbuf-2.0): %s" % e)


def rgb_rows(pixbuf):
    """The pixbuf's pixels as rows of (r, g, b), whatever its row stride."""
    data = pixbuf.get_pixels()
    stride = pixbuf.get_rowstride()
    step = pixbuf.get_n_channels()
    return [[tuple(data[y * stride + x * step:y * stride + x * step + 3])
             for x in range(pixbuf.get_width())] for y in range(pixbuf.get_height())]


def expected_rows(width, height, indices, palette):
    return [[palette[indices[y * width + x]] for x in range(width)] for y in range(height)]


def write(work, name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def load_incrementally(data, chunk):
    loader = GdkPixbuf.PixbufLoader.new_with_mime_type(MIME_TYPE)
    for at in range(0, len(data), chunk):
        loader.write(data[at:at + chunk])
    loader.close()
    return loader.get_pixbuf()


def load_at_size(data, chunk, width, height):
    """Loads as a viewer or thumbnailer does that asks for a size."""
    loader = GdkPixbuf.PixbufLoader.new_with_mime_type(MIME_TYPE)
    loader.set_size(width, height)
    for at in range(0, len(data), chunk):
        loader.write(data[at:at + chunk])
    loader.close()
    return loader.get_pixbuf()


def box(width, height, indices, palette, tw, th):
    """Each pixel of a tw x th picture the rounded mean of the block of the
    picture it covers, block i of n running from i * side // n."""
    rows = []
    for y in range(th):
        y0, y1 = y * height // th, (y + 1) * height // th
        row = []
        for x in range(tw):
            x0, x1 = x * width // tw, (x + 1) * width // tw
            n = (x1 - x0) * (y1 - y0)
            rgb = [sum(palette[indices[r * width + c]][k] for r in range(y0, y1)
                       for c in range(x0, x1)) for k in range(3)]
            row.append(tuple((v + n // 2) // n for v in rgb))
        rows.append(row)
    return rows


def shows(label, pixbuf, width, height, indices, palette):
    check(pixbuf.get_width() == width and pixbuf.get_height() == height,
          "%s: %dx%d as the header says" % (label, width, height))
    check(not pixbuf.get_has_alpha() and pixbuf.get_n_channels() == 3 and
          pixbuf.get_bits_per_sample() == 8, "%s: RGB, 8 bits, no alpha" % label)
    check(rgb_rows(pixbuf) == expected_rows(width, height, indices, palette),
          "%s: every pixel is its palette entry's colour" % label)


def case_pixels(work, env):
    palette = test_palette()
    # Odd widths, so that the pixbuf's rows are padded and the file's are
    # not; indices 17 and 200 both, which hold one colour.
    small = (7, 5, [(x * 31 + y * 57) % 256 for y in range(5) for x in range(7)])
    small[2][2 * 7 + 3] = 17
    small[2][2 * 7 + 4] = 200
    large = (301, 203, [(x * 7 + y * 3) % 256 for y in range(203) for x in range(301)])
    for width, height, indices in (small, large):
        tailed = grp_file(width, height, indices, palette, tail=b"what followed the pixels" * 50)
        label = "%dx%d" % (width, height)
        path = write(work, "pic-%s.grp" % label, tailed)
        shows(label + " from a file, lead and tail", GdkPixbuf.Pixbuf.new_from_file(path),
              width, height, indices, palette)
        upper = write(work, "PIC-%s.GRP" % label, grp_file(width, height, indices, palette))
        shows(label + " named .GRP, no tail", GdkPixbuf.Pixbuf.new_from_file(upper),
              width, height, indices, palette)
        for chunk in (1, 100, 4096, len(tailed)):
            if chunk == 1 and width > 100:
                continue
            shows("%s loaded %d bytes at a time" % (label, chunk),
                  load_incrementally(tailed, chunk), width, height, indices, palette)
        found, w, h = GdkPixbuf.Pixbuf.get_file_info(path)
        check(found is not None and found.get_name() == "tolvane-grp" and (w, h) == (width, height),
              "%s: get_file_info names the format and the size" % label)
    shows_what_the_tool_converts(work, env, os.path.join(work, "pic-301x203.grp"))
    shutil.copy(sys.argv[7], os.path.join(work, "TESTCARD.GRP"))
    shows_what_the_tool_converts(work, env, os.path.join(work, "TESTCARD.GRP"))
    leaves_the_tail(work, env, palette)
    shrinks(work, palette, large)
    pixel = GdkPixbuf.Pixbuf.new_from_file(os.path.join(work, "pic-7x5.grp"))
    check(rgb_rows(pixel)[2][3] == rgb_rows(pixel)[2][4] == palette[17],
          "entries 17 and 200, one colour held twice, show the same")


def shrinks(work, palette, large):
    """Asked for a size no larger than the picture, the loader makes the
    pixbuf at that size itself, each pixel the mean of the block it
    covers, as the Windows thumbnail handler does; pieces of any length,
    across rows, give the same. Asked for a larger size, it gives the
    whole picture, and GDK-Pixbuf scales it."""
    width, height, indices = large
    data = grp_file(width, height, indices, palette, tail=b"tail" * 99)
    for tw, th in ((4, 2), (100, 67), (301, 1), (1, 203), (1, 1), (300, 203)):
        want = box(width, height, indices, palette, tw, th)
        for chunk in (7, 301, 4096, len(data)):
            pixbuf = load_at_size(data, chunk, tw, th)
            check(pixbuf.get_width() == tw and pixbuf.get_height() == th and
                  rgb_rows(pixbuf) == want,
                  "301x203 asked for at %dx%d, %d bytes at a time: each pixel its block's mean"
                  % (tw, th, chunk))
    path = write(work, "blocks.grp", data)
    check(rgb_rows(GdkPixbuf.Pixbuf.new_from_file_at_size(path, 100, 100)) ==
          box(width, height, indices, palette, 100, 67),
          "301x203 from a file at size 100: each pixel its block's mean")
    small = grp_file(7, 5, [3] * 35, palette)
    pixbuf = load_at_size(small, 10, 14, 10)
    check(pixbuf.get_width() == 14 and pixbuf.get_height() == 10 and
          rgb_rows(pixbuf) == [[palette[3]] * 14] * 10,
          "7x5 asked for at 14x10 is scaled up by GDK-Pixbuf")


def shows_what_the_tool_converts(work, env, grp):
    """The loader's pixels are those of the BMP that tolvane writes from
    the same GRP, as GDK-Pixbuf's own BMP loader reads it."""
    done = subprocess.run([sys.argv[6], grp], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    bmp = os.path.splitext(grp)[0] + ".BMP"
    name = os.path.basename(grp)
    check(done.returncode == 0 and os.path.exists(bmp),
          "tolvane converts %s (exit %d)" % (name, done.returncode))
    if os.path.exists(bmp):
        check(rgb_rows(GdkPixbuf.Pixbuf.new_from_file(grp)) ==
              rgb_rows(GdkPixbuf.Pixbuf.new_from_file(bmp)),
              "%s shows as the BMP that tolvane makes of it" % name)


# Loads a picture under an address-space limit, whole and at a size (as the
# thumbnailer does, through the incremental load), and prints its pixels'
# colours.
LIMITED_LOAD = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (BYTES, BYTES))
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
for pixbuf in (GdkPixbuf.Pixbuf.new_from_file(sys.argv[1]),
               GdkPixbuf.Pixbuf.new_from_file_at_size(sys.argv[1], 4, 4)):
    print(pixbuf.get_width(), pixbuf.get_height(), sorted(set(pixbuf.get_pixels())))
"""


def leaves_the_tail(work, env, palette):
    """What follows the pixels is not part of the picture, and a file
    named .grp can be a large archive: a picture with a 320 MiB tail loads
    in 240 MiB of address space, which the tail alone would not fit."""
    path = write(work, "tailed.grp", grp_file(4, 2, [5] * 8, palette))
    os.truncate(path, os.path.getsize(path) + (320 << 20))
    limit = str(240 << 20)
    done = subprocess.run([sys.executable, "-c", LIMITED_LOAD.replace("BYTES", limit), path],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    colour = str(sorted(set(palette[5])))
    check(done.returncode == 0 and done.stdout == ("4 2 %s\n" % colour) * 2,
          "a picture with a 320 MiB tail loads in 240 MiB, whole and at a size (%s)"
          % (done.stdout + done.stderr).strip().replace("\n", "; "))


def guess(name, data=None):
    return Gio.content_type_guess(name, data)[0]


def gio_info_type(path, env):
    done = subprocess.run(["gio", "info", "-a", "standard::content-type", path], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for line in done.stdout.splitlines():
        if line.strip().startswith("standard::content-type:"):
            return line.split(":", 3)[-1].strip()
    return "(gio info: %s)" % done.stderr.strip()


def case_mime(work, env):
    data = grp_file(3, 2, [1, 2, 3, 4, 5, 6], test_palette())
    for name in ("X.grp", "X.GRP", "x.Grp"):
        check(guess(name) == MIME_TYPE, "%s by its name alone is %s" % (name, MIME_TYPE))
        check(guess(name, data) == MIME_TYPE, "%s with a GRP's bytes is %s" % (name, MIME_TYPE))
    for name in ("X.grp.bmp", "X.grpx", "grp"):
        check(guess(name) != MIME_TYPE, "%s is not %s" % (name, MIME_TYPE))
    check(Gio.content_type_get_description(MIME_TYPE) == "GIGA GRP picture",
          "the type's comment is GIGA GRP picture")
    if shutil.which("gio") is None:
        print("gio is missing (Debian: libglib2.0-bin): gio info not run")
        return
    for name in ("X.grp", "X.GRP"):
        kind = gio_info_type(write(work, name, data), env)
        check(kind == MIME_TYPE, "gio info on %s gives %s (%s)" % (name, MIME_TYPE, kind))


def exec_words(exec_line, size, path, out):
    """The Exec line as a file manager runs it: split as a shell would,
    %s the size, %i the input's path, %u its URI, %o the output."""
    words = {"%s": str(size), "%i": path, "%u": pathlib.Path(path).as_uri(), "%o": out}
    return [words.get(word, word) for word in shlex.split(exec_line)]


def run_thumbnailer(exec_line, size, path, out, env, **options):
    return subprocess.run(exec_words(exec_line, size, path, out), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, **options)


def in_proportion(w, h, width, height):
    """w by h is width by height scaled, to within one pixel's rounding."""
    return abs(w * height - h * width) <= max(width, height)


def thumbnail_of(entry, size, path, out, env, what, width, height):
    """Runs the entry's Exec line on `path` at `size`, and checks that it
    made a thumbnail of at most that size, in the picture's proportions:
    the thumbnail, or None when there is none."""
    done = run_thumbnailer(entry["Exec"], size, path, out, env)
    check(done.returncode == 0 and os.path.exists(out),
          "the Exec line makes a thumbnail of %s (%s)" % (what, done.stderr.strip()))
    if not os.path.exists(out):
        return None
    thumb = GdkPixbuf.Pixbuf.new_from_file(out)
    w, h = thumb.get_width(), thumb.get_height()
    check(max(w, h) <= size and in_proportion(w, h, width, height),
          "%dx%d at -s %d is %dx%d, in proportion" % (width, height, size, w, h))
    return thumb


# The peak memory the thumbnailer may take for a picture of 2^24 and one of
# 2^28 pixels at 256: its own 2 MiB, the 1 MiB read buffer and libpng's,
# whatever the size. gdk-pixbuf-thumbnailer through the loader took 7 MiB,
# and holding the file took 86 MiB and 1.3 GB.
THUMBNAIL_MAX_KIB = 6 << 10


def bounded_memory(entry, work, env):
    """A thumbnail is box-filtered from the indices as they are read, and
    neither the file nor the whole picture is held."""
    if not os.access("/usr/bin/time", os.X_OK):
        print("/usr/bin/time is missing (Debian: time): the memory is not measured")
        return
    palette = test_palette()
    for side in (4096, 16384):
        path = os.path.join(work, "large-%d.grp" % side)
        with open(path, "wb") as f:
            f.write(grp_file(side, side, [], palette))
            # Blocks of one index, side / 16 pixels a side: each is 16 pixels
            # of the 256 thumbnail.
            step = side // 16
            for y in range(side):
                f.write(b"".join(bytes([(bx * 16 + y // step) % 256]) * step
                                 for bx in range(16)))
        out = os.path.join(work, "large-%d.png" % side)
        kib = os.path.join(work, "large-%d.kib" % side)
        command = exec_words(entry["Exec"], 256, path, out)
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", kib] + command, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        peak = int(open(kib).read().split()[-1])
        check(done.returncode == 0 and peak <= THUMBNAIL_MAX_KIB,
              "a %dx%d thumbnail at 256 takes %d KiB, no more than %d (%s)"
              % (side, side, peak, THUMBNAIL_MAX_KIB, done.stderr.strip()))
        if os.path.exists(out):
            want = [[palette[(bx * 16 + by) % 256] for bx in range(16) for _ in range(16)]
                    for by in range(16) for _ in range(16)]
            check(rgb_rows(GdkPixbuf.Pixbuf.new_from_file(out)) == want,
                  "its thumbnail is its blocks' colours, each 16 x 16")
        os.remove(path)


def installed_entry(work):
    """Installs the thumbnailer component below a prefix of the test's own,
    as its package does below /usr, and gives the installed entry's keys."""
    prefix = os.path.join(work, "prefix")
    done = subprocess.run([sys.argv[8], "--install", sys.argv[9], "--component", "thumbnailer",
                           "--prefix", prefix], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        check(False, "the thumbnailer component installs (%s)" % done.stderr.strip())
        return None
    entry = {}
    with open(os.path.join(prefix, "share", "thumbnailers", "tolvane-grp.thumbnailer")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            entry[key] = value
    program = os.path.join(prefix, "libexec", "tolvane", "tolvane-thumbnailer")
    check(entry.get("TryExec") == program and os.access(program, os.X_OK) and
          shlex.split(entry.get("Exec", ""))[:1] == [program],
          "the installed entry runs the installed %s (%s)" % (program, entry))
    check(MIME_TYPE + ";" in entry.get("MimeType", "").split(" "),
          "the entry is for " + MIME_TYPE)
    return entry


# Lead bytes with which a GRP begins as another format does, for which
# GIO's content guess is sure and gdk-pixbuf-thumbnailer found no loader,
# or took the file for a picture of that format and refused it; and five
# that say nothing.
LEADS = [
    (b"%PDF-", "a PDF's"),
    (b"ID3\x04\x00", "an MP3's"),
    (b"PK\x03\x04\x14", "a ZIP's"),
    (b"RIFF\x10", "a RIFF file's"),
    (b"MZ\x90\x00\x03", "a DOS program's"),
    (b"%\x01\x02\x03\x04", "a MATLAB file's"),
    (b"GIF89", "a GIF's"),
    (b"\x89PNG\r", "a PNG's"),
    (b"BM\x00\x00\x00", "a BMP's"),
    (b"\x01\x02\x03\x04\x05", "ordinary"),
]


def whatever_its_lead(entry, work, env):
    """The desktop chose the thumbnailer by the .grp name: the file is read
    as a GRP whatever its lead bytes, and its thumbnail is the one the
    loader makes at that size, each pixel its block's mean."""
    palette = test_palette()
    width, height = 301, 203
    indices = [(x * 7 + y * 3) % 256 for y in range(height) for x in range(width)]
    want = box(width, height, indices, palette, 128, 86)
    for lead, what in LEADS:
        data = grp_file(width, height, indices, palette, lead=lead, tail=b"tail" * 9)
        path = write(work, "lead %s.grp" % what, data)
        out = os.path.join(work, "lead.png")
        thumb = thumbnail_of(entry, 128, path, out, env, "a GRP with %s lead bytes %r" %
                             (what, lead), width, height)
        if thumb is not None:
            check(thumb.get_width() == 128 and thumb.get_height() == 86 and
                  not thumb.get_has_alpha() and rgb_rows(thumb) == want and
                  rgb_rows(load_at_size(data, 4096, 128, 86)) == want,
                  "its thumbnail is 128x86, the loader's at that size, each pixel its block's mean")
            os.remove(out)


def as_gdk_pixbuf_thumbnailer(entry, work, env):
    """Where gdk-pixbuf-thumbnailer shrinks a picture through the loader,
    the thumbnailer makes the same pixels at the same size: the longest
    side the size asked for, the other rounded, at least one. A picture
    that fits is left at its own size, every pixel its palette entry's
    colour, where gdk-pixbuf-thumbnailer scaled it up."""
    palette = test_palette()
    rows = [(301, 203, 128), (301, 203, 256), (203, 301, 100), (301, 203, 301), (300, 2, 64),
            (2, 300, 64), (1000, 1, 256), (7, 5, 1), (7, 5, 4)]
    gdk = shutil.which("gdk-pixbuf-thumbnailer")
    for width, height, size in rows:
        indices = [(x * 13 + y * 5) % 256 for y in range(height) for x in range(width)]
        path = write(work, "same %dx%d.grp" % (width, height),
                     grp_file(width, height, indices, palette))
        ours = os.path.join(work, "ours.png")
        theirs = os.path.join(work, "theirs.png")
        thumb = thumbnail_of(entry, size, path, ours, env, "%dx%d" % (width, height), width,
                             height)
        if thumb is None:
            continue
        if gdk is None:
            print("gdk-pixbuf-thumbnailer is missing (Debian: libgdk-pixbuf2.0-bin): not compared")
            continue
        subprocess.run([gdk, "-s", str(size), path, theirs], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
        other = GdkPixbuf.Pixbuf.new_from_file(theirs) if os.path.exists(theirs) else None
        check(other is not None and thumb.get_width() == other.get_width() and
              thumb.get_height() == other.get_height() and rgb_rows(thumb) == rgb_rows(other),
              "%dx%d at -s %d: the same %dx%d pixels as gdk-pixbuf-thumbnailer makes" %
              (width, height, size, thumb.get_width(), thumb.get_height()))
        for made in (ours, theirs):
            if os.path.exists(made):
                os.remove(made)
    indices = [(x * 13 + y * 5) % 256 for y in range(5) for x in range(7)]
    path = write(work, "small.grp", grp_file(7, 5, indices, palette))
    out = os.path.join(work, "small.png")
    thumb = thumbnail_of(entry, 64, path, out, env, "a 7x5 picture at 64", 7, 5)
    if thumb is not None:
        check(rgb_rows(thumb) == expected_rows(7, 5, indices, palette),
              "a picture smaller than the size is its own 7x5, each pixel its entry's colour")


def writes_nothing_on_failure(entry, work, env):
    """A file that is no GRP to show, an input that cannot be read and an
    output that cannot be written: a failure status, one message naming
    the file, and nothing at the output nor beside it."""
    palette = flat_palette()
    prog = "tolvane-thumbnailer: "
    grp = lambda data: write(work, "bad.grp", data)
    # A file-size limit of 1 KiB, under which the write fails rather than
    # ends the program, as a full disk would: a 32x32 thumbnail of noise is
    # more than that, but fits in the output's buffer until it is flushed;
    # a 256x256 one is written as its rows come.
    noise = random.Random(1)
    noisy = [noise.randrange(256) for _ in range(256 * 256)]
    limited = lambda: (resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024)),
                       signal.signal(signal.SIGXFSZ, signal.SIG_IGN))
    two = grp_file(2, 2, [1] * 4, palette)
    # Each row: what it is, the input it makes, the output (None for an
    # ordinary one, a name in the output's folder, "folder" for one that is
    # a folder, or what the program starts under), status, message, size.
    rows = [
        ("a game archive named .grp", lambda: grp(b"PK\x03\x04\x14\x00archive"), None, 2,
         "{name}: not a GRP picture: it ends at byte 13, before its 781-byte header", 32),
        ("a GRP cut short in its pixels", lambda: grp(grp_file(10, 10, [1] * 50, palette)),
         None, 2,
         "{name}: not a GRP picture: it ends at byte 831, before its pixels end at byte 881", 32),
        ("a negative width", lambda: grp(grp_file(-3, 2, [], palette)), None, 2,
         "{name}: not a GRP picture: its width is negative (-3)", 32),
        ("a picture of more than 2^28 pixels", lambda: grp(grp_file(16385, 16384, [], palette)),
         None, 2, "{name}: " + TOO_LARGE, 32),
        ("an empty picture", lambda: grp(grp_file(0, 4, [], palette)), None, 2,
         "{name}: nothing to show: the picture is 0 by 4 pixels", 32),
        ("a missing input", lambda: os.path.join(work, "missing.grp"), None, 2,
         "{name}: cannot open it: No such file or directory", 32),
        ("an input that is a folder", lambda: work, None, 2,
         "{name}: cannot read: Is a directory", 32),
        ("an output in a missing folder", lambda: grp(two), "missing/out.png", 3,
         "{out}: cannot create it: No such file or directory", 32),
        ("an output that is a folder", lambda: grp(two), "folder", 3,
         "{out}: cannot write: Is a directory", 32),
        ("an output past a file-size limit, at its end",
         lambda: grp(grp_file(64, 64, noisy[:64 * 64], palette)), limited, 3,
         "{out}: cannot write: File too large", 32),
        ("an output past a file-size limit, as its rows are written",
         lambda: grp(grp_file(256, 256, noisy, palette)), limited, 3,
         "{out}: cannot write: File too large", 256),
    ]
    for label, make, output, status, message, size in rows:
        path = make()
        folder = tempfile.mkdtemp(dir=work)
        out = os.path.join(folder, "thumb.png")
        options = {}
        if output == "folder":
            os.mkdir(out)
        elif isinstance(output, str):
            out = os.path.join(folder, output)
        elif output is not None:
            options["preexec_fn"] = output
        done = run_thumbnailer(entry["Exec"], size, path, out, env, **options)
        said = prog + message.format(name=path, out=out)
        left = sorted(os.listdir(folder))
        check(done.returncode == status and done.stderr == said + "\n" and done.stdout == "" and
              left == (["thumb.png"] if output == "folder" else []) and
              (output != "folder" or os.path.isdir(out)),
              "%s: exit %d, %r, nothing written (exit %d, %r, %s)" %
              (label, status, said, done.returncode, done.stderr, left))


def case_thumbnail(work, env):
    entry = installed_entry(work)
    if entry is None:
        return
    # Two colours, the upper half and the lower, so that a picture drawn
    # upside down shows.
    palette = test_palette()
    width, height = 300, 150
    indices = [9 if y < height // 2 else 250 for y in range(height) for x in range(width)]
    path = write(work, "two bands.grp", grp_file(width, height, indices, palette, tail=b"x" * 99))
    thumb = thumbnail_of(entry, 64, path, os.path.join(work, "two-bands.png"), env,
                         "a two-colour picture", width, height)
    if thumb is not None:
        w, h = thumb.get_width(), thumb.get_height()
        rows = rgb_rows(thumb)
        near = lambda a, b: all(abs(p - q) <= 2 for p, q in zip(a, b))
        check(all(near(rows[y][x], palette[9]) for y in range(h // 2 - 2) for x in range(w)),
              "its upper half is entry 9's colour")
        check(all(near(rows[y][x], palette[250]) for y in range(h // 2 + 2, h) for x in range(w)),
              "its lower half is entry 250's colour")
    width, height = 40, 100
    flat = write(work, "flat.GRP", grp_file(width, height, [77] * (width * height), flat_palette()))
    thumb = thumbnail_of(entry, 32, flat, os.path.join(work, "flat.png"), env,
                         "a flat picture named .GRP", width, height)
    if thumb is not None:
        check(all(pixel == (77, 77, 77) for row in rgb_rows(thumb) for pixel in row),
              "every pixel is the flat picture's colour")
    whatever_its_lead(entry, work, env)
    as_gdk_pixbuf_thumbnailer(entry, work, env)
    writes_nothing_on_failure(entry, work, env)
    bounded_memory(entry, work, env)
    out = os.path.join(work, "short.png")
    short = write(work, "short.grp", grp_file(10, 10, [1] * 50, flat_palette()))
    done = run_thumbnailer(entry["Exec"], 32, short, out, env)
    check(done.returncode != 0 and not os.path.exists(out),
          "a cut-short GRP gives no thumbnail and a failure (exit %d)" % done.returncode)


TOO_LARGE = "picture too large: its 268451840 pixels are more than the 268435456 shown here"


def refused(label, load, reason, whole):
    """The load fails with a GError whose message is the reason, or, from
    a file, ends with it after GDK-Pixbuf's words naming the file."""
    try:
        load()
    except GLib.Error as e:
        said = e.message == reason if whole else e.message.endswith(": " + reason)
        check(said and e.domain == "gdk-pixbuf-error-quark",
              "%s is refused: %s" % (label, e.message))
        return
    check(False, "%s is refused" % label)


def case_refusals(work, env):
    palette = flat_palette()
    cases = [
        ("a 5-byte file", b"GRP\x00\x01",
         "not a GRP picture: it ends at byte 5, before its 781-byte header"),
        ("a file cut short in its pixels", grp_file(10, 10, [1] * 50, palette),
         "not a GRP picture: it ends at byte 831, before its pixels end at byte 881"),
        ("a picture one byte short", grp_file(10, 10, [1] * 99, palette),
         "not a GRP picture: it ends at byte 880, before its pixels end at byte 881"),
        ("a negative width", grp_file(-3, 2, [], palette),
         "not a GRP picture: its width is negative (-3)"),
        ("a picture of more than 2^28 pixels", grp_file(16385, 16384, [], palette),
         TOO_LARGE),
        ("an empty picture", grp_file(0, 4, [], palette),
         "nothing to show: the picture is 0 by 4 pixels"),
    ]
    for label, data, reason in cases:
        path = write(work, "bad.grp", data)
        refused(label + " from a file", lambda: GdkPixbuf.Pixbuf.new_from_file(path), reason,
                whole=False)
        refused(label + " loaded incrementally", lambda: load_incrementally(data, 64), reason,
                whole=True)
        refused(label + " loaded at a size", lambda: load_at_size(data, 64, 1, 1), reason,
                whole=True)
    # Refused as soon as its header has come, before the pixels it claims.
    header = grp_file(16385, 16384, [], palette)
    loader = GdkPixbuf.PixbufLoader.new_with_mime_type(MIME_TYPE)
    refused("the header of a picture too large, by itself", lambda: loader.write(header),
            TOO_LARGE, whole=True)


def main():
    if len(sys.argv) != 10:
        sys.exit(__doc__)
    case, module, query, system_loaders, source = sys.argv[1:6]
    with tempfile.TemporaryDirectory(prefix="pixbuf-test-") as work:
        env = setup(work, module, query, system_loaders, source)
        import_gi()
        {"pixels": case_pixels, "mime": case_mime, "thumbnail": case_thumbnail,
         "refusals": case_refusals}[case](work, env)
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
