#!/usr/bin/env python3
"""Re-packs a simple-packed GRIB2 message with complex packing (data templates 5.2 and 5.3).

Usage: complex_grib2.py in.grb2 out.grb2 order missing_management value...
order 0 gives template 5.2, 1 or 2 template 5.3 with spatial differencing of that order. Values
are whole numbers; "m" is a missing point: with a bitmap in the input it is left out (bitmap
missing), with missing_management 1 it is coded as a missing value. Groups hold 5 values.
"""
import struct
import sys


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> (n - 1 - k)) & 1 for k in range(n)]

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def bytes(self):
        self.align()
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def width(v):
    return v.bit_length()


def sections(message):
    out, pos = {}, 16
    while message[pos:pos + 4] != b"7777":
        length = int.from_bytes(message[pos:pos + 4], "big")
        out[message[pos + 4]] = message[pos:pos + length]
        pos += length
    return message[:16], out


def main():
    src, dst, order, m, *items = sys.argv[1:]
    order, m = int(order), int(m)
    head, secs = sections(open(src, "rb").read())
    has_bitmap = secs[6][5] == 0
    values = [None if x == "m" else int(x) for x in items]
    if has_bitmap:
        values = [v for v in values if v is not None]
    present = [v for v in values if v is not None]
    extra = b""
    ref = min(present)
    codes = [None if v is None else v - ref for v in values]
    if order:
        seq = [c for c in codes if c is not None]
        firsts = seq[:order]
        if order == 1:
            diffs = seq[:1] + [seq[i] - seq[i - 1] for i in range(1, len(seq))]
        else:
            diffs = seq[:2] + [seq[i] - 2 * seq[i - 1] + seq[i - 2] for i in range(2, len(seq))]
        minimum = min(diffs[order:])
        rest = [d - minimum for d in diffs[order:]]
        it = iter(firsts + rest)
        codes = [None if c is None else next(it) for c in codes]
        e = Bits()
        for f in firsts:
            e.put(f, 16)
        e.put((0x8000 | -minimum) if minimum < 0 else minimum, 16)
        extra = e.bytes()
    groups = [codes[i:i + 5] for i in range(0, len(codes), 5)]
    refs, widths = [], []
    for g in groups:
        real = [c for c in g if c is not None]
        if not real:
            refs.append(None)
            widths.append(0)
            continue
        lo, hi = min(real), max(real)
        # With missing values in the data, all bits set is kept free for them.
        w = width(hi - lo + (1 if m and (hi > lo or len(real) < len(g)) else 0))
        refs.append(lo)
        widths.append(w)
    ref_bits = max(1, max(width(r) for r in refs if r is not None))
    primary = (1 << ref_bits) - 1
    if any(r is not None and r >= primary for r in refs) and m:
        ref_bits += 1
        primary = (1 << ref_bits) - 1
    refs = [primary if r is None else r for r in refs]
    wbits = max(1, width(max(widths)))
    lbits = max(1, width(5))
    b = Bits()
    for r in refs:
        b.put(r, ref_bits)
    b.align()
    for w in widths:
        b.put(w, wbits)
    b.align()
    for g in groups:
        b.put(len(g), lbits)
    b.align()
    for g, r, w in zip(groups, refs, widths):
        for c in g:
            if w:
                b.put(((1 << w) - 1) if c is None else c - r, w)
    data = extra + b.bytes()
    template = 3 if order else 2
    s5 = struct.pack(">IBIHfHHBBBB", 0, 5, len(values), template, float(ref), 0, 0, ref_bits, 0, 1, m)
    s5 += struct.pack(">IIIBBIBIB", 0, 0, len(groups), 0, wbits, 0, 1, len(groups[-1]), lbits)
    if order:
        s5 += bytes([order, 2])
    s5 = struct.pack(">I", len(s5)) + s5[4:]
    s7 = struct.pack(">IB", 5 + len(data), 7) + data
    secs[5], secs[7] = s5, s7
    body = b"".join(secs[n] for n in sorted(secs))
    head = head[:8] + (16 + len(body) + 4).to_bytes(8, "big")
    open(dst, "wb").write(head + body + b"7777")


main()
