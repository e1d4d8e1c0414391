#!/usr/bin/python3
"""Makes fuzz/corpus-engine, the seeds of fuzz_engine, from the BMP and PNG
seeds of the other targets: each picture with no template, with a GRP of
its size whose palette is a grey ramp (lead bytes and a tail), the same
with its colours mapped to their nearest entries, and, for an indexed
BMP, with a GRP whose palette is the picture's own table in reverse, so
that its indices are renumbered.

    fuzz/make_engine_seeds.py        (from the source folder)
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus-engine")


def picture_size(data):
    if data[:2] == b"BM":
        header = struct.unpack_from("<I", data, 14)[0]
        if header == 12:
            return struct.unpack_from("<HH", data, 18)
        w, h = struct.unpack_from("<ii", data, 18)
        return w, abs(h)
    return struct.unpack_from(">II", data, 16)


def bmp_table(data):
    header = struct.unpack_from("<I", data, 14)[0]
    bits = struct.unpack_from("<H", data, 28)[0] if header >= 40 else 0
    if header < 40 or bits > 8:
        return None
    used = struct.unpack_from("<I", data, 46)[0] or (1 << bits)
    at = 14 + header
    return [tuple(data[at + 4 * i + 2 - k] for k in range(3)) for i in range(used)]


def grp(size, palette, lead=b"LEAD!", tail=b"TAIL"):
    w, h = size
    entries = (list(palette) + [(0, 0, 0)] * 256)[:256]
    body = bytes(((x * 7 + y * 3) % 256) for y in range(h) for x in range(w))
    return lead + b"".join(bytes(e) for e in entries) + struct.pack("<ii", w, h) + body + tail


def seed(policy, template, picture):
    return bytes([policy]) + struct.pack("<H", len(template)) + template + picture


def main():
    os.makedirs(OUT, exist_ok=True)
    ramp = [(i, i, i) for i in range(256)]
    for folder in ("corpus-bmp", "corpus-png"):
        for name in sorted(os.listdir(os.path.join(HERE, folder))):
            with open(os.path.join(HERE, folder, name), "rb") as f:
                data = f.read()
            w, h = picture_size(data)
            if 781 + w * h + 4 > 65535:
                continue
            base = os.path.splitext(name)[0]
            seeds = {
                "alone": seed(0, b"", data),
                "ramp": seed(0, grp((w, h), ramp), data),
                "ramp-nearest": seed(1, grp((w, h), ramp), data),
            }
            table = bmp_table(data) if data[:2] == b"BM" else None
            if table:
                seeds["reversed"] = seed(0, grp((w, h), table[::-1]), data)
            for kind, bytes_ in seeds.items():
                with open(os.path.join(OUT, "%s-%s" % (base, kind)), "wb") as f:
                    f.write(bytes_)


main()
