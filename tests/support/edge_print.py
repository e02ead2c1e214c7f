"""Negatives with a film edge: a strip of clear film beside the picture with sprocket holes and print
made of dots, as film makers expose it (maker's name and speed, frame numbers).

The edge is laid out along the top, reading left to right, then the whole photo is turned and/or mirrored
into any of the eight orientations (a film photographed from its base side shows its print mirrored).
"""
import numpy as np

import make_negative

# A 5x7 dot-matrix face: each glyph is seven rows of five dots.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    " ": ["00000"] * 7,
}

# Eight orientations: quarter turns clockwise, then mirrored or not.
ORIENTATIONS = [(turns, mirrored) for mirrored in (False, True) for turns in range(4)]


def dots(text, letter, solid=False):
    """Coverage (0..1) of `text` printed in dots, letters `letter` pixels high; returns an array.

    solid: dots that run together into solid strokes, as some makers print."""
    cell = letter / 7.0
    width = int(np.ceil(len(text) * 6 * cell)) + 2
    height = int(np.ceil(letter)) + 2
    yy, xx = np.mgrid[0:height, 0:width] + 0.5
    out = np.zeros((height, width))
    radius = (0.75 if solid else 0.45) * cell
    for i, ch in enumerate(text.upper()):
        for r, row in enumerate(FONT[ch]):
            for c, on in enumerate(row):
                if on == "1":
                    cx, cy = 1 + (i * 6 + c + 0.5) * cell, 1 + (r + 0.5) * cell
                    d = np.hypot(xx - cx, yy - cy)
                    out = np.maximum(out, np.clip(radius - d + 0.5, 0, 1))
    return out


def stamp(value, coverage, x, y, density, colour):
    """Darkens `value` (HxWx3, camera linear) where `coverage` lies, placed at x, y (cut where it runs off)."""
    h, w, _ = value.shape
    ch, cw = coverage.shape
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(w, x + cw), min(h, y + ch)
    if x1 <= x0 or y1 <= y0:
        return
    cov = coverage[y0 - y:y1 - y, x0 - x:x1 - x][..., None]
    dense = value[y0:y1, x0:x1] * (10.0 ** -(density * np.asarray(colour)))
    value[y0:y1, x0:x1] = value[y0:y1, x0:x1] * (1 - cov) + dense * cov


def gaussian_blur(value, sigma):
    if sigma <= 0:
        return value
    r = int(np.ceil(3 * sigma))
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    k /= k.sum()
    out = value
    for axis in (0, 1):
        pad = [(r, r) if a == axis else (0, 0) for a in range(3)]
        p = np.pad(out, pad, mode="edge")
        out = sum(k[i] * np.take(p, range(i, i + out.shape[axis]), axis=axis) for i in range(2 * r + 1))
    return out


def dx_code(letter, width, seed=5):
    """Coverage of a DX barcode along a rebate `width` long: a clock track of evenly spaced bars over a data
    track of bars set by the film's code, repeated frame after frame. Each track is about half a letter high,
    each bar a third of that wide: far more marks than the name's letters."""
    track = max(3, int(0.45 * letter))
    bar = max(1, int(0.3 * track + 0.5))
    out = np.zeros((2 * track + max(1, track // 4), width))
    bits = np.random.default_rng(seed).integers(0, 2, 24)
    for i, x in enumerate(range(0, width - bar, 2 * bar)):
        out[:track, x:x + bar] = 1
        if bits[i % len(bits)]:
            out[-track:, x:x + bar] = 1
    return out


def make(path, edge=("KODAK PORTRA 160", "12", "12A"), width=1800, height=1200, letter=20, film=None,
         orientation=(0, False), blur=0.0, cut=0.0, sign=None, linear=True, solid=False, dx=False, reach=False,
         gap=3, positive=None, border=0.02):
    """Writes a negative with a film edge along one side; returns nothing.

    edge: the name printed on the edge, then frame numbers printed further along (None: no edge at all).
    film: the film model (make_negative's; colour by default). cut: share of the name's first letters lost
    past the photo's side. sign: text on a sign inside the picture. solid: print in solid strokes.
    dx: the other edge shows too, with its sprocket holes and a DX barcode. reach: the photo is cropped to the
    print: no sprocket holes, the letters' feet reach the picture's edge. gap: letters' heights between the name
    and what follows it (a speed printed apart). positive: the picture's scene, a function of its width and
    height giving a linear positive (a test chart by default); border: the frame's own clear film round it."""
    film = film or make_negative.DEFAULT_FILM
    light = 0.92
    base = np.array(film["base"], dtype=np.float64)
    base = base / base.max()
    strip = 0 if edge is None else int(1.2 * letter) if reach else max(int(3.2 * letter), int(0.1 * height))
    other = strip if dx else 0
    pic_h = height - strip - other
    positive = (positive or (lambda w, h: make_negative.test_chart(w, h, bw=film.get("bw", False))))(width, pic_h)
    if sign:
        board = dots(sign, max(16, height // 25))
        y, x = pic_h // 2, width // 3
        positive[y - 6:y + board.shape[0] + 6, x - 6:x + board.shape[1] + 6] = 0.9  # a white board
        region = positive[y:y + board.shape[0], x:x + board.shape[1]]
        region *= (1 - 0.95 * board[..., None])  # black letters on it
    picture = make_negative.expose(positive, film, light=light, border=0.0 if reach else border)
    value = np.empty((height, width, 3))
    value[:] = light * base
    value[strip:strip + pic_h] = picture
    density = 1.1 if film.get("bw") else 0.9
    colour = (1, 1, 1) if film.get("bw") else (1.0, 1.15, 1.3)  # colour print is dense in every layer
    hole_h, hole_w = int(0.35 * strip), max(6, int(0.018 * width))
    if other:  # the other edge: holes beside the picture, the barcode beyond them
        for x in range(hole_w, width - hole_w, int(2.6 * hole_w)):
            value[height - other + int(0.12 * other):height - other + int(0.12 * other) + hole_h, x:x + hole_w] = 0.99
        bars = dx_code(letter, width - 2 * hole_w)
        stamp(value, bars, hole_w, height - int(0.12 * other) - bars.shape[0], density, colour)
    if edge is not None:
        if not reach:
            for x in range(hole_w, width - hole_w, int(2.6 * hole_w)):  # sprocket holes: light straight through
                value[strip - hole_h - int(0.12 * strip):strip - int(0.12 * strip), x:x + hole_w] = 0.99
        y = int(0.12 * strip)
        name, *frames = edge
        art = dots(name, letter, solid)
        x0 = -int(cut * art.shape[1]) if cut else int(0.06 * width)
        stamp(value, art, x0, y, density, colour)
        x = x0 + art.shape[1] + gap * letter
        for f in frames:
            mark = dots(f, letter, solid)
            stamp(value, mark, x, y, density, colour)
            x += mark.shape[1] + 4 * letter
    value = gaussian_blur(value, blur)
    turns, mirrored = orientation
    value = np.rot90(value, k=-turns, axes=(0, 1))
    if mirrored:
        value = value[:, ::-1]
    make_negative.write_dng(path, np.ascontiguousarray(value), linear=linear)


def main():
    import argparse
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out")
    ap.add_argument("--edge", default="KODAK PORTRA 160", help="the name printed on the edge")
    ap.add_argument("--frames", nargs="*", default=["12", "12A"])
    ap.add_argument("--width", type=int, default=1800)
    ap.add_argument("--height", type=int, default=1200)
    ap.add_argument("--letter", type=int, default=20)
    a = ap.parse_args()
    make(a.out, edge=(a.edge, *a.frames), width=a.width, height=a.height, letter=a.letter)


if __name__ == "__main__":
    main()
