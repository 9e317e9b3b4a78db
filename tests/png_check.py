"""Reads the PNG that rsvg-convert drew of a record's SVG and checks the
picture itself: the line's pixels (its blue) lie inside the plot area and,
unless every x is the same, cover its width; the title's dark pixels are
there. Only the standard library: PNG is zlib-compressed rows with a filter
byte each.

    python3 png_check.py PICTURE.png [--one-column]
"""
import struct
import sys
import zlib

PLOT = (80, 60, 770, 390)  # left, top, right, bottom, in pixels


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "expected 8-bit RGB(A)"
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            a = row[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(row)
        previous = row
    return width, height, channels, rows


def main():
    width, height, channels, rows = read_png(sys.argv[1])
    assert (width, height) == (800, 450), f"size {width}x{height}"
    line, dark_title = [], 0
    for y, row in enumerate(rows):
        for x in range(width):
            r, g, b = row[x * channels:x * channels + 3]
            if b > 150 and r < 110 and b - r > 80:
                line.append((x, y))
            elif y < 32 and r < 80 and g < 80 and b < 80:
                dark_title += 1
    assert line, "no pixel of the line"
    xs = [x for x, _ in line]
    ys = [y for _, y in line]
    left, top, right, bottom = PLOT
    assert min(xs) >= left - 2 and max(xs) <= right + 2, f"line x {min(xs)}..{max(xs)}"
    assert min(ys) >= top - 2 and max(ys) <= bottom + 2, f"line y {min(ys)}..{max(ys)}"
    if "--one-column" not in sys.argv:
        assert max(xs) - min(xs) >= (right - left) * 0.95, "the line does not cover the width"
    if "--no-title" not in sys.argv:
        assert dark_title > 20, "no title"
    print(f"{sys.argv[1]}: line over x {min(xs)}..{max(xs)}, y {min(ys)}..{max(ys)}")


main()
