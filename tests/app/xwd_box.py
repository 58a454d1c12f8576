#!/usr/bin/python3
"""Prints the bounding box "X Y W H" of the pixels of an X window dump (xwd, 24/32 bits, ZPixmap)
that differ from the background colour: a window on a plain background. The background is
BACKGROUND (hex RRGGBB) or else the colour of the top-left pixel. Rows and columns with fewer
than 48 such pixels are left out, so a pointer the compositor draws (at most 32 by 32) is not
taken for part of the window.
    xwd_box.py FILE [BACKGROUND]"""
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
background = (int(sys.argv[2], 16) if len(sys.argv) > 2
              else struct.unpack_from(fmt, pixels, 0)[0] & 0xFFFFFF)
MIN_RUN = 48
columns = [0] * width
rows = []
for y in range(height):
    row = struct.unpack_from(fmt, pixels, y * line)
    xs = [x for x, p in enumerate(row) if (p & 0xFFFFFF) != background]
    rows.append(len(xs))
    for x in xs:
        columns[x] += 1
ys = [y for y, n in enumerate(rows) if n >= MIN_RUN]
xs = [x for x, n in enumerate(columns) if n >= MIN_RUN]
if not ys or not xs:
    sys.exit("nothing but background")
print(xs[0], ys[0], xs[-1] - xs[0] + 1, ys[-1] - ys[0] + 1)
