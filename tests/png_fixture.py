#!/usr/bin/python3
"""Saves a picture as a PNG with Pillow, in the form a case of e2e_png_test.cpp takes back.

    png_fixture.py SRC DST MODE [OPTION ...]

SRC is the case's BMP; MODE is the Pillow mode it is converted to before it
is saved ("P" keeps its palette and indices as they are). The options:

    bits=N             the bits per index of an indexed PNG
    transparency=I     a tRNS chunk: index I of the palette, grey level I,
    transparency=R,G,B or the colour R,G,B is transparent
    translucent=K      the first K pixels, top row first, get an alpha of 128,
                       in a channel of its own
    ancillary          gAMA, cHRM, a colour profile (sRGB's) and text, which
                       the way back must pass over
"""
import struct
import sys

from PIL import Image, ImageCms, PngImagePlugin

src, dst, mode = sys.argv[1:4]
im = Image.open(src)
if mode != "P":
    # No dithering: the case's colours already are the mode's.
    im = im.convert(mode, dither=Image.Dither.NONE)
options = {}
for option in sys.argv[4:]:
    name, _, value = option.partition("=")
    if name == "bits":
        options["bits"] = int(value)
    elif name == "transparency":
        levels = tuple(int(v) for v in value.split(","))
        options["transparency"] = levels[0] if len(levels) == 1 else levels
    elif name == "translucent":
        alpha = Image.new("L", im.size, 255)
        alpha.putdata([128] * int(value) + [255] * (im.width * im.height - int(value)))
        im.putalpha(alpha)
    elif name == "ancillary":
        info = PngImagePlugin.PngInfo()
        # A gamma of 1.0 and odd chromaticities would change every colour
        # of a decoder that applied them.
        info.add(b"gAMA", struct.pack(">I", 100000))
        info.add(b"cHRM", struct.pack(">8I", *[10000 * i for i in range(1, 9)]))
        info.add_text("Comment", "drawn for the way back")
        options["pnginfo"] = info
        options["icc_profile"] = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    else:
        sys.exit("png_fixture.py: unknown option " + option)
im.save(dst, "PNG", **options)
