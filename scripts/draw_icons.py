#!/usr/bin/env python3
"""Draws the program's fifteen 32 x 32 icons and writes them as XPM files.

Each file is valid C (a `static const char* const NAME_xpm[]` array) so that
resources/resources.cpp can include it directly. The pictures use the sixteen
colours of the classic VGA palette and a transparent background; the grid of
the main window shows them on the window colour.

Usage: scripts/draw_icons.py [output directory]   (default: resources/icons)
"""

import math
import os
import sys

SIZE = 32

# Pixel codes used while drawing, with their XPM colours. '.' is transparent.
PALETTE = {
    ".": "None",
    "k": "#000000",  # black
    "r": "#800000",  # dark red
    "n": "#008000",  # dark green
    "o": "#808000",  # dark yellow
    "b": "#000080",  # dark blue
    "m": "#800080",  # dark magenta
    "t": "#008080",  # dark cyan
    "g": "#C0C0C0",  # light grey
    "G": "#808080",  # dark grey
    "R": "#FF0000",  # red
    "N": "#00FF00",  # green
    "Y": "#FFFF00",  # yellow
    "B": "#0000FF",  # blue
    "M": "#FF00FF",  # magenta
    "C": "#00FFFF",  # cyan
    "w": "#FFFFFF",  # white
}


class Canvas:
    def __init__(self):
        self.px = [["." for _ in range(SIZE)] for _ in range(SIZE)]

    def copy(self):
        c = Canvas()
        c.px = [row[:] for row in self.px]
        return c

    def set(self, x, y, code):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = code

    def get(self, x, y):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            return self.px[y][x]
        return "."

    def fill_rect(self, x0, y0, x1, y1, code):
        """Fills the rectangle with corners (x0, y0) and (x1, y1), both included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, code)

    def frame_rect(self, x0, y0, x1, y1, code):
        for x in range(x0, x1 + 1):
            self.set(x, y0, code)
            self.set(x, y1, code)
        for y in range(y0, y1 + 1):
            self.set(x0, y, code)
            self.set(x1, y, code)

    def line(self, x0, y0, x1, y1, code):
        """Bresenham line, both ends included."""
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx = 1 if x0 < x1 else -1
        sy = 1 if y0 < y1 else -1
        err = dx + dy
        while True:
            self.set(x0, y0, code)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def sprite(self, x0, y0, rows, recolour=None):
        """Copies a small picture given as strings; '.' leaves the pixel alone."""
        for dy, row in enumerate(rows):
            for dx, code in enumerate(row):
                if code != ".":
                    if recolour:
                        code = recolour.get(code, code)
                    self.set(x0 + dx, y0 + dy, code)

    def colours(self):
        return sorted({code for row in self.px for code in row if code != "."})


def shape_outline(canvas, inside, fill, edge):
    """Fills the pixels for which inside(x, y) holds with `fill` and draws those
    that touch an outside pixel (4-neighbourhood) with `edge`. fill None keeps
    the interior as it is."""
    for y in range(SIZE):
        for x in range(SIZE):
            if not inside(x, y):
                continue
            border = any(not inside(x + dx, y + dy)
                         for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            if border:
                canvas.set(x, y, edge)
            elif fill is not None:
                canvas.set(x, y, fill)


# ---------------------------------------------------------------------------
# Switch-state badges: a bold plus (on) or minus (off) in the lower left
# corner, black on a white halo so that it reads over any picture.

PLUS = [
    "...kkk...",
    "...kkk...",
    "...kkk...",
    "kkkkkkkkk",
    "kkkkkkkkk",
    "kkkkkkkkk",
    "...kkk...",
    "...kkk...",
    "...kkk...",
]
MINUS = [
    ".........",
    ".........",
    ".........",
    "kkkkkkkkk",
    "kkkkkkkkk",
    "kkkkkkkkk",
    ".........",
    ".........",
    ".........",
]
BADGE_X, BADGE_Y = 3, 20


def badge(canvas, rows):
    ink = {(BADGE_X + x, BADGE_Y + y)
           for y, row in enumerate(rows) for x, c in enumerate(row) if c != "."}
    for (x, y) in ink:
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                if (x + dx, y + dy) not in ink:
                    canvas.set(x + dx, y + dy, "w")
    for (x, y) in ink:
        canvas.set(x, y, "k")


# ---------------------------------------------------------------------------
# X10: the program's own icon, a small window showing a grid of units.

def draw_x10():
    c = Canvas()
    c.fill_rect(1, 3, 30, 28, "g")           # client area
    c.fill_rect(2, 4, 29, 8, "b")            # title bar
    c.fill_rect(3, 5, 6, 7, "g")             # system menu box
    c.fill_rect(4, 6, 5, 6, "w")
    c.fill_rect(24, 5, 25, 7, "g")           # minimise and maximise boxes
    c.fill_rect(27, 5, 28, 7, "g")
    c.line(2, 9, 29, 9, "k")                 # line under the title bar
    for row in range(2):
        for col in range(4):
            x = 5 + col * 6
            y = 12 + row * 8
            c.fill_rect(x, y, x + 3, y + 5, "w")
            c.line(x + 1, y + 6, x + 4, y + 6, "G")   # drop shadow
            c.line(x + 4, y + 1, x + 4, y + 6, "G")
    c.frame_rect(1, 3, 30, 28, "k")          # window frame
    c.line(2, 29, 31, 29, "G")               # window shadow
    c.line(31, 4, 31, 29, "G")
    return c


# ---------------------------------------------------------------------------
# LAMPON / LAMPOFF: a light bulb, lit (yellow glass, glowing filament, rays)
# or unlit (outline only).

def bulb_glass(x, y):
    cx, cy, r = 15.5, 11.5, 7.6
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return True
    # the neck narrows from the globe down to the screw base
    if 16 <= y <= 22:
        half = 5.5 - (y - 16) * 0.35
        return abs(x - cx) <= half
    return False


def draw_bulb(lit):
    c = Canvas()
    if lit:
        # rays around the upper half of the globe
        cx, cy = 15.5, 11.5
        for deg in (-90, -55, -20, 15, 195, 160, 235):
            a = math.radians(deg)
            x0, y0 = cx + 9.6 * math.cos(a), cy + 9.6 * math.sin(a)
            x1, y1 = cx + 13.4 * math.cos(a), cy + 13.4 * math.sin(a)
            c.line(round(x0), round(y0), round(x1), round(y1), "R")
    shape_outline(c, bulb_glass, "Y" if lit else None, "k")
    if lit:
        c.sprite(11, 6, ["ww.", "w..", "w.."])  # highlight on the glass
        # the filament: two posts and a glowing coil between them
        c.line(14, 21, 14, 15, "G")
        c.line(17, 21, 17, 15, "G")
        c.sprite(12, 13, ["r.r.r.r.", ".r.r.r.r"])
    # screw base: stripes of grey, black outline, contact at the bottom
    for y in range(23, 29):
        c.line(12, y, 19, y, "g" if y % 2 == 1 else "G")
    c.frame_rect(11, 22, 20, 29, "k")
    c.fill_rect(14, 30, 17, 30, "k")
    return c


# ---------------------------------------------------------------------------
# APPLON / APPLOFF: a black two-pin mains plug.

def draw_plug():
    c = Canvas()
    x0 = 12  # left edge of the body; the picture leaves the lower left corner free
    # pins: light grey with a dark edge
    for x in (x0 + 3, x0 + 9):
        c.fill_rect(x, 2, x + 1, 9, "g")
        c.line(x + 2, 3, x + 2, 9, "G")
        c.set(x, 2, "G")
        c.set(x + 1, 2, "G")
    # body: a black block with rounded lower corners and a grey highlight
    c.fill_rect(x0, 10, x0 + 14, 18, "k")
    c.fill_rect(x0 + 1, 19, x0 + 13, 19, "k")
    c.fill_rect(x0 + 3, 20, x0 + 11, 21, "k")
    c.line(x0 + 1, 11, x0 + 12, 11, "G")
    c.line(x0 + 1, 11, x0 + 1, 16, "G")
    # grip ridges
    for y in (14, 16):
        c.line(x0 + 4, y, x0 + 10, y, "G")
    # cable leaving the body downwards and curving away to the right
    c.fill_rect(x0 + 6, 22, x0 + 8, 25, "k")
    c.fill_rect(x0 + 7, 26, x0 + 10, 27, "k")
    c.fill_rect(x0 + 9, 28, x0 + 14, 29, "k")
    c.fill_rect(x0 + 13, 30, 31, 31, "k")
    return c


# ---------------------------------------------------------------------------
# MISC / MISCON / MISCOFF: the word "Misc" stepping down from the upper left
# corner to the lower right one, in a square frame.

LETTER_M = [
    "kk...kk",
    "kkk.kkk",
    "kkkkkkk",
    "kk.k.kk",
    "kk...kk",
    "kk...kk",
    "kk...kk",
]
LETTER_I = [
    "kk",
    "..",
    "kk",
    "kk",
    "kk",
    "kk",
    "kk",
]
LETTER_S = [
    ".kkkk",
    "kk...",
    ".kkk.",
    "...kk",
    "kkkk.",
]
LETTER_C = [
    ".kkkk",
    "kk...",
    "kk...",
    "kk...",
    ".kkkk",
]


def draw_misc():
    c = Canvas()
    c.frame_rect(0, 0, 31, 31, "k")
    c.frame_rect(1, 1, 30, 30, "b")
    blue = {"k": "b"}
    c.sprite(4, 4, LETTER_M, blue)
    c.sprite(13, 9, LETTER_I, blue)
    c.sprite(17, 15, LETTER_S, blue)
    c.sprite(24, 21, LETTER_C, blue)
    return c


# ---------------------------------------------------------------------------
# UNKNOWN / UNKON / UNKOFF: a question mark.

QUESTION = [
    "...kkkkkkkk...",
    "..kYYYYYYYYk..",
    ".kYYYYYYYYYYk.",
    "kYYYYkkkkYYYYk",
    "kYYYk....kYYYk",
    "kkkkk....kYYYk",
    "........kYYYYk",
    ".......kYYYYk.",
    "......kYYYYk..",
    ".....kYYYYk...",
    ".....kYYYk....",
    ".....kYYYk....",
    ".....kYYYk....",
    ".....kkkkk....",
    "..............",
    ".....kkkkk....",
    ".....kYYYk....",
    ".....kYYYk....",
    ".....kYYYk....",
    ".....kkkkk....",
]


def draw_question(colour):
    c = Canvas()
    c.sprite(9, 3, QUESTION, {"Y": colour})
    return c


def with_badge(picture, rows):
    c = picture.copy()
    badge(c, rows)
    return c


# ---------------------------------------------------------------------------

def to_xpm(canvas, name):
    codes = canvas.colours()
    lines = ["/* XPM */",
             "static const char* const %s_xpm[] = {" % name,
             '    "%d %d %d 1",' % (SIZE, SIZE, len(codes) + 1),
             '    "  c None",']
    # one character per pixel; the transparent pixels are blanks
    for code in codes:
        lines.append('    "%s c %s",' % (code, PALETTE[code]))
    for y, row in enumerate(canvas.px):
        text = "".join(" " if p == "." else p for p in row)
        lines.append('    "%s"%s' % (text, "," if y < SIZE - 1 else ""))
    lines.append("};")
    return "\n".join(lines) + "\n"


def icons():
    bulb_on, bulb_off = draw_bulb(True), draw_bulb(False)
    plug, misc = draw_plug(), draw_misc()
    unk_yellow = draw_question("Y")
    return [
        ("x10", draw_x10()),
        ("lampon", bulb_on),
        ("lampoff", bulb_off),
        ("applon", with_badge(plug, PLUS)),
        ("apploff", with_badge(plug, MINUS)),
        ("misc", misc),
        ("miscon", with_badge(misc, PLUS)),
        ("miscoff", with_badge(misc, MINUS)),
        ("unknown", draw_question("B")),
        ("unkon", with_badge(unk_yellow, PLUS)),
        ("unkoff", with_badge(unk_yellow, MINUS)),
        ("custom1on", Canvas()),
        ("custom1off", Canvas()),
        ("custom2on", Canvas()),
        ("custom2off", Canvas()),
    ]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "icons")
    os.makedirs(out, exist_ok=True)
    for name, canvas in icons():
        with open(os.path.join(out, name + ".xpm"), "w") as f:
            f.write(to_xpm(canvas, name))


if __name__ == "__main__":
    main()
