#!/usr/bin/python3
"""Prints the bounding box "X Y W H" of the pixels of an X window dump (xwd, 24/32 bits, ZPixmap)
that differ from the colour of its top-left pixel: a window on a plain background.
    xwd_box.py FILE"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
fields = struct.unpack(">25I", data[:100])
header_size, width, height = fields[0], fields[4], fields[5]
byte_order, bits, line = fields[7], fields[11], fields[12]
ncolors = fields[19]
if bits != 32:
    sys.exit("only 32-bit dumps are read, this one has %d" % bits)
pixels = data[header_size + 12 * ncolors:]
fmt = ("<" if byte_order == 0 else ">") + "%dI" % width
background = struct.unpack_from(fmt, pixels, 0)[0] & 0xFFFFFF
left, top, right, bottom = width, height, -1, -1
for y in range(height):
    row = struct.unpack_from(fmt, pixels, y * line)
    xs = [x for x, p in enumerate(row) if (p & 0xFFFFFF) != background]
    if xs:
        left, right = min(left, xs[0]), max(right, xs[-1])
        top, bottom = min(top, y), y
if right < 0:
    sys.exit("nothing but background")
print(left, top, right - left + 1, bottom - top + 1)
