#!/usr/bin/env python3
"""Draws the program's fifteen icons as vector pictures and writes them as PNG
images at every size the program and the desktop ask for, and as SVG.

Each picture is drawn on a square of 32 units, the size of an icon on the
screen at a ratio of 1: a unit is a pixel of the 32 x 32 image. The shapes are
polygons (rectangles, circles, strokes along lines and curves) filled in one of
the sixteen colours of the classic VGA palette, one over the other, on a
transparent background. A picture is rendered at any size by sampling each
pixel at its centre, without anti-aliasing, so that every image keeps exactly
those sixteen colours and its edges stay sharp: at 64 pixels a curve or a
slanted edge steps by one pixel of the 64, not by two.

Written (paths from the output directory, default resources/icons):
  <N>/<name>.png          every icon at N = 32, 40, 48, 64, 80, 96, 128, 256
                          (X10 also at 16, 22 and 24, for the window's icon);
                          the build embeds them in the program
                          (resources/icon_images.cmake)
  svg/<name>.svg          every icon as a vector picture
  app/<N>x<N>/apps/x10.png, app/scalable/apps/x10.svg
                          the application's icon laid out as the hicolor icon
                          theme is, N = 16, 22, 24, 32, 48, 64, 128, 256

Only the standard library is used. The files are kept in the repository; run
this script again after changing a picture:

  scripts/draw_icons.py [output directory]
"""

import math
import os
import struct
import sys
import zlib

UNITS = 32

PROGRAM_SIZES = (32, 40, 48, 64, 80, 96, 128, 256)
WINDOW_ICON_SIZES = (16, 22, 24)  # the title bar's and the task bar's, for X10
APP_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# Colour codes used while drawing, with their RGB values.
PALETTE = {
    "k": (0x00, 0x00, 0x00),  # black
    "r": (0x80, 0x00, 0x00),  # dark red
    "n": (0x00, 0x80, 0x00),  # dark green
    "o": (0x80, 0x80, 0x00),  # dark yellow
    "b": (0x00, 0x00, 0x80),  # dark blue
    "m": (0x80, 0x00, 0x80),  # dark magenta
    "t": (0x00, 0x80, 0x80),  # dark cyan
    "g": (0xC0, 0xC0, 0xC0),  # light grey
    "G": (0x80, 0x80, 0x80),  # dark grey
    "R": (0xFF, 0x00, 0x00),  # red
    "N": (0x00, 0xFF, 0x00),  # green
    "Y": (0xFF, 0xFF, 0x00),  # yellow
    "B": (0x00, 0x00, 0xFF),  # blue
    "M": (0xFF, 0x00, 0xFF),  # magenta
    "C": (0x00, 0xFF, 0xFF),  # cyan
    "w": (0xFF, 0xFF, 0xFF),  # white
}


# ---------------------------------------------------------------------------
# Shapes: lists of closed polygons in units, filled by the non-zero rule.

def area2(poly):
    return sum(x0 * y1 - x1 * y0
               for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]))


def oriented(poly, positive=True):
    """The polygon turning one way (positive) or the other (a hole)."""
    return poly if (area2(poly) > 0) == positive else poly[::-1]


def rect(left, top, right, bottom):
    """The rectangle between the two corners."""
    return [oriented([(left, top), (right, top), (right, bottom), (left, bottom)])]


def cells(x0, y0, x1, y1):
    """The pixels x0 ... x1, y0 ... y1 of the 32 x 32 picture, both ends included."""
    return rect(x0, y0, x1 + 1, y1 + 1)


def frame(left, top, right, bottom, width=1):
    """A rectangular frame `width` thick inside the rectangle."""
    return [oriented(rect(left, top, right, bottom)[0]),
            oriented(rect(left + width, top + width, right - width, bottom - width)[0], False)]


def ellipse_points(cx, cy, rx, ry, a0=0.0, a1=360.0, steps=None):
    """Points along an ellipse from angle a0 to a1 (degrees, y pointing down)."""
    if steps is None:
        steps = max(8, int(abs(a1 - a0) / 3))
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps)))
            for i in range(steps + 1)]


def stroke(points, width):
    """A line of the given width along the points, its ends squared off half
    the width beyond the first and the last point (as a pixel line covers the
    pixels at both its ends)."""
    polys = []
    h = width / 2
    for i, ((ax, ay), (bx, by)) in enumerate(zip(points, points[1:])):
        length = math.hypot(bx - ax, by - ay)
        if length == 0:
            continue
        ux, uy = (bx - ax) / length, (by - ay) / length
        nx, ny = -uy * h, ux * h
        # the first and the last piece reach beyond the ends; the pieces
        # between overlap a little at the joints so that no gap shows
        before = h if i == 0 else min(h, length / 2)
        after = h if i == len(points) - 2 else min(h, length / 2)
        ax0, ay0 = ax - ux * before, ay - uy * before
        bx0, by0 = bx + ux * after, by + uy * after
        polys.append(oriented([(ax0 + nx, ay0 + ny), (bx0 + nx, by0 + ny),
                               (bx0 - nx, by0 - ny), (ax0 - nx, ay0 - ny)]))
    return polys


def line(x0, y0, x1, y1, width=1):
    """A line from the centre of pixel (x0, y0) to the centre of pixel (x1, y1)."""
    return stroke([(x0 + 0.5, y0 + 0.5), (x1 + 0.5, y1 + 0.5)], width)


def curve(points, steps=8):
    """A smooth curve through the points (Catmull-Rom), as many short lines."""
    out = [points[0]]
    padded = [points[0]] + list(points) + [points[-1]]
    for i in range(1, len(padded) - 2):
        p0, p1, p2, p3 = padded[i - 1], padded[i], padded[i + 1], padded[i + 2]
        for s in range(1, steps + 1):
            t = s / steps
            out.append(tuple(
                0.5 * (2 * p1[k] + (-p0[k] + p2[k]) * t
                       + (2 * p0[k] - 5 * p1[k] + 4 * p2[k] - p3[k]) * t * t
                       + (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) * t * t * t)
                for k in range(2)))
    return out


def outlined(shape_of, edge, fill, width=1):
    """The shape outlined: shape_of(inset) gives the shape shrunk by `inset`
    units all round; the outline `width` thick is drawn in `edge` and the
    inside in `fill` (None leaves it transparent)."""
    outer = [oriented(p) for p in shape_of(0)]
    inner = shape_of(width)
    if fill is None:
        return [(edge, outer + [oriented(p, False) for p in inner])]
    return [(edge, outer), (fill, [oriented(p) for p in inner])]


class Picture:
    """Filled shapes in the order they are drawn."""

    def __init__(self):
        self.items = []

    def fill(self, code, shape):
        """Fills a shape: outlines turning the positive way, holes the other."""
        self.items.append((code, shape))

    def add(self, items):
        self.items.extend(items)

    def plus(self, other):
        p = Picture()
        p.items = self.items + other.items
        return p


# ---------------------------------------------------------------------------
# Rendering

def render(picture, size):
    """The picture as rows of colour codes (None: transparent), each pixel the
    colour of the last shape that covers its centre. An edge that passes
    exactly through centres (a unit line at 48 pixels is a pixel and a half
    wide) is taken as if the centres lay a hair nearer the middle of the
    picture, so that the two halves of a symmetric picture round alike."""
    s = size / UNITS
    px = [[None] * size for _ in range(size)]

    def sample(i):
        c = i + 0.5
        return c + (1e-6 if c < size / 2 else -1e-6)

    def covered(lo, hi):  # the pixels whose samples lie in [lo, hi)
        first = max(0, math.ceil(lo - 0.5) - 1)
        last = min(size, math.ceil(hi - 0.5) + 1)
        return [i for i in range(first, last) if lo <= sample(i) < hi]

    for code, polys in picture.items:
        edges = []
        for poly in polys:
            for (x0, y0), (x1, y1) in zip(poly, poly[1:] + poly[:1]):
                if y0 != y1:
                    edges.append((x0 * s, y0 * s, x1 * s, y1 * s))
        if not edges:
            continue
        top = min(min(e[1], e[3]) for e in edges)
        bottom = max(max(e[1], e[3]) for e in edges)
        for j in covered(top, bottom + 1):
            yc = sample(j)
            crossings = []
            for x0, y0, x1, y1 in edges:
                if y0 <= yc < y1 or y1 <= yc < y0:
                    x = x0 + (yc - y0) * (x1 - x0) / (y1 - y0)
                    crossings.append((x, 1 if y1 > y0 else -1))
            crossings.sort()
            winding = 0
            for k, (x, d) in enumerate(crossings):
                if winding != 0:
                    for i in covered(crossings[k - 1][0], x):
                        px[j][i] = code
                winding += d
    return px


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def to_png(px):
    """An indexed PNG: index 0 transparent, then the colours used."""
    size = len(px)
    codes = sorted({c for row in px for c in row if c is not None})
    index = {c: i + 1 for i, c in enumerate(codes)}
    palette = b"\0\0\0" + b"".join(bytes(PALETTE[c]) for c in codes)
    alpha = b"\0" + b"\xff" * len(codes)
    raw = b"".join(b"\0" + bytes(index.get(c, 0) for c in row) for row in px)
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0))
            + png_chunk(b"PLTE", palette)
            + png_chunk(b"tRNS", alpha)
            + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))


def number(v):
    text = "%.3f" % v
    return text.rstrip("0").rstrip(".") if "." in text else text


def to_svg(picture):
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
             'viewBox="0 0 %d %d">' % (UNITS, UNITS, UNITS, UNITS)]
    for code, polys in picture.items:
        d = " ".join("M" + " L".join("%s %s" % (number(x), number(y)) for x, y in poly) + " Z"
                     for poly in polys)
        lines.append('  <path fill="#%02X%02X%02X" stroke="none" d="%s"/>' % (PALETTE[code] + (d,)))
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Switch-state badges: a bold plus (on) or minus (off) in the lower left
# corner, black on a white halo so that it reads over any picture.

def badge(on):
    p = Picture()
    bars = [(3, 23, 11, 25)] + ([(6, 20, 8, 28)] if on else [])
    for x0, y0, x1, y1 in bars:
        p.fill("w", cells(x0 - 1, y0 - 1, x1 + 1, y1 + 1))
    for x0, y0, x1, y1 in bars:
        p.fill("k", cells(x0, y0, x1, y1))
    return p


# ---------------------------------------------------------------------------
# X10: the program's own icon, a small window showing a grid of units.

def draw_x10(size=UNITS):
    """The window; below 32 pixels its parts are put on whole pixels of the
    image, each at least a pixel wide, so that the frame and the title bar
    stay lines and the cells stay apart."""
    p = Picture()
    if size >= UNITS:
        at = float
    else:
        s = size / UNITS

        def at(v):
            return math.floor(v * s + 0.5) / s

    def part(code, x0, y0, x1, y1):
        left, top = at(x0), at(y0)
        right = max(at(x1 + 1), left + UNITS / size)
        bottom = max(at(y1 + 1), top + UNITS / size)
        p.fill(code, rect(left, top, right, bottom))

    part("G", 2, 29, 31, 29)              # window shadow
    part("G", 31, 4, 31, 29)
    part("g", 1, 3, 30, 28)               # client area
    part("b", 2, 4, 29, 8)                # title bar
    part("g", 3, 5, 6, 7)                 # system menu box
    part("w", 4, 6, 5, 6)
    part("g", 24, 5, 25, 7)               # minimise and maximise boxes
    part("g", 27, 5, 28, 7)
    part("k", 2, 9, 29, 9)                # line under the title bar
    for row in range(2):
        for col in range(4):
            x = 5 + col * 6
            y = 12 + row * 8
            if size >= 24:
                part("G", x + 1, y + 6, x + 4, y + 6)   # drop shadow
                part("G", x + 4, y + 1, x + 4, y + 6)
            part("w", x, y, x + 3, y + 5)
    for x0, y0, x1, y1 in ((1, 3, 30, 3), (1, 28, 30, 28), (1, 3, 1, 28), (30, 3, 30, 28)):
        part("k", x0, y0, x1, y1)         # window frame
    return p


# ---------------------------------------------------------------------------
# LAMPON / LAMPOFF: a light bulb, lit (yellow glass, glowing filament, rays)
# or unlit (outline only).

BULB_X, BULB_Y, BULB_R = 16.0, 12.0, 7.6


def neck_half(y):
    """Half the width of the bulb's neck, which narrows down to the base."""
    return 5.5 - (y - 16.5) * 0.35


def bulb_glass(inset):
    """The glass, shrunk by `inset`: the globe and the neck below it."""
    r = BULB_R - inset
    bottom = 23.0

    def outside(y):  # the neck's edge is outside the globe at height y
        return neck_half(y) - inset > math.sqrt(max(0.0, r * r - (y - BULB_Y) ** 2))

    lo, hi = BULB_Y, BULB_Y + r
    for _ in range(60):
        mid = (lo + hi) / 2
        lo, hi = (lo, mid) if outside(mid) else (mid, hi)
    y = hi
    half = neck_half(y) - inset
    a = math.degrees(math.atan2(y - BULB_Y, half))
    arc = ellipse_points(BULB_X, BULB_Y, r, r, 180 - a, 360 + a, 120)
    return [arc + [(BULB_X + half, y), (BULB_X + neck_half(bottom) - inset, bottom),
                   (BULB_X - neck_half(bottom) + inset, bottom), (BULB_X - half, y)]]


def draw_bulb(lit):
    p = Picture()
    if lit:
        # rays around the upper half of the globe
        for deg in (-90, -55, -20, 15, 195, 160, 235):
            a = math.radians(deg)
            cx, cy = BULB_X, BULB_Y
            p.fill("R", stroke([(cx + 9.6 * math.cos(a), cy + 9.6 * math.sin(a)),
                                (cx + 13.4 * math.cos(a), cy + 13.4 * math.sin(a))], 1))
    p.add(outlined(bulb_glass, "k", "Y" if lit else None))
    if lit:
        # highlight on the glass, upper left
        p.fill("w", stroke(ellipse_points(BULB_X, BULB_Y, 5.9, 5.9, 201, 237, 12), 1.1))
        # the filament: two posts and a glowing coil between them
        p.fill("G", line(14, 21, 14, 15))
        p.fill("G", line(17, 21, 17, 15))
        p.fill("r", stroke([(12.5 + i, 13.5 + (i % 2)) for i in range(8)], 1))
    # screw base: stripes of grey, black outline, contact at the bottom
    for y in range(23, 29):
        p.fill("g" if y % 2 == 1 else "G", cells(12, y, 19, y))
    p.fill("k", frame(11, 22, 21, 30))
    p.fill("k", stroke([(14.5, 30.5), (17.5, 30.5)], 1))
    return p


# ---------------------------------------------------------------------------
# APPLON / APPLOFF: a black two-pin mains plug.

def draw_plug():
    p = Picture()
    x0 = 12  # left edge of the body; the picture leaves the lower left corner free
    # pins: light grey with a dark edge
    for x in (x0 + 3, x0 + 9):
        p.fill("g", cells(x, 2, x + 1, 9))
        p.fill("G", cells(x + 2, 3, x + 2, 9))
        p.fill("G", cells(x, 2, x + 1, 2))
    # body: a black block with rounded lower corners and a grey highlight
    body = ([(x0, 10.0), (x0 + 15, 10.0)]
            + ellipse_points(x0 + 11.5, 18.0, 3.5, 4.0, 0, 90, 16)
            + ellipse_points(x0 + 3.5, 18.0, 3.5, 4.0, 90, 180, 16))
    p.fill("k", [oriented(body)])
    p.fill("G", cells(x0 + 1, 11, x0 + 12, 11))
    p.fill("G", cells(x0 + 1, 11, x0 + 1, 16))
    # grip ridges
    for y in (14, 16):
        p.fill("G", cells(x0 + 4, y, x0 + 10, y))
    # cable leaving the body downwards and curving away to the right
    p.fill("k", stroke(curve([(x0 + 7.5, 21.0), (x0 + 7.6, 25.0), (x0 + 9.6, 28.2),
                              (x0 + 13.5, 30.2), (x0 + 17.0, 31.0), (33.0, 31.0)]), 2.6))
    return p


# ---------------------------------------------------------------------------
# MISC / MISCON / MISCOFF: the word "Misc" stepping down from the upper left
# corner to the lower right one, in a square frame.

def draw_misc():
    p = Picture()
    p.fill("k", frame(0, 0, 32, 32))
    p.fill("b", frame(1, 1, 31, 31))
    # M: two stems and a V between them
    p.fill("b", cells(4, 4, 5, 10))
    p.fill("b", cells(9, 4, 10, 10))
    p.fill("b", stroke([(5.2, 4.6), (7.5, 7.4), (9.8, 4.6)], 1.5))
    # i: a dot over a stem
    p.fill("b", cells(13, 9, 14, 9))
    p.fill("b", cells(13, 11, 14, 15))
    # s
    p.fill("b", stroke(curve([(22.0, 15.5), (19.0, 15.5), (17.8, 16.3), (19.0, 17.5),
                              (20.2, 17.5), (21.3, 18.6), (20.0, 19.5), (17.0, 19.5)], 6), 1.1))
    # c
    p.fill("b", stroke(curve([(29.0, 21.5), (26.2, 21.6), (24.9, 23.5), (26.2, 25.4),
                              (29.0, 25.5)], 6), 1.5))
    return p


# ---------------------------------------------------------------------------
# UNKNOWN / UNKON / UNKOFF: a question mark.

def draw_question(colour):
    p = Picture()
    hook = ([(11.5, 7.5)] + ellipse_points(16.0, 7.5, 4.5, 2.5, 180, 360, 24)
            + curve([(20.5, 7.5), (20.3, 9.6), (18.5, 11.3), (16.5, 13.2)], 6)
            + [(16.5, 15.5)])
    p.fill("k", stroke(hook, 5))
    p.fill(colour, stroke(hook, 3))
    p.fill("k", rect(14, 18, 19, 23))
    p.fill(colour, rect(15, 19, 18, 22))
    return p


# ---------------------------------------------------------------------------

def icons():
    bulb_on, bulb_off = draw_bulb(True), draw_bulb(False)
    plug, misc = draw_plug(), draw_misc()
    unk_yellow = draw_question("Y")
    return [
        ("x10", draw_x10),
        ("lampon", bulb_on),
        ("lampoff", bulb_off),
        ("applon", plug.plus(badge(True))),
        ("apploff", plug.plus(badge(False))),
        ("misc", misc),
        ("miscon", misc.plus(badge(True))),
        ("miscoff", misc.plus(badge(False))),
        ("unknown", draw_question("B")),
        ("unkon", unk_yellow.plus(badge(True))),
        ("unkoff", unk_yellow.plus(badge(False))),
        ("custom1on", Picture()),
        ("custom1off", Picture()),
        ("custom2on", Picture()),
        ("custom2off", Picture()),
    ]


def picture_at(picture, size):
    return picture(size) if callable(picture) else picture


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "icons")
    for name, picture in icons():
        sizes = PROGRAM_SIZES + (WINDOW_ICON_SIZES if name == "x10" else ())
        for size in sorted(sizes):
            png = to_png(render(picture_at(picture, size), size))
            write(os.path.join(out, str(size), name + ".png"), png)
        write(os.path.join(out, "svg", name + ".svg"),
              to_svg(picture_at(picture, UNITS)).encode())
    for size in APP_SIZES:
        png = to_png(render(draw_x10(size), size))
        write(os.path.join(out, "app", "%dx%d" % (size, size), "apps", "x10.png"), png)
    write(os.path.join(out, "app", "scalable", "apps", "x10.svg"), to_svg(draw_x10()).encode())


if __name__ == "__main__":
    main()
