#!/usr/bin/env python3
"""Writes the journal's demo images (our own small drawings) as PNG files.

Usage: make-demo-images.py TARGET_FOLDER
A picture already in the folder (its name matched without regard to case,
as the server matches names) is the owner's and is left as it is.
Only the standard library is used: each picture is painted into a float
canvas (edges anti-aliased by exact or supersampled coverage) and stored as
an 8-bit RGB PNG with zlib. Sizes and names are fixed: pages lay out by them.
"""
import math
import os
import random
import struct
import sys
import zlib


def png_bytes(canvas):
    rows = bytearray()
    w = canvas.w
    for y in range(canvas.h):
        rows.append(0)  # filter type: none
        for p in canvas.px[y * w:(y + 1) * w]:
            for v in p:
                rows.append(0 if v < 0 else 255 if v > 255 else int(v + 0.5))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------- drawing kit

def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def mix(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


def ramp(stops, t):
    """Colour at t along [(t0, colour), (t1, colour), ...] with t0 < t1 < ..."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


def ridge(base, waves):
    """A smooth skyline y(x): base plus a sum of (amplitude, period, phase) sines."""
    def top(x):
        return base + sum(a * math.sin(x * 2 * math.pi / p + ph) for a, p, ph in waves)
    return top


# A shape is (x0, y0, x1, y1, cov): a bounding box in pixels and the coverage
# (0..1) of the pixel whose centre is (x, y).

def disc(cx, cy, r):
    def cov(x, y):
        return clamp01(r - math.hypot(x - cx, y - cy) + 0.5)
    return cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1, cov


def ellipse(cx, cy, rx, ry):
    def cov(x, y):
        dx, dy = (x - cx) / rx, (y - cy) / ry
        d = math.hypot(dx, dy)
        # distance to the outline, roughly in pixels
        return clamp01((1 - d) * min(rx, ry) + 0.5)
    return cx - rx - 1, cy - ry - 1, cx + rx + 1, cy + ry + 1, cov


def capsule(ax, ay, bx, by, width):
    hw = width / 2
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9

    def cov(x, y):
        t = clamp01(((x - ax) * dx + (y - ay) * dy) / ll)
        return clamp01(hw - math.hypot(x - ax - t * dx, y - ay - t * dy) + 0.5)
    return min(ax, bx) - hw - 1, min(ay, by) - hw - 1, max(ax, bx) + hw + 1, max(ay, by) + hw + 1, cov


def rect(x0, y0, x1, y1):
    def cov(x, y):
        ox = min(x + 0.5, x1) - max(x - 0.5, x0)
        oy = min(y + 0.5, y1) - max(y - 0.5, y0)
        return clamp01(ox) * clamp01(oy)
    return x0 - 1, y0 - 1, x1 + 1, y1 + 1, cov


def rounded_rect(x0, y0, x1, y1, r, inset=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    bx, by = (x1 - x0) / 2 - inset, (y1 - y0) / 2 - inset
    r = max(0.0, r - inset)

    def cov(x, y):
        qx, qy = abs(x - cx) - bx + r, abs(y - cy) - by + r
        d = math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r
        return clamp01(0.5 - d)
    return x0 - 1, y0 - 1, x1 + 1, y1 + 1, cov


def ring(shape_outer, shape_inner):
    x0, y0, x1, y1, outer = shape_outer
    inner = shape_inner[4]
    return x0, y0, x1, y1, lambda x, y: clamp01(outer(x, y) - inner(x, y))


def polygon(points, n=4):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    edges = list(zip(points, points[1:] + points[:1]))

    def inside(x, y):
        c = False
        for (xa, ya), (xb, yb) in edges:
            if (ya > y) != (yb > y) and x < xa + (y - ya) * (xb - xa) / (yb - ya):
                c = not c
        return c

    offs = [(i + 0.5) / n - 0.5 for i in range(n)]

    def cov(x, y):
        return sum(inside(x + ox, y + oy) for ox in offs for oy in offs) / (n * n)
    return min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1, cov


class Mask:
    """Union of shapes (max coverage), so overlapping parts blend only once."""

    def __init__(self):
        self.cov = {}

    def add(self, shape):
        x0, y0, x1, y1, cov = shape
        get = self.cov.get
        for iy in range(int(math.floor(y0)), int(math.ceil(y1)) + 1):
            for ix in range(int(math.floor(x0)), int(math.ceil(x1)) + 1):
                a = cov(ix + 0.5, iy + 0.5)
                if a > 0 and a > get((ix, iy), 0):
                    self.cov[(ix, iy)] = a
        return self


class Canvas:
    def __init__(self, w, h, wrap=False):
        self.w, self.h, self.wrap = w, h, wrap
        self.px = [[0.0, 0.0, 0.0] for _ in range(w * h)]

    def _blend(self, ix, iy, colour, a):
        if self.wrap:
            ix %= self.w
            iy %= self.h
        elif not (0 <= ix < self.w and 0 <= iy < self.h):
            return
        p = self.px[iy * self.w + ix]
        c = colour(ix + 0.5, iy + 0.5) if callable(colour) else colour
        p[0] += (c[0] - p[0]) * a
        p[1] += (c[1] - p[1]) * a
        p[2] += (c[2] - p[2]) * a

    def sky(self, stops, y0=0, y1=None):
        """Vertical gradient over rows y0..y1 (t runs 0..1 across them)."""
        y1 = self.h if y1 is None else y1
        for iy in range(max(0, y0), min(self.h, y1)):
            c = ramp(stops, (iy + 0.5 - y0) / (y1 - y0))
            for ix in range(self.w):
                self.px[iy * self.w + ix] = list(c)

    def draw(self, shape, colour, opacity=1.0):
        x0, y0, x1, y1, cov = shape
        for iy in range(int(math.floor(y0)), int(math.ceil(y1)) + 1):
            if not self.wrap and not 0 <= iy < self.h:
                continue
            for ix in range(int(math.floor(x0)), int(math.ceil(x1)) + 1):
                a = cov(ix + 0.5, iy + 0.5)
                if a > 0:
                    self._blend(ix, iy, colour, a * opacity)

    def fill(self, mask, colour, opacity=1.0):
        for (ix, iy), a in mask.cov.items():
            self._blend(ix, iy, colour, a * opacity)

    def glow(self, cx, cy, r, colour, strength):
        for iy in range(max(0, int(cy - r)), min(self.h, int(cy + r) + 1)):
            for ix in range(max(0, int(cx - r)), min(self.w, int(cx + r) + 1)):
                d = math.hypot(ix + 0.5 - cx, iy + 0.5 - cy) / r
                if d < 1:
                    self._blend(ix, iy, colour, strength * (1 - d) ** 2)

    def ground(self, top, colour, opacity=1.0, sub=4):
        """Fills everything below the curve y = top(x); colour(x, y, depth)."""
        for ix in range(self.w):
            hs = [top(ix + (k + 0.5) / sub) for k in range(sub)]
            lo, hi = min(hs), max(hs)
            for iy in range(max(0, int(math.floor(lo))), self.h):
                if iy >= hi:
                    a = 1.0
                else:
                    a = sum(clamp01(iy + 1 - h) for h in hs) / sub
                if a <= 0:
                    continue
                c = colour(ix + 0.5, iy + 0.5, iy + 0.5 - hs[sub // 2]) if callable(colour) else colour
                p = self.px[iy * self.w + ix]
                a *= opacity
                p[0] += (c[0] - p[0]) * a
                p[1] += (c[1] - p[1]) * a
                p[2] += (c[2] - p[2]) * a

    def reflect(self, water, tint, amount, ripple=1.5, seed=1):
        """Mirrors the rows above `water` into the rows below it, tinted and rippled."""
        rnd = random.Random(seed)
        src = [list(p) for p in self.px]
        phases = [rnd.uniform(0, 6.3) for _ in range(self.h)]
        for iy in range(water, self.h):
            depth = iy - water
            sy = max(0, water - 1 - depth)
            a = clamp01(amount + depth * 0.012)
            for ix in range(self.w):
                off = ripple * math.sin(ix * 0.35 + phases[iy]) * (0.4 + depth * 0.05)
                sx = ix + off
                i0 = int(math.floor(sx))
                f = sx - i0
                i0 = min(self.w - 1, max(0, i0))
                i1 = min(self.w - 1, i0 + 1)
                p0, p1 = src[sy * self.w + i0], src[sy * self.w + i1]
                c = mix(p0, p1, f)
                self.px[iy * self.w + ix] = list(mix(c, tint, a))

    def sparkles(self, y0, y1, colour, count, seed, length=(3, 9), opacity=0.5):
        """Short horizontal glints on water."""
        rnd = random.Random(seed)
        for _ in range(count):
            y = rnd.uniform(y0, y1)
            x = rnd.uniform(0, self.w)
            n = rnd.uniform(*length) * (0.6 + (y - y0) / max(1, y1 - y0))
            self.draw(capsule(x, y, x + n, y, 0.9), colour, opacity * rnd.uniform(0.5, 1))


def cloud(canvas, cx, cy, size, colour=(255, 255, 255), shade=(200, 212, 228), opacity=0.9, seed=0):
    rnd = random.Random(seed)
    m = Mask()
    puffs = [(-1.4, 0.25, 0.55), (-0.7, -0.1, 0.8), (0.1, -0.35, 1.0), (0.9, -0.05, 0.75), (1.5, 0.3, 0.5)]
    for dx, dy, r in puffs:
        m.add(disc(cx + dx * size + rnd.uniform(-1, 1), cy + dy * size, r * size))
    m.add(ellipse(cx, cy + 0.35 * size, 2.0 * size, 0.4 * size))
    bottom = cy + 0.7 * size
    top = cy - 1.4 * size

    def colour_at(x, y):
        return mix(colour, shade, clamp01((y - top) / (bottom - top)) ** 1.5)
    canvas.fill(m, colour_at, opacity)


def pine(canvas, x, base, height, colour, n=4):
    w = height * 0.45
    canvas.draw(rect(x - height * 0.04, base - height * 0.15, x + height * 0.04, base + 1), colour)
    for k in range(3):
        t0 = base - height * (0.12 + 0.25 * k)
        t1 = base - height * (0.55 + 0.22 * k)
        half = w * (1 - 0.25 * k)
        canvas.draw(polygon([(x - half, t0), (x, t1), (x + half, t0)], n), colour)


def spiral(cx, cy, r0, r1, turns, start, direction, steps=40):
    pts = []
    for i in range(steps + 1):
        t = i / steps
        ang = start + direction * t * turns * 2 * math.pi
        r = r0 + (r1 - r0) * t
        pts.append((cx + r * math.cos(ang), cy + r * math.sin(ang)))
    return pts


def stroke(mask, pts, width):
    for (ax, ay), (bx, by) in zip(pts, pts[1:]):
        mask.add(capsule(ax, ay, bx, by, width))
    return mask


# ---------------------------------------------------------------- headers

def header_default():
    c = Canvas(760, 90)
    c.sky([(0, (52, 104, 186)), (0.45, (112, 164, 226)), (0.8, (196, 222, 244)), (1, (236, 240, 232))])
    c.glow(618, 30, 110, (255, 244, 214), 0.55)
    c.draw(disc(618, 30, 13), (255, 250, 230))
    for x, y, s, k in [(96, 22, 9, 1), (262, 14, 6, 2), (420, 26, 8, 3), (708, 16, 5, 4)]:
        cloud(c, x, y, s, seed=k)
    c.ground(ridge(56, [(6, 310, 0.4), (3, 97, 1.3), (1.2, 41, 0.2)]),
             lambda x, y, d: mix((150, 182, 208), (176, 202, 220), clamp01(d / 25)))
    c.ground(ridge(66, [(5, 240, 2.0), (3, 130, 0.7), (1, 37, 1.1)]),
             lambda x, y, d: mix((104, 160, 120), (126, 176, 128), clamp01(d / 20)))
    near = ridge(78, [(5, 200, 4.1), (2.5, 90, 0.3), (0.8, 29, 2.2)])
    rnd = random.Random(7)
    for _ in range(26):
        x = rnd.uniform(0, 760)
        pine(c, x, near(x) + 2, rnd.uniform(9, 15), (42, 92, 60))
    c.ground(near, lambda x, y, d: mix((96, 150, 78), (62, 112, 58), clamp01(d / 12)))
    return c


def header_shadowball():
    c = Canvas(760, 90)
    c.sky([(0, (34, 35, 40)), (0.6, (86, 88, 94)), (1, (150, 151, 154))])
    rnd = random.Random(3)
    for _ in range(70):
        x, y = rnd.uniform(0, 760), rnd.uniform(2, 40)
        c.draw(disc(x, y, rnd.uniform(0.35, 0.8)), (230, 230, 235), rnd.uniform(0.4, 0.9))
    c.glow(132, 30, 70, (210, 210, 214), 0.35)
    c.draw(disc(132, 30, 15), (232, 232, 228))
    for dx, dy, r in [(-5, -4, 3.4), (5, 3, 2.6), (-2, 8, 1.6)]:
        c.draw(disc(132 + dx, 30 + dy, r), (214, 214, 210), 0.35)
    # two rows of buildings: far ones lighter, near ones darker with windows
    for colour, lo, hi, wmin, wmax, seed, lit in [((96, 97, 103), 30, 58, 16, 34, 11, False),
                                                  ((44, 45, 50), 44, 74, 14, 40, 12, True)]:
        rnd = random.Random(seed)
        x = -rnd.uniform(0, 10)
        while x < 760:
            w = round(rnd.uniform(wmin, wmax))
            top = 90 - round(rnd.uniform(90 - hi, 90 - lo))
            c.draw(rect(x, top, x + w, 90), colour)
            if rnd.random() < 0.25:
                c.draw(rect(x + w / 2 - 1, top - rnd.uniform(5, 10), x + w / 2 + 1, top), colour)
            if rnd.random() < 0.1:
                c.draw(polygon([(x, top), (x + w / 2, top - w / 3), (x + w, top)], 3), colour)
            if lit:
                for wy in range(int(top) + 4, 88, 6):
                    for wx in range(int(x) + 3, int(x + w) - 3, 5):
                        if rnd.random() < 0.35:
                            c.draw(rect(wx, wy, wx + 2, wy + 3), (214, 212, 196), rnd.uniform(0.5, 0.95))
            x += w + rnd.choice([0, 0, 2, 5])
    return c


def header_groovy():
    c = Canvas(760, 90)
    c.sky([(0, (122, 24, 104)), (0.35, (204, 52, 128)), (0.7, (246, 122, 78)), (1, (255, 196, 96))])
    c.glow(380, 54, 150, (255, 210, 120), 0.5)
    sun = disc(380, 50, 38)

    def sun_cov(x, y, cov=sun[4]):
        a = cov(x, y)
        if y > 44:
            # retro stripes cut across the lower half, widening downwards
            period = 6.0
            gap = 0.8 + (y - 44) * 0.13
            pos = (y - 44) % period
            a *= clamp01(abs(pos - period / 2) - gap / 2 + 0.5) if gap < period else 0
        return a
    c.draw(sun[:4] + (sun_cov,), lambda x, y: mix((255, 238, 124), (255, 110, 100), clamp01((y - 14) / 74)))
    c.ground(ridge(58, [(9, 380, 0.5), (4, 140, 2.5), (1.5, 47, 0.9)]),
             lambda x, y, d: mix((186, 60, 126), (150, 44, 112), clamp01(d / 30)))
    c.ground(ridge(70, [(7, 260, 3.4), (3, 110, 1.0), (1, 33, 0.4)]),
             lambda x, y, d: mix((120, 30, 98), (96, 22, 86), clamp01(d / 20)))
    c.ground(ridge(81, [(4, 180, 1.7), (2, 70, 0.2)]),
             lambda x, y, d: mix((76, 16, 70), (60, 12, 58), clamp01(d / 10)))
    return c


# ---------------------------------------------------------------- left pictures

def lake_landscape(palette, seed):
    p = palette
    c = Canvas(150, 100)
    c.sky(p["sky"], 0, 62)
    c.glow(p["sun"][0], p["sun"][1], 45, p["glow"], 0.6)
    c.draw(disc(*p["sun"]), p["sun_colour"])
    for x, y, s, k in p["clouds"]:
        cloud(c, x, y, s, p["cloud"], p["cloud_shade"], 0.85, k)
    c.ground(ridge(44, [(5, 120, 0.6), (2, 41, 1.9)]),
             lambda x, y, d: mix(p["far"], p["far2"], clamp01(d / 18)))
    c.ground(ridge(55, [(4, 90, 2.4), (1.5, 33, 0.5)]),
             lambda x, y, d: mix(p["mid"], p["mid2"], clamp01(d / 10)))
    c.reflect(62, p["water"], 0.3, seed=seed)
    c.sparkles(64, 96, p["glint"], 26, seed, opacity=0.55)
    # a wooded bank on the left, a low spit on the right
    def bank(x):
        return 67 + (x / 60) ** 2 * 36 if x < 80 else 200

    def spit(x):
        return 69 + ((150 - x) / 42) ** 2 * 32 if x > 90 else 200

    rnd = random.Random(seed)
    for x, h in [(5, 30), (14, 38), (24, 29), (33, 23), (41, 16), (131, 15), (139, 20), (146, 16)]:
        x += rnd.uniform(-1, 1)
        pine(c, x, (bank(x) if x < 80 else spit(x)) + 2, h, p["tree"])
    c.ground(bank, lambda x, y, d: mix(p["shore"], p["shore2"], clamp01(d / 14)))
    c.ground(spit, lambda x, y, d: mix(p["shore"], p["shore2"], clamp01(d / 10)))
    return c


def left_default():
    return lake_landscape({
        "sky": [(0, (92, 146, 214)), (0.7, (176, 210, 240)), (1, (224, 236, 244))],
        "sun": (112, 18, 7), "sun_colour": (255, 250, 226), "glow": (255, 246, 214),
        "clouds": [(40, 16, 5, 1), (88, 30, 3.5, 2)],
        "cloud": (255, 255, 255), "cloud_shade": (204, 216, 232),
        "far": (140, 170, 200), "far2": (166, 192, 214),
        "mid": (92, 146, 112), "mid2": (112, 162, 120),
        "water": (60, 104, 160), "glint": (235, 245, 255),
        "tree": (34, 80, 52), "shore": (96, 148, 76), "shore2": (70, 120, 60),
    }, seed=5)


def left_groovy():
    return lake_landscape({
        "sky": [(0, (132, 30, 108)), (0.45, (222, 74, 120)), (0.85, (252, 150, 76)), (1, (255, 200, 110))],
        "sun": (88, 50, 14), "sun_colour": (255, 226, 130), "glow": (255, 200, 120),
        "clouds": [(36, 18, 4.5, 1), (118, 26, 3.5, 2)],
        "cloud": (255, 190, 170), "cloud_shade": (214, 110, 140),
        "far": (190, 70, 124), "far2": (170, 58, 116),
        "mid": (126, 36, 100), "mid2": (106, 28, 90),
        "water": (150, 40, 110), "glint": (255, 220, 150),
        "tree": (64, 14, 58), "shore": (84, 20, 74), "shore2": (64, 14, 58),
    }, seed=8)


# ---------------------------------------------------------------- ornaments

def label(w, h, top, bottom, border):
    c = Canvas(w, h)
    c.sky([(0, (246, 252, 250)), (1, (246, 252, 250))])  # the page colour around it
    c.draw(rounded_rect(2.5, 4.5, w - 2.5, h - 2.5, 9), (0, 0, 0), 0.12)  # soft drop shadow
    c.draw(rounded_rect(1.5, 2.5, w - 3.5, h - 4.5, 9), lambda x, y: mix(top, bottom, clamp01(y / h)))
    c.draw(ring(rounded_rect(1.5, 2.5, w - 3.5, h - 4.5, 9), rounded_rect(1.5, 2.5, w - 3.5, h - 4.5, 9, 1.4)),
           border)
    return c


def leaf(x, y, angle, length, width):
    ca, sa = math.cos(angle), math.sin(angle)
    pts = []
    for i in range(9):
        t = i / 8
        pts.append((t * length, width / 2 * math.sin(math.pi * t)))
    for i in range(7, 0, -1):
        t = i / 8
        pts.append((t * length, -width / 2 * math.sin(math.pi * t)))
    return polygon([(x + u * ca - v * sa, y + u * sa + v * ca) for u, v in pts], 3)


def flourish(c, x0, x1, cy, colour, width=1.4):
    """A symmetric scroll: a diamond in the middle, wavy arms with leaves, curls at the ends."""
    m = Mask()
    mid = (x0 + x1) / 2
    reach = (x1 - x0) / 2 - 9
    waves = max(1, round(reach / 30))
    amp = 3.0

    def arm_y(t, side):
        return cy + amp * math.sin(t * waves * 2 * math.pi) * side

    for side in (-1, 1):
        arm = [(mid + side * (6 + i / 40 * (reach - 6)), arm_y(i / 40, side)) for i in range(41)]
        stroke(m, arm, width)
        ex, ey = arm[-1]
        curl = spiral(ex, ey - side * 4, 4, 1, 0.8, side * math.pi / 2, -1)
        stroke(m, curl, width * 0.9)
        for k in range(2 * waves):
            t = (k + 0.5) / (2 * waves)
            x, y = mid + side * (6 + t * (reach - 6)), arm_y(t, side)
            up = -1 if math.sin(t * waves * 2 * math.pi) * side > 0 else 1
            m.add(leaf(x, y, math.atan2(up, side * 1.1), 6.5, 3.2))
    m.add(polygon([(mid - 5, cy), (mid, cy - 5), (mid + 5, cy), (mid, cy + 5)]))
    c.fill(m, colour)
    c.draw(disc(mid, cy, 1.4), (255, 255, 255), 0.9)


def pix_graphics():
    c = label(120, 40, (238, 245, 255), (206, 222, 246), (60, 90, 160))
    # a tiny framed landscape
    x0, y0, x1, y1 = 10, 9, 40, 31
    c.draw(rect(x0 - 1.5, y0 - 1.5, x1 + 1.5, y1 + 1.5), (60, 90, 160))
    c.draw(rect(x0, y0, x1, y1), (255, 255, 255))
    pic = Canvas(x1 - x0 - 4, y1 - y0 - 4)
    pic.sky([(0, (110, 160, 225)), (1, (210, 230, 248))])
    pic.draw(disc(19, 5, 3), (255, 244, 200))
    pic.ground(ridge(11, [(2, 24, 0.5)]), (120, 160, 200))
    pic.ground(ridge(14, [(2, 18, 2.5)]), (80, 140, 90))
    for iy in range(pic.h):
        for ix in range(pic.w):
            c.px[(y0 + 2 + iy) * c.w + x0 + 2 + ix] = pic.px[iy * pic.w + ix]
    flourish(c, 46, 112, 20, (60, 90, 160))
    return c


def pix_text():
    c = label(200, 40, (240, 255, 244), (206, 238, 214), (30, 120, 60))
    # a sheet with lines and a folded corner, a quill across it
    sheet = [(12, 8), (32, 8), (38, 14), (38, 33), (12, 33)]
    c.draw(polygon([(x + 1.2, y + 1.2) for x, y in sheet]), (0, 0, 0), 0.15)
    c.draw(polygon(sheet), (255, 255, 252))
    m = Mask()
    stroke(m, sheet + [sheet[0]], 1.1)
    c.fill(m, (30, 120, 60))
    c.draw(polygon([(32, 8), (32, 14), (38, 14)]), (200, 228, 206))
    for i, y in enumerate(range(15, 31, 4)):
        c.draw(capsule(15, y, 34 - (6 if i == 3 else 0) - (3 if i == 0 else 0), y, 1.0), (120, 150, 130))
    quill = [(30, 30), (44, 6), (47, 5), (46, 9), (33, 29)]
    c.draw(polygon(quill), (250, 250, 240))
    m = Mask()
    stroke(m, quill + [quill[0]], 0.9)
    stroke(m, [(31, 31), (45, 7)], 0.7)
    c.fill(m, (40, 90, 60))
    flourish(c, 56, 190, 20, (30, 120, 60), 1.5)
    return c


# ---------------------------------------------------------------- arrows

def arrow(pointing_right):
    c = Canvas(48, 32)
    c.sky([(0, (246, 252, 250)), (1, (246, 252, 250))])
    pts = [(8, 12.5), (25, 12.5), (25, 5), (40, 16), (25, 27), (25, 19.5), (8, 19.5)]
    if not pointing_right:
        pts = [(48 - x, y) for x, y in pts]
    c.draw(polygon([(x + 1.2, y + 1.4) for x, y in pts], 5), (0, 0, 0), 0.18)
    c.draw(polygon(pts, 5), lambda x, y: mix((96, 136, 214), (40, 68, 140), clamp01((y - 5) / 22)))
    return c


# ---------------------------------------------------------------- background tiles

def tile_default():
    c = Canvas(64, 64, wrap=True)
    c.sky([(0, (246, 252, 250)), (1, (246, 252, 250))])
    # faint diagonal lattice of tiny dots and four-point sparkles
    for x, y in [(0, 0), (32, 32)]:
        for dx, dy in [(0, -3.5), (0, 3.5), (-3.5, 0), (3.5, 0)]:
            c.draw(capsule(x, y, x + dx, y + dy, 1.0), (196, 224, 226), 0.7)
        c.draw(disc(x, y, 1.2), (196, 224, 226))
    for x, y in [(16, 16), (48, 16), (16, 48), (48, 48)]:
        c.draw(disc(x, y, 1.1), (214, 234, 234))
    return c


def tile_shadowball():
    c = Canvas(64, 64, wrap=True)
    c.sky([(0, (238, 238, 238)), (1, (238, 238, 238))])
    # soft shaded balls with their shadows, staggered
    for x, y, r in [(16, 18, 6), (48, 50, 6), (50, 14, 2.5), (14, 48, 2.5)]:
        c.draw(ellipse(x + r * 0.5, y + r * 0.9, r * 1.0, r * 0.45), (150, 150, 150), 0.12)
        c.draw(disc(x, y, r), lambda px, py, x=x, y=y, r=r:
               mix((250, 250, 250), (212, 212, 212), clamp01(math.hypot(px - x + r * 0.4, py - y + r * 0.4) / (r * 1.6))))
    return c


def tile_groovy():
    c = Canvas(64, 64, wrap=True)
    c.sky([(0, (255, 246, 228)), (1, (255, 246, 228))])
    # gentle waves, one period per tile width so the tile joins up
    for base in (8, 40):
        m = Mask()
        pts = [(x / 2, base + 4 * math.sin(x / 2 * 2 * math.pi / 64)) for x in range(0, 131)]
        stroke(m, pts, 3.0)
        c.fill(m, (253, 228, 196))
        m = Mask()
        pts = [(x / 2, base + 9 + 4 * math.sin(x / 2 * 2 * math.pi / 64)) for x in range(0, 131)]
        stroke(m, pts, 1.2)
        c.fill(m, (250, 206, 196))
    return c


IMAGES = {
    "VBlogHeader.PNG": header_default,
    "VBlogLeft.PNG": left_default,
    "VBlogBackGround.PNG": tile_default,
    "VBlogHeader2.PNG": header_shadowball,
    "VBlogBackground2.PNG": tile_shadowball,
    "VBlogHeader3.PNG": header_groovy,
    "VBlogBackground3.PNG": tile_groovy,
    "VBlogLeft3.PNG": left_groovy,
    "VBlogPrevious.PNG": lambda: arrow(False),
    "VBlogNext.PNG": lambda: arrow(True),
    "VBlogPix1.PNG": pix_graphics,
    "VBlogPix2.PNG": pix_text,
}


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make-demo-images.py TARGET_FOLDER\n")
        return 2
    target = sys.argv[1]
    os.makedirs(target, exist_ok=True)
    present = {entry.lower() for entry in os.listdir(target)}
    for name, draw in IMAGES.items():
        if name.lower() in present:
            continue
        # Written whole under another name first: a half-written picture
        # would later pass for the owner's.
        path = os.path.join(target, name)
        with open(path + ".new", "wb") as f:
            f.write(png_bytes(draw()))
        os.replace(path + ".new", path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
