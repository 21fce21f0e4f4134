#!/usr/bin/env python3
"""Puts the type descriptions of a compiled type library (MSFT format, as widl writes it) into a given
order and gives types a version that widl cannot express.

widl writes a type as soon as another type refers to it, so an enumeration that a dispinterface's
parameter uses always lands before that dispinterface; and it rejects a version attribute on a
dispinterface. Hosts that were built against the library by index and version need both exact.

It also numbers the members of a dispinterface by their place in its dispatch table (0, 4, 8, ...
in 32-bit units), where widl leaves every one at 0.

Usage: typelib_fixup.py IN OUT --order NAME... [--version NAME=MAJOR.MINOR ...] [--dispatch-offsets NAME ...]

Only offsets of type descriptions move; every place of the MSFT format that holds one is rewritten:
the type records themselves (index in the kind word), the GUID and name entries that point back at
their type, the reference table, the type-description table and the base-interface field.
"""
import argparse
import struct
import sys

TYPEINFO_SIZE = 0x64  # one MSFT_TypeInfoBase record
SEG_TYPEINFO, SEG_REFTAB, SEG_GUIDTAB, SEG_NAMETAB, SEG_TYPEDESC = 0, 3, 5, 7, 9
TKIND_INTERFACE, TKIND_DISPATCH = 3, 4
VT_USERDEFINED = 29


def fail(msg):
    sys.exit(f"typelib_fixup: {msg}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("src")
    ap.add_argument("dst")
    ap.add_argument("--order", nargs="+", required=True)
    ap.add_argument("--version", nargs="*", default=[])
    ap.add_argument("--dispatch-offsets", nargs="*", default=[])
    args = ap.parse_args()

    data = bytearray(open(args.src, "rb").read())
    rd = lambda off: struct.unpack_from("<i", data, off)[0]
    wr = lambda off, v: struct.pack_into("<i", data, off, v)

    if rd(0) != 0x5446534D:
        fail("not an MSFT type library")
    count = rd(0x20)
    varflags = rd(0x14)
    segdir = 0x54 + (4 if varflags & 0x100 else 0) + 4 * count
    seg = [(rd(segdir + 16 * i), rd(segdir + 16 * i + 4)) for i in range(15)]
    ti_base = seg[SEG_TYPEINFO][0]

    def name_at(name_off):
        at = seg[SEG_NAMETAB][0] + name_off
        length = rd(at + 8) & 0xFF
        return data[at + 12:at + 12 + length].decode("ascii")

    records = [bytes(data[ti_base + i * TYPEINFO_SIZE:ti_base + (i + 1) * TYPEINFO_SIZE]) for i in range(count)]
    names = [name_at(struct.unpack_from("<i", r, 0x34)[0]) for r in records]
    if sorted(names) != sorted(args.order):
        fail(f"--order {args.order} does not list the library's types {names}")
    new_index = {old: args.order.index(n) for old, n in enumerate(names)}
    old_offsets = {i * TYPEINFO_SIZE for i in range(count)}

    def remap(href):
        # Internal references are plain record offsets; imported ones have a low bit set.
        if href in old_offsets:
            return new_index[href // TYPEINFO_SIZE] * TYPEINFO_SIZE
        return href

    for old, rec in enumerate(records):
        at = ti_base + new_index[old] * TYPEINFO_SIZE
        data[at:at + TYPEINFO_SIZE] = rec
        kind = rd(at)
        wr(at, (kind & 0xFFFF) | (new_index[old] << 16))
        if kind & 0xF in (TKIND_INTERFACE, TKIND_DISPATCH):
            wr(at + 0x54, remap(rd(at + 0x54)))

    # GUID entries: GUID, hreftype, next; name entries: hreftype, next, length word, text.
    for old, rec in enumerate(records):
        guid_off = struct.unpack_from("<i", rec, 0x2C)[0]
        if guid_off >= 0:
            at = seg[SEG_GUIDTAB][0] + guid_off + 16
            wr(at, remap(rd(at)))
    at, end = seg[SEG_NAMETAB]
    end += at
    while at < end:
        wr(at, remap(rd(at)))
        length = rd(at + 8) & 0xFF
        at += 12 + ((length + 3) & ~3)

    at, size = seg[SEG_REFTAB]
    for rec in range(at, at + size, 16) if at >= 0 else []:
        wr(rec, remap(rd(rec)))

    at, size = seg[SEG_TYPEDESC]
    for desc in range(at, at + size, 8) if at >= 0 else []:
        if struct.unpack_from("<H", data, desc)[0] & 0xFFF == VT_USERDEFINED:
            wr(desc + 4, remap(rd(desc + 4)))

    for spec in args.version:
        name, _, ver = spec.partition("=")
        major, _, minor = ver.partition(".")
        if name not in args.order:
            fail(f"--version names an unknown type {name}")
        at = ti_base + args.order.index(name) * TYPEINFO_SIZE
        wr(at + 0x38, int(major) | (int(minor or 0) << 16))

    # A type's member records follow its memoffset: the block's length, then one record per member
    # (its length in the low word of the first field, the vtable offset a 16-bit value at +12).
    for name in args.dispatch_offsets:
        if name not in args.order:
            fail(f"--dispatch-offsets names an unknown type {name}")
        at = ti_base + args.order.index(name) * TYPEINFO_SIZE
        if rd(at) & 0xF != TKIND_DISPATCH:
            fail(f"{name} is not a dispinterface")
        funcs = rd(at + 0x18) & 0xFFFF
        rec = rd(at + 4) + 4
        for i in range(funcs):
            struct.pack_into("<h", data, rec + 12, 4 * i)
            rec += rd(rec) & 0xFFFF

    open(args.dst, "wb").write(data)


if __name__ == "__main__":
    main()
