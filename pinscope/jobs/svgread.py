"""Reads pinscope's SVG picture and PNG renderings of it, for the job tests.

  svgread.py cells SVG         one line per CPU cell: host TAB cpu TAB ranks TAB x y w h
  svgread.py fills SVG ID      the fills of the pattern ID's parts, one a line
  svgread.py size SVG          width and height of the picture
  svgread.py pixels PNG X,Y... the colour at each point as RRGGBB, one a line
  svgread.py page SVG          an HTML page of the picture that, once a browser
                               has laid it out, lists in <pre id="leaks"> each
                               text that leaves its frame or covers a dot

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


# Each text's box, as the browser measures it, must lie a pixel clear of the
# edges of the smallest rectangle (frame, cell or device) that holds its
# anchor point, else of the picture's, and meet no dot of the cells.
LEAKS_SCRIPT = """
const svg = document.querySelector("svg"), leaks = [];
const boxes = [...svg.querySelectorAll("rect")]
  .filter(r => !r.closest("defs") && !r.getAttribute("width").endsWith("%"))
  .map(r => r.getBBox());
const dots = [...svg.querySelectorAll("circle")].map(c => c.getBBox());
const whole = {x: 0, y: 0, width: svg.viewBox.baseVal.width, height: svg.viewBox.baseVal.height};
const holds = (o, x, y) => x >= o.x && x <= o.x + o.width && y >= o.y && y <= o.y + o.height;
const meet = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
const edges = o => [o.x, o.y, o.x + o.width, o.y + o.height].map(v => v.toFixed(1)).join(",");
for (const t of svg.querySelectorAll("text")) {
  const b = t.getBBox(), ax = +t.getAttribute("x"), ay = +t.getAttribute("y");
  let f = whole;
  for (const o of boxes)
    if (holds(o, ax, ay) && o.width * o.height < f.width * f.height) f = o;
  const inside = b.x >= f.x + 1 && b.x + b.width <= f.x + f.width - 1 &&
                 b.y >= f.y + 1 && b.y + b.height <= f.y + f.height - 1;
  if (!inside) leaks.push(`"${t.textContent}" (${edges(b)}) leaves its frame (${edges(f)})`);
  for (const d of dots)
    if (meet(b, d)) leaks.push(`"${t.textContent}" (${edges(b)}) covers a dot (${edges(d)})`);
}
const pre = document.createElement("pre");
pre.id = "leaks";
pre.textContent = leaks.join("\\n") || "none";
document.body.appendChild(pre);
"""


def page(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    load_svg(path)
    text = text[text.index("<svg"):]
    print("<!DOCTYPE html>\n<html><body style=\"margin:0\">")
    print(text)
    print(f"<script>{LEAKS_SCRIPT}</script>\n</body></html>")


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
    elif verb == "page":
        page(args[0])
    else:
        sys.exit(f"svgread: unknown verb {verb}")
