"""Reads pinscope's SVG picture and PNG renderings of it, for the job tests.

  svgread.py cells SVG         one line per CPU cell: host TAB cpu TAB ranks TAB x y w h
  svgread.py fills SVG ID      the fills of the pattern ID's parts, one a line
  svgread.py size SVG          width and height of the picture
  svgread.py pixels PNG X,Y... the colour at each point as RRGGBB, one a line

Exits 1 with a message where a file doesn't parse. Needs only the standard
library: PNG images are inflated with zlib and unfiltered here.
"""
import struct
import sys
import xml.dom.minidom
import zlib


def load_svg(path):
    try:
        return xml.dom.minidom.parse(path)
    except Exception as e:  # minidom raises ExpatError and others
        sys.exit(f"svgread: {path} is no well-formed XML: {e}")


def cells(path):
    for r in load_svg(path).getElementsByTagName("rect"):
        if not r.hasAttribute("data-cpu"):
            continue
        geometry = " ".join(r.getAttribute(a) for a in ("x", "y", "width", "height"))
        print(f"{r.getAttribute('data-host')}\t{r.getAttribute('data-cpu')}\t"
              f"{r.getAttribute('data-ranks')}\t{geometry}")


def fills(path, ident):
    for p in load_svg(path).getElementsByTagName("pattern"):
        if p.getAttribute("id") == ident:
            for c in p.childNodes:
                if c.nodeType == c.ELEMENT_NODE and c.hasAttribute("fill"):
                    print(c.getAttribute("fill"))


def size(path):
    root = load_svg(path).documentElement
    print(root.getAttribute("width"), root.getAttribute("height"))


def read_png(path):
    """Width, height, bytes per pixel and the unfiltered rows of an 8-bit
    non-interlaced RGB or RGBA PNG image."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"svgread: {path} is no PNG image")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit(f"svgread: {path}: PNG of depth {depth}, colour type {colour} not read here")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


def pixels(path, points):
    width, height, bpp, rows = read_png(path)
    for point in points:
        x, y = (int(v) for v in point.split(","))
        if not (0 <= x < width and 0 <= y < height):
            sys.exit(f"svgread: {x},{y} lies outside the {width}x{height} image")
        r, g, b = rows[y][x * bpp:x * bpp + 3]
        print(f"{r:02x}{g:02x}{b:02x}")


if __name__ == "__main__":
    verb, args = sys.argv[1], sys.argv[2:]
    if verb == "cells":
        cells(args[0])
    elif verb == "fills":
        fills(args[0], args[1])
    elif verb == "size":
        size(args[0])
    elif verb == "pixels":
        pixels(args[0], args[1:])
    else:
        sys.exit(f"svgread: unknown verb {verb}")
