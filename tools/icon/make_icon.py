#!/usr/bin/env python3
"""Draws the program's icon and writes it as a .ico file: one 50x50 image
with a 256-colour palette and a transparency mask.

The picture: a blue rounded tile with a parcel on it, tied with a red cord
whose bow is coming undone (one end flies loose).

    make_icon.py OUTPUT.ico [PREVIEW.ppm]
"""
import math
import struct
import sys

SIZE = 50
SUB = 3   # supersamples per pixel along each axis


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def rounded_rect_inside(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def polyline(points_fn, n=160):
    return [points_fn(i / (n - 1)) for i in range(n)]


def seg_dist2(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / l2))
    qx, qy = ax + t * dx, ay + t * dy
    return (px - qx) ** 2 + (py - qy) ** 2


class Stroke:
    def __init__(self, pts, width, colour):
        self.pts = pts
        self.r2 = (width / 2) ** 2
        self.colour = colour
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        w = width / 2 + 1
        self.box = (min(xs) - w, min(ys) - w, max(xs) + w, max(ys) + w)

    def covers(self, x, y):
        b = self.box
        if not (b[0] <= x <= b[2] and b[1] <= y <= b[3]):
            return False
        p = self.pts
        for i in range(len(p) - 1):
            if seg_dist2(x, y, p[i][0], p[i][1], p[i + 1][0], p[i + 1][1]) <= self.r2:
                return True
        return False


TILE_TOP = (70, 140, 230)
TILE_BOTTOM = (24, 62, 150)
BOX = (232, 176, 82)
BOX_SHADE = (190, 130, 50)
CORD = (222, 52, 44)
CORD_DARK = (150, 28, 24)
WHITE = (255, 255, 255)


def loop(cx, cy, rx, ry, tilt):
    def f(t):
        a = 2 * math.pi * t
        x, y = rx * math.cos(a), ry * math.sin(a)
        c, s = math.cos(tilt), math.sin(tilt)
        return (cx + x * c - y * s, cy + x * s + y * c)
    return f


STROKES = [
    # the cord around the parcel, vertical and horizontal
    Stroke([(25, 22), (25, 42)], 3.2, CORD),
    Stroke([(11, 33), (39, 33)], 3.2, CORD),
    # the bow's left loop, still tied
    Stroke(polyline(loop(18.5, 18.5, 6.5, 3.6, math.radians(-25))), 2.6, CORD),
    # the right end, untied, waving up and away
    Stroke(polyline(lambda t: (25 + 20 * t, 21 - 13 * t + 3.2 * math.sin(t * 2 * math.pi * 1.5))),
           2.6, CORD),
    # the knot
    Stroke([(24, 21), (26, 22)], 4.2, CORD_DARK),
]


def shade(x, y):
    """Colour at a point, or None outside the tile."""
    if not rounded_rect_inside(x, y, 1, 1, 49, 49, 9):
        return None
    c = lerp(TILE_TOP, TILE_BOTTOM, y / SIZE)
    # a soft highlight across the top of the tile
    if rounded_rect_inside(x, y, 3, 3, 47, 20, 7):
        c = lerp(c, WHITE, 0.12)
    # the parcel with its darker lower side
    if 10 <= x <= 40 and 24 <= y <= 43:
        c = BOX if y < 38 else BOX_SHADE
        if abs(y - 24) < 0.8 or abs(x - 10) < 0.8 or abs(x - 40) < 0.8 or abs(y - 43) < 0.8:
            c = BOX_SHADE
    for s in STROKES:
        if s.covers(x, y):
            c = s.colour
    return c


def render():
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SUB):
                for sx in range(SUB):
                    c = shade(px + (sx + 0.5) / SUB, py + (sy + 0.5) / SUB)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits * 2 < SUB * SUB:
                row.append(None)
            else:
                row.append(tuple(int(round(a / hits)) for a in acc))
        pixels.append(row)
    return pixels


def palette():
    """A 6x6x6 colour cube and 40 greys: 256 entries."""
    levels = [0, 51, 102, 153, 204, 255]
    pal = [(r, g, b) for r in levels for g in levels for b in levels]
    pal += [(v, v, v) for v in (int(round(i * 255 / 41)) for i in range(1, 41))]
    return pal


def nearest(pal, c, cache):
    if c in cache:
        return cache[c]
    best = min(range(len(pal)),
               key=lambda i: (pal[i][0] - c[0]) ** 2 * 3 + (pal[i][1] - c[1]) ** 2 * 4
               + (pal[i][2] - c[2]) ** 2 * 2)
    cache[c] = best
    return best


def write_ico(path, pixels, pal):
    cache = {}
    xor_stride = (SIZE + 3) // 4 * 4
    and_stride = ((SIZE + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):   # bitmaps are stored bottom-up
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, c in enumerate(row):
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                line[x] = nearest(pal, c, cache)
        xor += line
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 8, 0, len(xor) + len(mask),
                         0, 0, 256, 0)
    colours = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in pal)
    image = header + colours + bytes(xor) + bytes(mask)
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    with open(path, 'wb') as f:
        f.write(icondir + entry + image)
    return cache


def write_preview(path, pixels, pal, cache):
    with open(path, 'wb') as f:
        f.write(b'P6 %d %d 255\n' % (SIZE, SIZE))
        for row in pixels:
            for c in row:
                f.write(bytes(pal[cache[c]]) if c is not None else b'\xff\xff\xff')


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    pixels = render()
    pal = palette()
    cache = write_ico(sys.argv[1], pixels, pal)
    if len(sys.argv) == 3:
        write_preview(sys.argv[2], pixels, pal, cache)


if __name__ == '__main__':
    main()
