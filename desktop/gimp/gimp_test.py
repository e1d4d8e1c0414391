#!/usr/bin/python3
"""The GIMP plug-in opens and exports GRP pictures as the game has them.

    gimp_test.py PLUG_IN TOLVANE

Installs the built plug-in into a private GIMP profile (HOME and the XDG
folders in a temporary folder), makes its own GRP pictures there and runs
gimp-console-2.10 headless, twice in all, since GIMP starts slowly. Checks
GIMP's exit status and output, and the bytes of every file it exported:
  - a GRP whose palette holds entries twice, with lead bytes and a tail,
    opened and exported unchanged (from a name in upper and one in mixed
    letter case, and with lead bytes that begin as a BMP's), comes back
    byte for byte, also when the export is asked for interactively;
  - a rectangle filled with a colour two entries hold changes exactly its
    pixels, to the index GIMP picks for that colour;
  - saved as XCF and reopened, it exports the same GRP;
  - a shortened colour map takes the entries past its end from the kept
    palette, or black when the image kept nothing;
  - a layer moved off the canvas is flattened to the image's size;
  - exported through a link (by its full path, and a chain of two read
    each against its own folder), the file at the link's end is replaced,
    with its mode, and a link to nothing makes that file; the links stay;
  - an export to a link to itself, or to a folder's name, is refused;
  - an RGB image goes through the palette rules: exported where no GRP
    has its name, each colour takes the lowest entry that holds it;
  - exported beside a GRP, an edited image gives byte for byte the GRP
    that TOLVANE gives for the same pixels saved as a PNG beside the same
    GRP: an RGB one (its colours held twice keeping the GRP's indices), an
    indexed one after "Generate optimum palette" (whose colours all stand
    in the palette, or with a colour it lacks: the image's map taken and
    said so, or with a tolvane.ini beside it that maps, each colour
    mapped), an RGB and a grey one with colours the palette lacks mapped
    by the setting, and one exported where no GRP has its name, whose
    colour is mapped among the entries the opened GRP's pixels used; a
    colour it lacks with no setting is refused with the tool's own text,
    and nothing is written;
  - a GRP with lead bytes and no tail is exported unchanged, under its
    own name and under a new one;
  - a GRP of 5 bytes, cut short, 0 pixels wide or of more than 2^28
    pixels, gives an error naming the file and the reason, and GIMP still
    ends with status 0;
  - a GRP of 12 pixels followed by 4 GiB or 1 TiB (sparse) is refused, as
    more than GIMP keeps with the image, without reading what follows;
  - in the second run, under a limit on the size of a file, an export
    whose write fails leaves no new file, an old one as it was, through
    a link or a link to nothing as well, and no temporary file.
Exits 77 when gimp-console-2.10 is not installed (Debian: gimp). KEEP=1 keeps
the temporary folder, and names it, to look at what GIMP wrote.
"""
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile

GIMP = shutil.which("gimp-console-2.10")
if GIMP is None:
    print("gimp-console-2.10 not found (Debian: gimp): skipped")
    sys.exit(77)

PLUG_IN = os.path.abspath(sys.argv[1])
TOLVANE = os.path.abspath(sys.argv[2])
HEADER = 781
LEAD = b"GIGA\x07"
TAIL = b"\x00tail\xff\x1a"
WIDTH, HEIGHT = 12, 7
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def palette():
    """256 distinct colours (the red channel alone tells them apart), but
    index 200 holds the colour of 10, and 255 that of 0."""
    p = [((i * 37) & 255, (i * 91 + 13) & 255, (i * 53 + 101) & 255) for i in range(256)]
    p[200] = p[10]
    p[255] = p[0]
    return p


PALETTE = palette()


def grp(width, height, indices, pal=PALETTE, lead=LEAD, tail=TAIL):
    return (lead + b"".join(bytes(c) for c in pal) + struct.pack("<ii", width, height)
            + bytes(indices) + tail)


def pattern(x, y):
    # Both entries of each colour held twice, among others.
    return (0, 10, 200, 255, 3, 17, 40, 128)[(x + 3 * y) % 8]


INDICES = [pattern(x, y) for y in range(HEIGHT) for x in range(WIDTH)]
SAMPLE = grp(WIDTH, HEIGHT, INDICES)
# Indices below 16 only, for the shortened colour map.
SMALL = [(x * 5 + y) % 16 for y in range(HEIGHT) for x in range(WIDTH)]
SMALL_GRP = grp(WIDTH, HEIGHT, SMALL)
# Lead bytes that begin as a BMP's: the extension, not what GIMP makes of
# the first bytes, chooses the plug-in.
BM_LEAD = b"BM\x00\x00\x01"
AS_BMP = grp(WIDTH, HEIGHT, INDICES, lead=BM_LEAD)
# Larger than the limit on the size of a file that the second run of GIMP
# works under, which is more than GIMP's own files at its end need.
BIG_SIDE = 900
BIG = grp(BIG_SIDE, BIG_SIDE, [(x ^ y) & 255 for y in range(BIG_SIDE) for x in range(BIG_SIDE)])
FILE_SIZE_LIMIT = 512 << 10
# A GRP of 12 pixels, to be followed by a sparse tail of these sizes.
TINY = grp(WIDTH, 1, range(WIDTH), tail=b"")
SPARSE_TAILS = {"tail-4g.grp": 4 << 30, "tail-1t.grp": 1 << 40}
# What GIMP keeps with an image: a parasite of at most 2^32 - 1 bytes,
# 773 of them the lead bytes and the palette.
MOST_TAIL = (1 << 32) - 1 - 773
# No more memory than this at any time for GIMP or a plug-in.
MOST_MEMORY = 1 << 30

# A colour the palette lacks, and the rectangle edited in each picture
# compared with the tool's GRP.
FOREIGN = (1, 2, 3)
EDIT = (2, 1, 5, 3)
LEAD_NO_TAIL = grp(WIDTH, HEIGHT, INDICES, tail=b"")
SETTING = b"unmatched = nearest\n"

# The pictures exported beside a GRP and compared with the tool's GRP of
# the same pixels saved as a PNG: each name, with the GRP GIMP opens,
# whether GIMP exports beside it too (or only beside what the image kept
# of it: the tool has it beside the PNG either way), the tolvane.ini
# beside both (or None), the colour filled into EDIT, and the mode GIMP
# turns the image to before its export: "rgb", "grey", or "optimum",
# indexed with a palette it generates. SMALL_GRP's pixels use entries 0
# to 15 alone, the candidates for a colour its palette lacks, and none
# whose colour another holds below it, so that its rows decide nothing.
COMPARED = [
    ("rgb-exact", SAMPLE, True, None, PALETTE[200], "rgb"),
    ("rgb-mapped", SAMPLE, True, SETTING, FOREIGN, "rgb"),
    ("optimum-exact", SAMPLE, True, None, PALETTE[200], "optimum"),
    ("optimum-own", SAMPLE, True, None, FOREIGN, "optimum"),
    ("optimum-mapped", SAMPLE, True, SETTING, FOREIGN, "optimum"),
    ("grey-mapped", SAMPLE, True, SETTING, FOREIGN, "grey"),
    ("kept-mapped", SMALL_GRP, False, SETTING, FOREIGN, "rgb"),
]

# Names exported through links, in a folder of their own: the chain of
# links under the name, each with what it holds (read as the system reads
# it, against the link's own folder), and the file at the chain's end with
# its mode, or None where the chain leads to nothing.
LINKS = [
    ("link.grp", [("link.grp", "{folder}/game/linked.grp")], "game/linked.grp", 0o640),
    ("chain.grp", [("chain.grp", "hop/hop.grp"), ("hop/hop.grp", "../game/chained.grp")],
     "game/chained.grp", 0o604),
    ("dangling.grp", [("dangling.grp", "game/none.grp")], "game/none.grp", None),
]
OLD_TARGET = b"the game's own file"
# Names an export is refused at, with why: what is there stays.
REFUSED_TARGETS = [("loop.grp", "Too many levels of symbolic links"),
                   ("folder.grp", "Is a directory")]


def scheme_string(path):
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def limit_file_size():
    """For the child: no file written beyond BIG's pixels, and a write
    past the limit fails with EFBIG instead of ending the process."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def run_gimp(work, env, batches, limited=False):
    args = [GIMP, "-i", "-d", "-f"]
    for b in batches:
        args += ["-b", b]
    args += ["-b", "(gimp-quit 0)"]
    proc = subprocess.run(args, cwd=work, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=240,
                          preexec_fn=limit_file_size if limited else None)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def run_tool(work, picture):
    proc = subprocess.run([TOLVANE, picture], cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def tool_lines(stderr):
    """The tool's own lines ("tolvane: NAME: ..."), each without its
    "tolvane: NAME: ".  """
    return [line.split(": ", 2)[2] for line in stderr.splitlines()
            if line.startswith("tolvane: ") and line.count(": ") >= 2]


def check_compared(work, output, path, read):
    """Each picture of COMPARED, exported by GIMP beside its GRP, against
    the tool's GRP of the same pixels saved as a PNG beside the same GRP;
    the refused one against the tool's refusal; the GRP with no tail."""
    for n, _, beside, _, _, _ in COMPARED:
        status, stderr = run_tool(work, path(f"tool/{n}/pic.png"))
        check(status == 0, f"{n}: the tool takes the PNG back, not with status {status}: {stderr}")
        got = read(f"gimp/{n}/pic.grp")
        want = read(f"tool/{n}/pic.grp")
        check(got is not None and got == want, f"{n}: GIMP's GRP is the tool's, byte for byte")
        # What the tool said of its template and its setting, GIMP says of
        # its own, in its own frame, where the PNG's palette is the
        # image's colour map.
        gimp_folder = path(f"gimp/{n}") + "/"
        for line in tool_lines(stderr) if beside else []:
            said = line.replace(path(f"tool/{n}") + "/", gimp_folder)
            said = said.replace("its palette differs", "its colour map differs")
            said = said.replace("the PNG's palette", "the image's colour map")
            if not said.startswith("warning: takes ") and " sets nothing" not in said:
                check(": " + said in output, f"{n}: GIMP warns as the tool does: {said}")
            else:
                check(": " + said[len("warning: "):] in output,
                      f"{n}: GIMP notes the setting as the tool does: {said}")
    # The GRP's indices where its colour is held twice: those the GRP had,
    # the lower elsewhere.
    x0, y0, w, h = EDIT
    exact = [(pattern(x, y) if pattern(x, y) in (10, 200) else 10)
             if x0 <= x < x0 + w and y0 <= y < y0 + h else pattern(x, y)
             for y in range(HEIGHT) for x in range(WIDTH)]
    check(read("gimp/rgb-exact/pic.grp") == grp(WIDTH, HEIGHT, exact),
          "an RGB image's colours held twice keep the GRP's indices")
    # Every colour the optimum palette renumbered stands in the GRP's
    # palette: the GRP comes back as it was, but for the rectangle.
    check(read("gimp/optimum-exact/pic.grp") == grp(WIDTH, HEIGHT, exact),
          "after Generate optimum palette, exact colours keep the GRP's indices")
    check("its colour map differs from the palette of " + path("gimp/optimum-own/pic.grp") +
          "; the GRP takes the image's colour map" in output,
          "an indexed image whose map brings a colour the palette lacks takes it, saying so")
    check("takes unmatched = nearest from " + path("gimp/optimum-mapped/tolvane.ini") in output,
          "the setting beside the export is named")

    status, stderr = run_tool(work, path("refused/pic.png"))
    reasons = tool_lines(stderr)
    check(status == 2 and len(reasons) == 1, f"the tool refuses the colour: {status} {stderr}")
    check(len(reasons) == 1 and path("refused/pic.grp") + "' as a GRP picture: " + reasons[0]
          in output, "a colour the palette lacks is refused with the tool's text")
    check(read("refused/pic.grp") == SAMPLE, "a refused export leaves the GRP as it was")
    check([n for n in os.listdir(path("refused")) if n.startswith(".")] == [],
          "a refused export leaves no temporary file beside it")

    check(read("lead-out.grp") == LEAD_NO_TAIL and read("lead.grp") == LEAD_NO_TAIL,
          "a GRP with lead bytes and no tail is exported unchanged")


def main():
    work = tempfile.mkdtemp(prefix="tolvane-gimp-")
    try:
        return run_cases(work)
    finally:
        if os.environ.get("KEEP"):
            print(work)
        else:
            shutil.rmtree(work)


def run_cases(work):
    home = os.path.join(work, "home")
    config = os.path.join(home, ".config")
    plug_ins = os.path.join(config, "GIMP", "2.10", "plug-ins", "file-grp")
    os.makedirs(plug_ins)
    installed = os.path.join(plug_ins, "file-grp")
    shutil.copy(PLUG_IN, installed)
    os.chmod(installed, stat.S_IRWXU)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config,
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_RUNTIME_DIR=os.path.join(work, "run"), LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    # A plug-in built with the sanitizers: the leaks LeakSanitizer finds
    # as it ends are those of GEGL's modules, unloaded before they can be
    # named; the address checks stay.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)

    def path(name):
        return os.path.join(work, name)

    def write(name, data):
        with open(path(name), "wb") as f:
            f.write(data)

    def read(name):
        try:
            with open(path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def make_links(folder):
        """The links of LINKS in work/FOLDER, their targets holding
        OLD_TARGET."""
        base = path(folder)
        for sub in ("game", "hop"):
            os.makedirs(os.path.join(base, sub))
        for _, chain, target, mode in LINKS:
            for name, to in chain:
                os.symlink(to.format(folder=base), os.path.join(base, name))
            if mode is not None:
                write(os.path.join(folder, target), OLD_TARGET)
                os.chmod(os.path.join(base, target), mode)

    def check_links(folder, new, when):
        """Every link as made, the file at the end of each chain holding
        new(its old mode), None for no file, and no temporary file."""
        base = path(folder)
        for name, chain, target, mode in LINKS:
            check(all(os.readlink(os.path.join(base, n)) == to.format(folder=base)
                      for n, to in chain), f"{when}: the links of {name} stay as they were")
            got = read(os.path.join(folder, target))
            check(got == new(mode), f"{when}: {target} through {name} holds "
                  f"{'nothing' if new(mode) is None else 'what it should'}")
            if got is not None and mode is not None:
                check(stat.S_IMODE(os.stat(os.path.join(base, target)).st_mode) == mode,
                      f"{when}: {target} through {name} keeps its mode {mode:o}")
        for sub in ("", "game", "hop"):
            left = [n for n in os.listdir(os.path.join(base, sub)) if n.startswith(".")]
            check(left == [], f"{when}: no temporary file in {folder}/{sub}: {left}")

    write("UPPER.GRP", SAMPLE)
    write("lead.grp", LEAD_NO_TAIL)
    for n, opened, beside, setting, _, _ in COMPARED:
        for side in ("gimp", "tool"):
            os.makedirs(path(f"{side}/{n}"))
            if side == "tool" or beside:
                write(f"{side}/{n}/pic.grp", opened)
            if setting is not None:
                write(f"{side}/{n}/tolvane.ini", setting)
        write(f"gimp/{n}/open.grp", opened)
    os.makedirs(path("refused"))
    write("refused/pic.grp", SAMPLE)
    write("bm.grp", AS_BMP)
    write("fill.grp", SAMPLE)
    write("small.grp", SMALL_GRP)
    write("moved.grp", SAMPLE)
    write("rgb.grp", SAMPLE)
    write("five.grp", SAMPLE[:5])
    write("cut.grp", SAMPLE[:HEADER + WIDTH * HEIGHT - 1])
    write("zero.grp", grp(0, 3, []))
    write("huge.grp", grp(65535, 4097, [], tail=b""))
    for n, tail in SPARSE_TAILS.items():
        write(n, TINY)
        os.truncate(path(n), len(TINY) + tail)
    make_links("links")
    os.symlink("loop.grp", path("loop.grp"))
    os.mkdir(path("folder.grp"))
    # Each name below is quoted for Script-Fu.
    q = {n: scheme_string(path(n)) for n in [
        "UPPER.GRP", "same.Grp", "asked.grp", "bm.grp", "bm-out.grp", "fill.grp", "fill-out.grp", "fill.xcf", "xcf-out.grp",
        "small.grp", "small-out.grp", "bare-out.grp", "moved.grp", "moved-out.grp",
        "rgb.grp", "rgb-out.grp", "lead.grp", "lead-out.grp", "refused/pic.grp",
        "refused/pic.png", "five.grp", "cut.grp", "zero.grp", "huge.grp"]
        + list(SPARSE_TAILS) + ["links/" + n for n, _, _, _ in LINKS]
        + [n for n, _ in REFUSED_TARGETS]
        + [f"{side}/{n}/pic.{ext}" for n, _, _, _, _, _ in COMPARED
           for side in ("gimp", "tool") for ext in ("grp", "png")]
        + [f"gimp/{n}/open.grp" for n, _, _, _, _, _ in COMPARED]}
    r, g, b = PALETTE[200]
    bg = PALETTE[17]
    short_map = " ".join(str(v) for c in PALETTE[:16] for v in c)
    good = f"""
(define (open name) (car (gimp-file-load RUN-NONINTERACTIVE name name)))
(define (layer image) (car (gimp-image-get-active-drawable image)))
(define (export image name) (gimp-file-save RUN-NONINTERACTIVE image (layer image) name name))
(let* ((image (open {q["UPPER.GRP"]})))
  (export image {q["same.Grp"]}))
(export (open {q["bm.grp"]}) {q["bm-out.grp"]})
(let* ((image (open {q["fill.grp"]})) (drawable (layer image)))
  (gimp-context-set-feather FALSE)
  (gimp-context-set-antialias FALSE)
  (gimp-image-select-rectangle image CHANNEL-OP-REPLACE 2 1 5 3)
  (gimp-context-set-foreground '({r} {g} {b}))
  (gimp-drawable-edit-fill drawable FILL-FOREGROUND)
  (gimp-selection-none image)
  (export image {q["fill-out.grp"]})
  (gimp-xcf-save RUN-NONINTERACTIVE image drawable {q["fill.xcf"]} {q["fill.xcf"]})
  (gimp-image-delete image))
(let* ((image (car (gimp-xcf-load RUN-NONINTERACTIVE {q["fill.xcf"]} {q["fill.xcf"]}))))
  (export image {q["xcf-out.grp"]}))
(let* ((image (open {q["small.grp"]})))
  (gimp-image-set-colormap image 48 #({short_map}))
  (export image {q["small-out.grp"]})
  (gimp-image-detach-parasite image "tolvane-grp")
  (export image {q["bare-out.grp"]}))
(let* ((image (open {q["UPPER.GRP"]})))
  {" ".join(f'(export image {q["links/" + n]})' for n, _, _, _ in LINKS)})
(let* ((image (open {q["moved.grp"]})))
  (gimp-context-set-background '({bg[0]} {bg[1]} {bg[2]}))
  (gimp-layer-set-offsets (layer image) 2 1)
  (export image {q["moved-out.grp"]}))
;; Last, since a plug-in that ended here would end the batch.
(let* ((image (open {q["UPPER.GRP"]})))
  (gimp-file-save RUN-INTERACTIVE image (layer image) {q["asked.grp"]} {q["asked.grp"]}))
(gimp-message "good cases done")
"""
    rgb = f"""
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {q["rgb.grp"]} {q["rgb.grp"]}))))
  (gimp-image-convert-rgb image)
  (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                  {q["rgb-out.grp"]} {q["rgb-out.grp"]}))
"""
    def edited(colour, mode):
        """Script-Fu that opens SAMPLE as `image`, fills EDIT with `colour`
        in the mode `mode` and leaves it so, one layer."""
        x, y, w, h = EDIT
        to_mode = "(gimp-image-convert-grayscale image)" if mode == "grey" else ""
        if mode == "optimum":
            # GIMP's own "Generate optimum palette", which renumbers every
            # colour and brings the new one.
            to_mode = ("(gimp-image-convert-indexed image CONVERT-DITHER-NONE "
                        "CONVERT-PALETTE-GENERATE 255 FALSE FALSE \"\")")
        return f"""
  (gimp-image-convert-rgb image)
  (gimp-context-set-feather FALSE)
  (gimp-context-set-antialias FALSE)
  (gimp-image-select-rectangle image CHANNEL-OP-REPLACE {x} {y} {w} {h})
  (gimp-context-set-foreground '({colour[0]} {colour[1]} {colour[2]}))
  (gimp-drawable-edit-fill (car (gimp-image-get-active-drawable image)) FILL-FOREGROUND)
  (gimp-selection-none image)
  {to_mode}"""

    def export_both(grp_name, png_name):
        return f"""
  (let ((drawable (car (gimp-image-get-active-drawable image))))
    (gimp-file-save RUN-NONINTERACTIVE image drawable {q[grp_name]} {q[grp_name]})
    (file-png-save-defaults RUN-NONINTERACTIVE image drawable {q[png_name]} {q[png_name]}))"""

    compared = [f"""
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {q["gimp/" + n + "/open.grp"]}
                                   {q["gimp/" + n + "/open.grp"]}))))
  {edited(colour, mode)}
  {export_both("gimp/" + n + "/pic.grp", "tool/" + n + "/pic.png")})
""" for n, _, _, _, colour, mode in COMPARED]
    compared.append(f"""
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {q["lead.grp"]} {q["lead.grp"]})))
       (drawable (car (gimp-image-get-active-drawable image))))
  (gimp-file-save RUN-NONINTERACTIVE image drawable {q["lead-out.grp"]} {q["lead-out.grp"]})
  (gimp-file-save RUN-NONINTERACTIVE image drawable {q["lead.grp"]} {q["lead.grp"]}))
""")
    # Last, as a refused export ends its batch.
    compared.append(f"""
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {q["refused/pic.grp"]}
                                   {q["refused/pic.grp"]}))))
  {edited(FOREIGN, "rgb")}
  (file-png-save-defaults RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                          {q["refused/pic.png"]} {q["refused/pic.png"]})
  (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                  {q["refused/pic.grp"]} {q["refused/pic.grp"]}))
""")
    bad = [f"(gimp-file-load RUN-NONINTERACTIVE {q[n]} {q[n]})"
           for n in ["five.grp", "cut.grp", "zero.grp", "huge.grp"] + list(SPARSE_TAILS)]
    bad += [f"""
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {q["UPPER.GRP"]} {q["UPPER.GRP"]}))))
  (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                  {q[n]} {q[n]}))
""" for n, _ in REFUSED_TARGETS]
    status, output = run_gimp(work, env, [good, rgb] + compared + bad)
    print(output)
    check(status == 0, f"gimp-console exits with status 0, not {status}")
    check("good cases done" in output, "the good cases ran to their end")
    check("crash" not in output.lower(), "no plug-in crashed")

    # Opened and exported unchanged: every byte, the entries held twice,
    # the lead and the tail; from a name in upper case to one in mixed.
    check(read("same.Grp") == SAMPLE, "UPPER.GRP exported unchanged as same.Grp")
    # Asked for interactively, with no display to ask on: exported all the
    # same, where a plug-in that starts GTK there ends at once.
    check(read("asked.grp") == SAMPLE, "an interactive export in gimp-console is done")
    check(read("bm-out.grp") == AS_BMP, "a GRP whose lead bytes begin as a BMP's is a GRP")

    # The rectangle of 5 by 3 at (2, 1) now holds the index GIMP picks for
    # the colour of entries 10 and 200: the lower, 10. Nothing else moved.
    filled = [10 if 2 <= x < 7 and 1 <= y < 4 else pattern(x, y)
              for y in range(HEIGHT) for x in range(WIDTH)]
    check(read("fill-out.grp") == grp(WIDTH, HEIGHT, filled), "the filled rectangle alone changed")
    check(read("xcf-out.grp") == grp(WIDTH, HEIGHT, filled),
          "the XCF reopened exports the same GRP")

    # The first 16 entries from the image, the rest from the kept palette;
    # without the parasite, black, with no lead and no tail.
    check(read("small-out.grp") == SMALL_GRP, "a shortened colour map takes the kept palette")
    bare = PALETTE[:16] + [(0, 0, 0)] * 240
    check(read("bare-out.grp") == grp(WIDTH, HEIGHT, SMALL, bare, b"\0" * 5, b""),
          "with nothing kept, the lead is zero, the rest of the palette black, and no tail")

    # Moved by (2, 1): flattened to the image's size, the uncovered pixels
    # the background colour's index, 17. GIMP's flattening takes every
    # colour to the lowest entry holding it, so 200 becomes 10, and 255 0.
    lowest = {200: 10, 255: 0}
    moved = [lowest.get(pattern(x - 2, y - 1), pattern(x - 2, y - 1)) if x >= 2 and y >= 1
             else 17 for y in range(HEIGHT) for x in range(WIDTH)]
    check(read("moved-out.grp") == grp(WIDTH, HEIGHT, moved), "a moved layer is flattened")

    check_links("links", lambda mode: SAMPLE, "exported through a link")

    for n, why in REFUSED_TARGETS:
        check(path(n) + "' as a GRP picture: cannot write: " + why in output,
              f"an export to {n} is refused, saying why")
    check(os.readlink(path("loop.grp")) == "loop.grp", "a link to itself stays")
    check(os.listdir(path("folder.grp")) == [], "a folder under the name stays empty")
    check([n for n in os.listdir(work) if n.startswith(".")] == [],
          "a refused export leaves no temporary file")

    # Where no GRP has its name, the template is what the image kept, with
    # no rows: each colour takes the lowest entry that holds it.
    check(read("rgb-out.grp") == grp(WIDTH, HEIGHT, [lowest.get(i, i) for i in INDICES]),
          "an RGB image is exported through the palette rules, each colour at its lowest entry")
    check("Image > Mode > Indexed" not in output, "no advice to make the image indexed")
    check_compared(work, output, path, read)
    check(path("five.grp") + "' as a GRP picture: not a GRP picture: it ends at byte 5, "
          "before its 781-byte header" in output, "a 5-byte GRP is refused with the reason")
    check(path("cut.grp") + "' as a GRP picture: not a GRP picture: it ends at byte 864, "
          "before its pixels end at byte 865" in output,
          "a GRP cut short is refused with the reason")
    check(path("zero.grp") + "' as a GRP picture: it holds no pixel (its width or height is 0), "
          "and GIMP has no empty image" in output, "a GRP 0 pixels wide is refused with the reason")
    check(path("huge.grp") + "' as a GRP picture: picture too large: its 268496895 pixels are "
          "more than the 268435456 shown here" in output,
          "a GRP of more than 2^28 pixels is refused with the reason")
    for n, tail in SPARSE_TAILS.items():
        check(path(n) + f"' as a GRP picture: {tail} bytes follow its pixels, more than the "
              f"{MOST_TAIL} GIMP can keep with the image" in output,
              f"a GRP followed by {tail} bytes is refused with the reason")
    # Refused before what follows the pixels is read: reading 4 GiB would
    # take as much memory, and some seconds.
    most = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    check(most < MOST_MEMORY, f"GIMP and its plug-ins took {most} bytes at most, "
          f"less than {MOST_MEMORY}")

    # A write that fails (the file-size limit) leaves no file where there
    # was none, and an old file as it was, with no temporary beside it.
    write("big.grp", BIG)
    write("big-old.grp", b"old")
    make_links("limited")
    exported = ["big-new.grp", "big-old.grp"] + ["limited/" + n for n, _, _, _ in LINKS]
    q = {n: scheme_string(path(n)) for n in ["big.grp"] + exported}
    faults = [f"""
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE {q["big.grp"]} {q["big.grp"]})))
       (drawable (car (gimp-image-get-active-drawable image))))
  (gimp-file-save RUN-NONINTERACTIVE image drawable {q[n]} {q[n]}))
""" for n in exported]
    status, output = run_gimp(work, env, faults, limited=True)
    print(output)
    check(status == 0, f"gimp-console under the file-size limit exits with status 0, not {status}")
    check("crash" not in output.lower(), "no plug-in crashed under the file-size limit")
    check(read("big-new.grp") is None, "a failed write leaves no new file")
    check(read("big-old.grp") == b"old", "a failed write leaves the old file as it was")
    check([n for n in os.listdir(work) if n.startswith(".")] == [],
          "a failed write leaves no temporary file")
    check_links("limited", lambda mode: None if mode is None else OLD_TARGET,
                "a failed write through a link")
    for n in exported:
        check(path(n) + "' as a GRP picture: cannot write: File too large" in output,
              f"the failed write to {n} is named, with why")

    if failures:
        print("the GIMP plug-in failed its checks")
        return 1
    print("the GIMP plug-in opens and exports GRP pictures exactly")
    return 0


sys.exit(main())
