#!/usr/bin/env python3
"""Draws the artwork of fennwick.exe and writes it as Windows .bmp and .ico files.

Everything is drawn here from plain pixel code with a small built-in pixel font, so the files can
be made again on any machine with Python 3 and nothing else:

  icon 128    the window icon: a computer beside a telephone handset (16, 32 and 48 pixels)
  icon 140    the arrow shown on the "UPDATE" button (16 and 32 pixels)
  bitmap 227  the logo beside the instructions, 115 x 115 pixels
  bitmaps 212-216  the state banners, 92 x 24 pixels, 16 colours

Usage: generate_artwork.py OUTPUT_FOLDER      writes the files
       generate_artwork.py --check FOLDER     exits 1 when a file there differs from a fresh drawing
"""

import math
import os
import struct
import sys

# ---------------------------------------------------------------------------------------------
# Colours. The 16-colour banners use the classic VGA palette; silver, grey and white are the
# shades that LoadImage(LR_LOADMAP3DCOLORS) replaces with the current 3-D colours, so the banner
# frames follow the desktop scheme while the coloured panels stay as drawn.
# ---------------------------------------------------------------------------------------------
BLACK = (0, 0, 0)
MAROON = (128, 0, 0)
GREEN = (0, 128, 0)
OLIVE = (128, 128, 0)
NAVY = (0, 0, 128)
PURPLE = (128, 0, 128)
TEAL = (0, 128, 128)
SILVER = (192, 192, 192)
GREY = (128, 128, 128)
RED = (255, 0, 0)
LIME = (0, 255, 0)
YELLOW = (255, 255, 0)
BLUE = (0, 0, 255)
FUCHSIA = (255, 0, 255)
CYAN = (0, 255, 255)
WHITE = (255, 255, 255)
VGA16 = [BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER,
         GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, CYAN, WHITE]

# ---------------------------------------------------------------------------------------------
# A 5 x 7 pixel font: each glyph is seven rows of five characters, '#' for ink; a letter with a
# descender has two more rows below the baseline.
# ---------------------------------------------------------------------------------------------
_FONT_ROWS = {
    ' ': ".....|.....|.....|.....|.....|.....|.....",
    '!': "..#..|..#..|..#..|..#..|..#..|.....|..#..",
    '.': ".....|.....|.....|.....|.....|.....|..#..",
    '-': ".....|.....|.....|#####|.....|.....|.....",
    '0': ".###.|#...#|#..##|#.#.#|##..#|#...#|.###.",
    '1': "..#..|.##..|..#..|..#..|..#..|..#..|.###.",
    '4': "...#.|..##.|.#.#.|#..#.|#####|...#.|...#.",
    '7': "#####|....#|...#.|..#..|.#...|.#...|.#...",
    'A': ".###.|#...#|#...#|#####|#...#|#...#|#...#",
    'B': "####.|#...#|#...#|####.|#...#|#...#|####.",
    'F': "#####|#....|#....|####.|#....|#....|#....",
    'I': ".###.|..#..|..#..|..#..|..#..|..#..|.###.",
    'L': "#....|#....|#....|#....|#....|#....|#####",
    'P': "####.|#...#|#...#|####.|#....|#....|#....",
    'R': "####.|#...#|#...#|####.|#.#..|#..#.|#...#",
    'S': ".####|#....|#....|.###.|....#|....#|####.",
    'X': "#...#|#...#|.#.#.|..#..|.#.#.|#...#|#...#",
    'a': ".....|.....|.###.|....#|.####|#...#|.####",
    'c': ".....|.....|.###.|#....|#....|#...#|.###.",
    'd': "....#|....#|.##.#|#..##|#...#|#...#|.####",
    'e': ".....|.....|.###.|#...#|#####|#....|.###.",
    'g': ".....|.....|.####|#...#|#...#|#...#|.####|....#|.###.",
    'h': "#....|#....|#.##.|##..#|#...#|#...#|#...#",
    'i': "..#..|.....|.##..|..#..|..#..|..#..|.###.",
    'k': "#....|#....|#..#.|#.#..|##...|#.#..|#..#.",
    'n': ".....|.....|#.##.|##..#|#...#|#...#|#...#",
    'r': ".....|.....|#.##.|##..#|#....|#....|#....",
    'u': ".....|.....|#...#|#...#|#...#|#..##|.##.#",
    'w': ".....|.....|#...#|#...#|#.#.#|#.#.#|.#.#.",
    'y': ".....|.....|#...#|#...#|.####|....#|.###.",
}
FONT = {ch: [row for row in rows.split('|')] for ch, rows in _FONT_ROWS.items()}
GLYPH_W, GLYPH_H = 5, 7


class Canvas:
    """RGBA pixels, row 0 at the top. Colours are (r, g, b) or (r, g, b, a)."""

    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.w, self.h = width, height
        fill = _rgba(fill)
        self.px = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = _blend(self.px[y][x], _rgba(colour))

    def rect(self, x0, y0, x1, y1, colour):
        """Fills x0 <= x < x1, y0 <= y < y1."""
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0 + 1, colour)
        self.rect(x0, y1 - 1, x1, y1, colour)
        self.rect(x0, y0, x0 + 1, y1, colour)
        self.rect(x1 - 1, y0, x1, y1, colour)

    def text_width(self, text, advance):
        return len(text) * advance - (advance - GLYPH_W)

    def text(self, x, y, text, colour, scale_y=1, bold=False, advance=6):
        """Draws text with the pixel font; each glyph row is repeated scale_y times and, when
        bold, every ink pixel is doubled to the right."""
        for i, ch in enumerate(text):
            glyph = FONT[ch]
            gx = x + i * advance
            for row, bits in enumerate(glyph):
                for col, bit in enumerate(bits):
                    if bit != '#':
                        continue
                    for dy in range(scale_y):
                        self.put(gx + col, y + row * scale_y + dy, colour)
                        if bold:
                            self.put(gx + col + 1, y + row * scale_y + dy, colour)


def _rgba(c):
    return tuple(c) if len(c) == 4 else (c[0], c[1], c[2], 255)


def _blend(dst, src):
    a = src[3] / 255.0
    if a >= 1.0:
        return src
    if a <= 0.0:
        return dst
    out_a = a + dst[3] / 255.0 * (1 - a)
    if out_a <= 0:
        return (0, 0, 0, 0)
    rgb = [round((src[i] * a + dst[i] * dst[3] / 255.0 * (1 - a)) / out_a) for i in range(3)]
    return (rgb[0], rgb[1], rgb[2], round(out_a * 255))


# ---------------------------------------------------------------------------------------------
# Shape drawing with coverage sampling, for the icons and the logo. Shapes are given in a unit
# square (0..1) and drawn scaled to the canvas, so each icon size is drawn from one description.
# ---------------------------------------------------------------------------------------------
SAMPLES = 4  # 4 x 4 samples per pixel


def _coverage(canvas, inside, colour, bbox=None):
    x0, y0, x1, y1 = bbox if bbox else (0, 0, canvas.w, canvas.h)
    x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
    x1, y1 = min(canvas.w, int(math.ceil(x1))), min(canvas.h, int(math.ceil(y1)))
    r, g, b, a = _rgba(colour)
    for py in range(y0, y1):
        for px in range(x0, x1):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    if inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                        hits += 1
            if hits:
                canvas.put(px, py, (r, g, b, round(a * hits / (SAMPLES * SAMPLES))))


def shape_polygon(canvas, points, colour):
    s = canvas.w
    pts = [(x * s, y * s) for x, y in points]

    def inside(x, y):
        result = False
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    _coverage(canvas, inside, colour, (min(xs), min(ys), max(xs) + 1, max(ys) + 1))


def shape_rect(canvas, x0, y0, x1, y1, colour, radius=0.0):
    s = canvas.w
    X0, Y0, X1, Y1, R = x0 * s, y0 * s, x1 * s, y1 * s, radius * s

    def inside(x, y):
        if not (X0 <= x <= X1 and Y0 <= y <= Y1):
            return False
        cx = min(max(x, X0 + R), X1 - R)
        cy = min(max(y, Y0 + R), Y1 - R)
        return (x - cx) ** 2 + (y - cy) ** 2 <= R * R + 1e-9

    _coverage(canvas, inside, colour, (X0, Y0, X1 + 1, Y1 + 1))


def shape_ellipse(canvas, cx, cy, rx, ry, colour):
    s = canvas.w
    CX, CY, RX, RY = cx * s, cy * s, rx * s, ry * s

    def inside(x, y):
        return ((x - CX) / RX) ** 2 + ((y - CY) / RY) ** 2 <= 1.0

    _coverage(canvas, inside, colour, (CX - RX, CY - RY, CX + RX + 1, CY + RY + 1))


def shape_ring(canvas, cx, cy, r_in, r_out, a0, a1, colour):
    """A ring segment between angles a0 and a1 (degrees, 0 = right, counter-clockwise)."""
    s = canvas.w
    CX, CY, RI, RO = cx * s, cy * s, r_in * s, r_out * s

    def inside(x, y):
        d = math.hypot(x - CX, y - CY)
        if not (RI <= d <= RO):
            return False
        ang = math.degrees(math.atan2(CY - y, x - CX)) % 360
        return a0 <= ang <= a1 if a0 <= a1 else (ang >= a0 or ang <= a1)

    _coverage(canvas, inside, colour, (CX - RO, CY - RO, CX + RO + 1, CY + RO + 1))


def shape_thick_line(canvas, points, width, colour):
    """A polyline of the given width with round joins."""
    s = canvas.w
    pts = [(x * s, y * s) for x, y in points]
    half = width * s / 2

    def inside(x, y):
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy
            t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            if math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= half:
                return True
        return False

    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    _coverage(canvas, inside, colour, (min(xs) - half, min(ys) - half, max(xs) + half + 1, max(ys) + half + 1))


# ---------------------------------------------------------------------------------------------
# The pictures.
# ---------------------------------------------------------------------------------------------
def draw_computer_and_handset(size):
    c = Canvas(size, size)
    # Monitor: dark case, blue screen with a lighter reflection, stand and foot.
    shape_rect(c, 0.02, 0.10, 0.66, 0.62, (48, 52, 60), radius=0.04)
    shape_rect(c, 0.07, 0.15, 0.61, 0.55, (40, 110, 200))
    shape_polygon(c, [(0.07, 0.15), (0.40, 0.15), (0.07, 0.42)], (120, 180, 240))
    shape_rect(c, 0.27, 0.62, 0.41, 0.74, (90, 94, 102))
    shape_rect(c, 0.14, 0.74, 0.54, 0.82, (60, 64, 72), radius=0.02)
    # Handset: a curved grip with an ear and a mouth piece, standing upright to the right.
    shape_thick_line(c, [(0.82, 0.30), (0.76, 0.45), (0.76, 0.70), (0.82, 0.85)], 0.11, (20, 20, 24))
    shape_rect(c, 0.74, 0.18, 0.98, 0.34, (20, 20, 24), radius=0.06)
    shape_rect(c, 0.74, 0.80, 0.98, 0.96, (20, 20, 24), radius=0.06)
    shape_rect(c, 0.80, 0.22, 0.95, 0.30, (120, 120, 128), radius=0.03)
    shape_rect(c, 0.80, 0.84, 0.95, 0.92, (120, 120, 128), radius=0.03)
    return c


def draw_arrow(size):
    c = Canvas(size, size)
    # A green arrow pointing down into a tray: "load into the modem".
    shape_polygon(c, [(0.36, 0.04), (0.64, 0.04), (0.64, 0.44), (0.86, 0.44), (0.50, 0.80),
                      (0.14, 0.44), (0.36, 0.44)], (0, 96, 0))
    shape_polygon(c, [(0.41, 0.09), (0.59, 0.09), (0.59, 0.49), (0.75, 0.49), (0.50, 0.73),
                      (0.25, 0.49), (0.41, 0.49)], (40, 190, 40))
    shape_rect(c, 0.08, 0.84, 0.92, 0.96, (30, 60, 140), radius=0.03)
    return c


def draw_logo():
    size = 115
    c = Canvas(size, size, (255, 255, 255))
    # A round badge in two blues with three signal arcs above a modem stick, and the model below.
    shape_ellipse(c, 0.5, 0.5, 0.48, 0.48, (10, 60, 140))
    shape_ellipse(c, 0.5, 0.5, 0.44, 0.44, (30, 110, 200))
    for r in (0.14, 0.22, 0.30):
        shape_ring(c, 0.5, 0.50, r, r + 0.04, 45, 135, (255, 255, 255))
    shape_ellipse(c, 0.5, 0.50, 0.05, 0.05, (255, 255, 255))
    # The stick: body with a connector.
    shape_rect(c, 0.28, 0.56, 0.60, 0.66, (245, 245, 245), radius=0.03)
    shape_rect(c, 0.60, 0.58, 0.70, 0.64, (200, 200, 210))
    shape_rect(c, 0.32, 0.595, 0.38, 0.625, (0, 180, 80), radius=0.01)
    label = "BX470"
    w = c.text_width(label, 7)
    c.text((size - w) // 2, 80, label, (255, 255, 255), scale_y=2, bold=True, advance=7)
    return c


BANNERS = [
    # (id, text, text colour, panel colour)
    (212, "Searching...", YELLOW, BLACK),
    (213, "FAIL !", RED, YELLOW),
    (214, "PASS !", BLUE, LIME),
    (215, "Ready !", LIME, BLACK),
    (216, "Running...", CYAN, BLACK),
]
BANNER_W, BANNER_H = 92, 24


def draw_banner(text, ink, panel):
    c = Canvas(BANNER_W, BANNER_H, SILVER)
    # Sunken 3-D frame in the shades that follow the desktop scheme, then the coloured panel.
    c.rect(0, 0, BANNER_W, 1, GREY)
    c.rect(0, 0, 1, BANNER_H, GREY)
    c.rect(0, BANNER_H - 1, BANNER_W, BANNER_H, WHITE)
    c.rect(BANNER_W - 1, 0, BANNER_W, BANNER_H, WHITE)
    c.rect(1, 1, BANNER_W - 1, BANNER_H - 1, BLACK)
    c.rect(2, 2, BANNER_W - 2, BANNER_H - 2, panel)
    advance = 7
    w = c.text_width(text, advance) + 1  # bold adds a column
    x = (BANNER_W - w) // 2
    descends = any(len(FONT[ch]) > GLYPH_H for ch in text)
    y = 3 if descends else (BANNER_H - GLYPH_H * 2) // 2
    c.text(x, y, text, ink, scale_y=2, bold=True, advance=advance)
    return c


# ---------------------------------------------------------------------------------------------
# File writers.
# ---------------------------------------------------------------------------------------------
def _bmp_rows_4bpp(canvas, palette):
    index = {colour: i for i, colour in enumerate(palette)}
    stride = ((canvas.w * 4 + 31) // 32) * 4
    out = bytearray()
    for y in range(canvas.h - 1, -1, -1):  # bottom-up
        row = bytearray(stride)
        for x in range(canvas.w):
            rgb = canvas.px[y][x][:3]
            if rgb not in index:
                raise ValueError(f"colour {rgb} at {x},{y} is not in the 16-colour palette")
            if x % 2 == 0:
                row[x // 2] |= index[rgb] << 4
            else:
                row[x // 2] |= index[rgb]
        out += row
    return bytes(out)


def bmp_4bpp(canvas, palette=VGA16):
    pixels = _bmp_rows_4bpp(canvas, palette)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h, 1, 4, 0, len(pixels), 2835, 2835, 16, 16)
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + colours + pixels


def bmp_24bpp(canvas):
    stride = ((canvas.w * 24 + 31) // 32) * 4
    pixels = bytearray()
    for y in range(canvas.h - 1, -1, -1):
        row = bytearray()
        for x in range(canvas.w):
            r, g, b, a = canvas.px[y][x]
            # Flatten onto white; the logo has no transparency of its own.
            r, g, b = (round(v * a / 255 + 255 * (1 - a / 255)) for v in (r, g, b))
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        pixels += row
    info = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + bytes(pixels)


def ico(canvases):
    """An icon file with one 32-bit image (with its AND mask) per canvas."""
    images = []
    for c in canvases:
        xor = bytearray()
        for y in range(c.h - 1, -1, -1):
            for x in range(c.w):
                r, g, b, a = c.px[y][x]
                xor += bytes((b, g, r, a))
        mask_stride = ((c.w + 31) // 32) * 4
        mask = bytearray()
        for y in range(c.h - 1, -1, -1):
            row = bytearray(mask_stride)
            for x in range(c.w):
                if c.px[y][x][3] < 128:
                    row[x // 8] |= 0x80 >> (x % 8)
            mask += row
        info = struct.pack("<IiiHHIIiiII", 40, c.w, c.h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((c, info + bytes(xor) + bytes(mask)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, data in images:
        out += struct.pack("<BBBBHHII", c.w % 256, c.h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def artwork():
    """Every file as name -> bytes."""
    files = {
        "computer_handset.ico": ico([draw_computer_and_handset(s) for s in (16, 32, 48)]),
        "update_arrow.ico": ico([draw_arrow(s) for s in (16, 32)]),
        "logo.bmp": bmp_24bpp(draw_logo()),
    }
    names = {212: "state_searching.bmp", 213: "state_fail.bmp", 214: "state_pass.bmp",
             215: "state_ready.bmp", 216: "state_running.bmp"}
    for ident, text, ink, panel in BANNERS:
        files[names[ident]] = bmp_4bpp(draw_banner(text, ink, panel))
    return files


def main(argv):
    check = len(argv) == 3 and argv[1] == "--check"
    if not check and len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = argv[-1]
    stale = []
    for name, data in sorted(artwork().items()):
        path = os.path.join(folder, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            os.makedirs(folder, exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        print("artwork out of date (run tools/artwork/generate_artwork.py resources/art): "
              + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
