#!/usr/bin/env python3
"""Synthetic film negatives as DNG files, made from a known positive.

The positive (linear sRGB, 0..1, mid grey 0.18) is exposed onto a model film as a camera metering at the
film's box speed exposes it: by the definition of film speed the speed point (density 0.1 over base plus fog)
lies at 0.8/S lux-seconds and a metered mid grey at about 10/S, 1.1 decades above it, so a diffuse white lies
about 1.8 decades above it and the rest of the film's range is latitude for over-exposure. Per channel (dye
layer) the characteristic curve has a toe rising into a long straight line of slope gamma, with a per-layer
speed offset; the film's base colour (the orange mask of colour film) multiplies every value, and a strip of
clear film surrounds the frame.
The "camera" sees linear sRGB directly (its colour matrix is the sRGB one), so a correct conversion gives
the positive back up to one overall gain.

Writes Bayer (RGGB, one 16-bit sample per photosite) or linear (three samples) DNGs with integer samples in
strips, the form LibRaw reads.

Usage: make_negative.py OUT.dng [--width W] [--height H] [--bw] [--linear] [--stock VALUE --calibration FILE]
"""
import argparse
import json
import struct

import numpy as np

# XYZ (D65) -> linear sRGB: the camera's ColorMatrix1 when the camera sees sRGB.
XYZ_TO_SRGB = np.array([[3.2404542, -1.5371385, -0.4985314],
                        [-0.9692660, 1.8760108, 0.0415560],
                        [0.0556434, -0.2040259, 1.0572252]])

BLACK = 512
HOLDER = 0.0002  # what an opaque holder lets through: a few steps above the sensor's black
WHITE = 16383

# Colour film model used when no stock is given: orange mask, per-channel gamma and speed.
DEFAULT_FILM = {"base": [1.0, 0.54, 0.31], "gamma": [0.58, 0.62, 0.66], "bw": False}
SPEED = np.array([0.00, 0.08, -0.06])  # per-channel log10 exposure offsets: the film's own colour cast

MID_GREY = 0.18        # the scene value a camera at box speed exposes as metered mid grey
MID_OVER_SPEED = 1.1   # log10(10 / 0.8): decades from the speed point up to a metered mid grey
SPEED_DENSITY = 0.1    # density over base plus fog at the speed point
# Width (decades of exposure) of the toe over which the curve's slope rises into the straight line. Published
# curves of colour negative films end their toe from about 0.3 to 1.0 decades above the speed point: at 0.5 the
# slope reaches 90 % of the line's 0.46 decades above it, 95 % at 0.62 (TOE_FILMS span the rest).
COLOUR_TOE, BW_TOE = 0.5, 0.4


def characteristic(log_e, gamma, toe, shoulder=None, shape="log-sum"):
    """Density over base plus fog of a layer with contrast gamma, at log_e decades of exposure over its speed
    point: a toe of width `toe` rising into a straight line, passing density 0.1 at the speed point.
    toe: one width for the emulsion, or one per layer (each layer then passes 0.1 at its own speed point).
    shape: "log-sum" (the slope rises as a logistic curve: the toe ends about 0.9 widths above the speed
    point) or "hyperbola" (the density approaches the base and the line as a hyperbola its asymptotes, more
    slowly at both ends: widths 0.12 to 0.25 end the toe 0.25 to 0.9 decades above it).
    shoulder: decades above a scene white of 1.0 where the density starts to roll off (None: no shoulder
    within the film's range, as on colour negative film)."""
    gamma = np.asarray(gamma, dtype=np.float64)
    per_layer = np.ndim(toe) > 0
    toe = np.asarray(toe, dtype=np.float64)
    # The toe at the speed point, as density / contrast: one emulsion's toe is placed by the layers' mean
    # contrast, a layer's own by its own.
    at_speed = SPEED_DENSITY / (gamma if per_layer else gamma.mean())
    if shape == "hyperbola":
        # x = (t + sqrt(t^2 + 4 toe^2)) / 2 over t, the log exposure over the line's foot: 0.1 at the speed point.
        foot = -(at_speed ** 2 - toe ** 2) / at_speed
        t = log_e - foot
        x = 0.5 * (t + np.sqrt(t * t + 4.0 * toe * toe))
    else:
        # Where the straight line, extended, meets the base: the toe then passes 0.1 at the speed point.
        foot = -toe * np.log10(10.0 ** (at_speed / toe) - 1.0)
        x = toe * np.log10(1.0 + 10.0 ** ((log_e - foot) / toe))
    if shoulder is not None:
        soft = 0.3
        top = np.log10(1.0 / MID_GREY) + MID_OVER_SPEED + shoulder - foot
        x = x - soft * np.log10(1.0 + 10.0 ** ((x - top) / soft))
    return gamma * x


def srgb_to_linear(e):
    e = np.asarray(e, dtype=np.float64)
    return np.where(e <= 0.04045, e / 12.92, ((e + 0.055) / 1.055) ** 2.4)


def test_chart(width, height, bw=False):
    """A known positive: a grid of colour patches, a grey ramp, white and black, smooth gradients."""
    rng = np.random.default_rng(7)
    img = np.zeros((height, width, 3))
    # Background: a gentle two-way gradient of muted colour.
    yy, xx = np.mgrid[0:height, 0:width]
    img[..., 0] = 0.10 + 0.15 * xx / width
    img[..., 1] = 0.12 + 0.10 * yy / height
    img[..., 2] = 0.14 + 0.08 * (1 - xx / width)
    cols, rows = 6, 4
    hues = np.linspace(0, 1, 12, endpoint=False)
    patches = []
    for k in range(12):  # saturated and muted hues, encoded sRGB
        h = hues[k]
        rgb = np.clip(np.abs((h * 6 + np.array([0, 4, 2])) % 6 - 3) - 1, 0, 1)
        sat = 0.75 if k % 2 == 0 else 0.45
        val = 0.85 if k % 3 else 0.6
        patches.append(val * (1 - sat + sat * rgb))
    for k in range(6):  # skin-like and foliage-like tones
        patches.append(np.array([[0.76, 0.58, 0.48], [0.45, 0.32, 0.26], [0.35, 0.45, 0.22],
                                 [0.55, 0.62, 0.75], [0.85, 0.75, 0.40], [0.30, 0.30, 0.45]][k]))
    for v in (0.96, 0.80, 0.62, 0.46, 0.30, 0.14):  # neutral ramp, white to near black
        patches.append(np.array([v, v, v]))
    x0, y0 = int(width * 0.14), int(height * 0.14)
    pw, ph = (width - 2 * x0) // cols, (height - 2 * y0) // rows
    gap = max(1, pw // 10)
    for i, p in enumerate(patches):
        r, c = divmod(i, cols)
        img[y0 + r * ph + gap:y0 + (r + 1) * ph - gap, x0 + c * pw + gap:x0 + (c + 1) * pw - gap] = srgb_to_linear(p)
    img *= 1.0 + 0.01 * rng.standard_normal(img.shape)  # a little grain
    img = np.clip(img, 0.002, 1.0)
    if bw:
        y = img @ np.array([0.2126, 0.7152, 0.0722])
        img = np.repeat(y[..., None], 3, axis=2)
    return img


def expose(positive, film, light=0.92, border=0.05, dust=0, seed=3, surround=0.0, holder=0.0, holder_through=None,
           noise=0.0):
    """Camera values (0..1, linear) of the negative of `positive` on `film`, lit from behind.

    film: "base", "gamma" (per channel) and "bw"; optional "speed" (per-channel log10 exposure offsets;
    colour films default to SPEED), "flare" (share of the scene's mean light spread over the whole frame
    by the taking lens), "shoulder" (log10 exposure above white where the density starts to roll off; the
    roll-off is the same in exposure for every channel), "toe" (its width in decades, one or per layer),
    "toe_shape" (see characteristic()).
    The positive's 0.18 is exposed as a metered mid grey: 1.1 decades over each layer's speed point.
    dust: number of small specks on the film (they block light).
    surround: width (share of the picture) of bare, unclipped light showing around the film.
    holder: width (share of the picture) of an opaque film holder around the film, near the sensor's black;
    holder_through: the share of the light the holder lets through instead (a scanner's holder seen through its glare).
    noise: the sensor's read noise (standard deviation, in the same units), over the whole photo."""
    h, w, _ = positive.shape
    gamma = np.array(film["gamma"], dtype=np.float64)
    base = np.array(film["base"], dtype=np.float64)
    base = base / base.max()
    speed = np.zeros(3) if film.get("bw") else np.array(film.get("speed", SPEED), dtype=np.float64)
    exposure = positive
    if film.get("flare"):
        exposure = positive + film["flare"] * positive.mean(axis=(0, 1))
    # Decades of exposure over each layer's speed point.
    log_e = np.log10(np.maximum(exposure, 1e-5) / MID_GREY) + MID_OVER_SPEED + speed
    toe = film.get("toe", BW_TOE if film.get("bw") else COLOUR_TOE)
    density = characteristic(log_e, gamma, toe, film.get("shoulder"), film.get("toe_shape", "log-sum"))
    value = light * base * 10.0 ** (-density)
    rng = np.random.default_rng(seed)
    for _ in range(dust):
        y, x = rng.integers(int(h * 0.15), int(h * 0.85)), rng.integers(int(w * 0.15), int(w * 0.85))
        s = int(rng.integers(1, 3))
        value[y:y + s, x:x + s] *= 0.04
    bh, bw = int(h * border), int(w * border)  # clear film around the frame
    if bh and bw:
        value[:bh] = value[-bh:] = light * base
        value[:, :bw] = value[:, -bw:] = light * base
    if surround:
        sh, sw = max(1, int(h * surround)), max(1, int(w * surround))
        value[:sh] = value[-sh:] = 0.95  # bright, but below the sensor's clipping
        value[:, :sw] = value[:, -sw:] = 0.95
    if holder:
        hh, hw = max(1, int(h * holder)), max(1, int(w * holder))
        through = HOLDER if holder_through is None else light * holder_through
        value[:hh] = value[-hh:] = through
        value[:, :hw] = value[:, -hw:] = through
    if noise:
        value = value + noise * rng.standard_normal(value.shape)
    return value


def to_cfa(value):
    """RGGB mosaic of an RGB picture."""
    h, w, _ = value.shape
    cfa = np.empty((h, w))
    cfa[0::2, 0::2] = value[0::2, 0::2, 0]
    cfa[0::2, 1::2] = value[0::2, 1::2, 1]
    cfa[1::2, 0::2] = value[1::2, 0::2, 1]
    cfa[1::2, 1::2] = value[1::2, 1::2, 2]
    return cfa


def _rational(values, signed=False):
    out = []
    for v in values:
        den = 10000
        out += [int(round(v * den)), den]
    return out


def pack_bits(samples, bits):
    """Rows of samples packed most significant bit first, each row starting on a byte (as DNGs pack them)."""
    h = samples.shape[0]
    v = samples.reshape(h, -1).astype(">u2")
    spread = np.unpackbits(v.view(np.uint8).reshape(h, -1, 2), axis=2)[:, :, 16 - bits:]
    return np.packbits(spread.reshape(h, -1), axis=1)


def write_dng(path, value, linear=False, make="Tondra", model="Synthetic Negative", big_endian=False, bits=16):
    """value: HxWx3 floats 0..1 (camera linear). Writes a DNG with data in strips (little-endian unless asked);
    bits below 16 packs the samples tightly, in one strip."""
    bo = ">" if big_endian else "<"
    h, w, _ = value.shape
    h -= h % 2
    w -= w % 2
    value = value[:h, :w]
    data = value if linear else to_cfa(value)
    shift = max(0, WHITE.bit_length() - bits)
    black, white = BLACK >> shift, WHITE >> shift
    samples = np.clip(np.round(black + data * (white - black)), 0, (1 << bits) - 1).astype(bo + "u2")
    spp = 3 if linear else 1
    if bits < 16:
        rows_per_strip = h
        strips = [pack_bits(samples, bits).tobytes()]
    else:
        row_bytes = w * spp * 2
        rows_per_strip = max(1, min(h, (256 * 1024) // row_bytes))
        strips = [samples[y:y + rows_per_strip].tobytes() for y in range(0, h, rows_per_strip)]

    # (tag, type, values): types 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
    cm = XYZ_TO_SRGB.flatten()
    tags = [
        (254, 4, [0]),
        (256, 4, [w]),
        (257, 4, [h]),
        (258, 3, [bits] * spp),
        (259, 3, [1]),
        (262, 3, [34892 if linear else 32803]),
        (271, 2, make),
        (272, 2, model),
        (273, 4, [0] * len(strips)),  # filled below
        (274, 3, [1]),
        (277, 3, [spp]),
        (278, 4, [rows_per_strip]),
        (279, 4, [len(s) for s in strips]),
        (284, 3, [1]),
        (50706, 1, [1, 4, 0, 0]),
        (50707, 1, [1, 1, 0, 0]),
        (50708, 2, f"{make} {model}"),
        (50714, 4, [black]),
        (50717, 4, [white]),
        (50721, 10, _rational(cm, signed=True)),
        (50728, 5, _rational([1.0, 1.0, 1.0])),
        (50778, 3, [21]),
    ]
    if not linear:
        tags += [(33421, 3, [2, 2]), (33422, 1, [0, 1, 1, 2]), (50710, 1, [0, 1, 2]), (50711, 3, [1])]
    tags.sort(key=lambda t: t[0])

    fmt = {1: "B", 2: "s", 3: "H", 4: "I", 5: "I", 10: "i"}
    size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 4, 10: 4}

    def payload(typ, vals):
        if typ == 2:
            b = vals.encode("ascii") + b"\0"
            return b, len(b)
        count = len(vals) // 2 if typ in (5, 10) else len(vals)
        return struct.pack(bo + "%d%s" % (len(vals), fmt[typ]), *vals), count

    ifd_offset = 8
    ifd_size = 2 + 12 * len(tags) + 4
    extra_offset = ifd_offset + ifd_size
    # Lay out out-of-line values, then the strips.
    blobs = []
    entries = []
    cursor = extra_offset
    for tag, typ, vals in tags:
        b, count = payload(typ, vals)
        if len(b) <= 4:
            entries.append([tag, typ, count, b.ljust(4, b"\0"), None])
        else:
            if cursor % 2:
                cursor += 1
            entries.append([tag, typ, count, None, cursor])
            blobs.append((cursor, b))
            cursor += len(b)
    strip_offsets = []
    for s in strips:
        if cursor % 2:
            cursor += 1
        strip_offsets.append(cursor)
        cursor += len(s)
    # Patch StripOffsets now that they are known.
    for e in entries:
        if e[0] == 273:
            b = struct.pack(bo + "%dI" % len(strip_offsets), *strip_offsets)
            if len(b) <= 4:
                e[3] = b.ljust(4, b"\0")
            else:
                blobs = [(off, b if off == e[4] else bb) for off, bb in blobs]
    out = bytearray(cursor)
    out[0:8] = (b"MM" if big_endian else b"II") + struct.pack(bo + "HI", 42, ifd_offset)
    p = ifd_offset
    out[p:p + 2] = struct.pack(bo + "H", len(entries))
    p += 2
    for tag, typ, count, inline, off in entries:
        out[p:p + 8] = struct.pack(bo + "HHI", tag, typ, count)
        out[p + 8:p + 12] = inline if inline is not None else struct.pack(bo + "I", off)
        p += 12
    out[p:p + 4] = b"\0\0\0\0"
    for off, b in blobs:
        out[off:off + len(b)] = b
    for off, s in zip(strip_offsets, strips):
        out[off:off + len(s)] = s
    with open(path, "wb") as f:
        f.write(out)


def film_from_calibration(calibration, value):
    with open(calibration) as f:
        for s in json.load(f)["stocks"]:
            if s["value"] == value:
                return {"base": s["base"], "gamma": s["gamma"], "bw": s["bw"]}
    raise SystemExit(f"no stock {value!r} in {calibration}")


BW_FILM = {"base": [1.0, 0.99, 0.96], "gamma": [0.66] * 3, "bw": True}

# Films whose data no stock in the calibration file has: channel contrasts up to a quarter apart, masks
# unlike any stock's, one toe for the three layers ending 0.4 to 0.55 decades above the speed point (see
# TOE_FILMS for others), a little flare, and on two of them a soft shoulder where colour negative film has one:
# some five stops over a white, past the latitude a two-stop over-exposure takes.
UNKNOWN_FILMS = {
    "wide-blue": {"base": [1.0, 0.62, 0.45], "gamma": [0.56, 0.62, 0.70], "speed": [0.05, 0.0, -0.10],
                  "toe": 0.45, "bw": False},
    "flat-blue": {"base": [1.0, 0.45, 0.22], "gamma": [0.72, 0.64, 0.58], "speed": [-0.08, 0.05, 0.10],
                  "toe": 0.6, "shoulder": 1.5, "bw": False},
    "green-mask": {"base": [0.85, 1.0, 0.6], "gamma": [0.60, 0.66, 0.55], "speed": [0.0, -0.05, 0.05],
                   "toe": 0.5, "flare": 0.01, "bw": False},
    "soft": {"base": [1.0, 0.5, 0.35], "gamma": [0.55, 0.60, 0.66], "speed": [0.1, 0.0, 0.0],
             "toe": 0.55, "shoulder": 1.4, "flare": 0.005, "bw": False},
}
# Films whose toes are unlike the films above: published colour negative curves end their toe (the slope at 90 %
# of the line's) from about 0.3 to 1.0 decades above the speed point, each layer at its own, and not every toe
# follows one formula. Each layer still passes density 0.1 at its own speed point.
TOE_FILMS = {
    # Short toes, ending 0.3-0.35 decades above the speed point.
    "short-toe": {"base": [1.0, 0.48, 0.36], "gamma": [0.62, 0.66, 0.72], "speed": [0.0, 0.04, -0.04],
                  "toe": [0.40, 0.42, 0.38], "bw": False},
    # Long toes, ending 0.85-1.0 decades above it.
    "long-toe": {"base": [1.0, 0.52, 0.22], "gamma": [0.54, 0.58, 0.60], "speed": [0.06, 0.0, -0.05],
                 "toe": [0.80, 0.75, 0.85], "flare": 0.005, "bw": False},
    # The red layer's toe short, the blue one's long (0.3, 0.6 and 0.95 decades).
    "split-toe": {"base": [1.0, 0.66, 0.36], "gamma": [0.60, 0.64, 0.62], "speed": [0.0, 0.06, -0.08],
                  "toe": [0.40, 0.60, 0.80], "bw": False},
    # A hyperbolic toe, leaving the base and reaching the line more slowly (0.45-0.85 decades).
    "round-toe": {"base": [1.0, 0.75, 0.45], "gamma": [0.58, 0.60, 0.68], "speed": [-0.04, 0.0, 0.06],
                  "toe": [0.20, 0.17, 0.24], "toe_shape": "hyperbola", "bw": False},
    # No toe of the emulsion's own: the straight line runs down to base plus fog, and the taking lens's flare (3 %
    # of the scene's mean light) bends the thinnest densities into a toe about a decade long, as the street
    # negative among the edge fixtures has its thinnest densities.
    "straight-flare": {"base": [1.0, 0.45, 0.28], "gamma": [0.55, 0.60, 0.68], "speed": [0.04, 0.0, -0.06],
                       "toe": 0.1, "flare": 0.03, "shoulder": 1.5, "bw": False},
}
# A film whose three layers reach their shoulders at exposures of their own: red 0.8 decades above a scene white,
# green 1.1, blue 1.4. Light far beyond white (a lamp) then reads as its least compressed layer's colour.
LAYERED_SHOULDER = {"base": [1.0, 0.5, 0.3], "gamma": [0.6, 0.63, 0.67], "speed": [0.03, 0.0, -0.04], "toe": 0.5,
                    "shoulder": [0.8, 1.1, 1.4], "bw": False}
WARM_LIGHT = np.array([1.0, 0.72, 0.45])  # indoor lamp light against daylight, linear gains


def scene_from_raw(raw, side=360, neutral=True):
    """A real scene as a positive: the raw file decoded by LibRaw (linear sRGB, camera white balance),
    shrunk by area averaging so its long side is at most `side`, white at about 0.85.

    neutral: balance it so that its most common colour near grey is grey (the scene in neutral light)."""
    import subprocess
    import tempfile
    import tifffile
    with tempfile.TemporaryDirectory() as d:
        out = f"{d}/scene.tiff"
        subprocess.run(["dcraw_emu", "-h", "-4", "-T", "-w", "-o", "1", "-Z", out, str(raw)], check=True,
                       capture_output=True)
        a = tifffile.imread(out).astype(np.float64) / 65535.0
    f = max(1, -(-max(a.shape[:2]) // side))
    h, w = a.shape[0] // f, a.shape[1] // f
    a = a[:h * f, :w * f].reshape(h, f, w, f, 3).mean(axis=(1, 3))
    a = np.maximum(a, 1e-4)
    if neutral:
        lg = np.log(a)
        u = np.stack([lg[..., 0] - lg[..., 1], lg[..., 2] - lg[..., 1]], -1).reshape(-1, 2)
        c = np.median(u, axis=0)
        for _ in range(6):
            near = np.hypot(*(u - c).T) < 0.2
            if near.any():
                c = u[near].mean(axis=0)
        a = a * np.exp([-c[0], 0.0, -c[1]])
    y = a @ np.array([0.2126, 0.7152, 0.0722])
    a = a * (0.85 / np.quantile(y, 0.995))
    return np.clip(a, 0.0005, 1.0)


LUMA = np.array([0.2126, 0.7152, 0.0722])


def drawn_down(scene, top):
    """Dark things in ordinary light: the scene's blacks stay as deep as any scene's (the darkest materials and
    the lens's flare set them, not the amount of light), its lighter tones drawn down so that its brightest part
    (all but 0.5 %) lies at `top`. Not the scene dimmed throughout, which is the same negative as the scene
    under-exposed."""
    y = scene @ LUMA
    black, high = np.quantile(y, 0.01), np.quantile(y, 0.995)
    power = np.log(top / black) / np.log(high / black)
    drawn = np.where(y > black, black * (np.maximum(y, black) / black) ** power, y)
    return scene * (drawn / y)[..., None]


def lamp_centres(h, w):
    """Where night_street puts its lamps in a picture h x w."""
    return [(int(h * 0.25), int(w * f)) for f in (0.2, 0.45, 0.7)] + [(int(h * 0.4), int(w * 0.85))]


def lamp_radius(h):
    return max(2.0, h / 90)


def night_street(scene):
    """A street at night lit by lamps, made from a daylit scene: its surfaces lit some 4 stops below a day's
    metered exposure (a night metered as it looks, mostly dark), warm-white lamps in view at 40 times white with
    the lens's faint glow round them (falling off as the square of the distance), and a few small lit windows a
    little beyond white. Lamps and windows fill under 0.3 % of the frame. The darks keep the flare's floor."""
    h, w = scene.shape[:2]
    night = scene * 0.06
    yy, xx = np.mgrid[0:h, 0:w]
    radius = lamp_radius(h)
    for cy, cx in lamp_centres(h, w):
        r = np.hypot(yy - cy, xx - cx)
        glow = np.where(r <= radius, 1.0, 0.02 * (radius / np.maximum(r, 1e-3)) ** 2)
        night += glow[..., None] * 40.0 * np.array([1.0, 0.85, 0.6])
    for k, f in enumerate((0.3, 0.55, 0.62)):  # windows, warm-lit from inside
        y0, x0 = int(h * (0.5 + 0.08 * k)), int(w * f)
        night[y0:y0 + h // 40, x0:x0 + w // 60] = np.array([1.6, 1.3, 0.8])
    return np.maximum(night, 0.0004)


def lit_sign(scene, times):
    """The night street's frame (without its lamps) with a yellow lit sign `times` white in its brightest channel,
    in rows 0.3-0.42 of the height and the middle third of the width."""
    h, w = scene.shape[:2]
    night = scene * 0.06
    ripple = 1 + 0.05 * np.sin(np.arange(w // 3) / 3)
    night[int(h * 0.3):int(h * 0.42), w // 3:w // 3 + w // 3] = (np.array([1.0, 0.75, 0.08]) * times
                                                                 * ripple[None, :, None])
    return np.maximum(night, 0.0004)


def neon_tubes(h, w):
    """Where neon_sign's tubes lie in a picture h x w, and their glow round them: (core, glow) masks."""
    yy, xx = np.mgrid[0:h, 0:w]
    top, bottom, left, right = int(h * 0.3), int(h * 0.42), w // 3, 2 * w // 3
    tube = max(1.0, h / 120)
    # Three letters' worth of tubes: an outline and a bar across it, four strokes down.
    near = np.full((h, w), np.inf)
    for y in (top, (top + bottom) // 2, bottom):
        near = np.minimum(near, np.where((xx >= left) & (xx <= right), np.abs(yy - y), np.inf))
    for x in np.linspace(left, right, 5):
        near = np.minimum(near, np.where((yy >= top) & (yy <= bottom), np.abs(xx - x), np.inf))
    return near <= tube, (near > tube + 1.5) & (near <= 3 * tube + 1.5), near, tube


def neon_sign(scene):
    """The night street's frame (without its lamps) with a red neon sign: tubes whose cores are white to the eye and
    to any film (60 times white, a little pink), in a red glow that falls off over a few tube widths, in the middle
    third of the width and rows 0.3-0.42 of the height, as lit_sign places its sign."""
    h, w = scene.shape[:2]
    night = scene * 0.06
    core, _, near, tube = neon_tubes(h, w)
    glow = 4.0 * np.exp(-np.maximum(near - tube, 0) / (2.5 * tube))
    night += glow[..., None] * np.array([1.0, 0.08, 0.12])
    night[core] = 60.0 * np.array([1.0, 0.82, 0.85])
    return np.maximum(night, 0.0004)


SKY = np.array([0.72, 0.84, 1.0])  # a clear sky's colour
SKY_ROWS = 0.35                      # the share of the height blown_sky puts its sky in


def blown_sky(scene):
    """The scene with a sky a little beyond white above it (rows 0-0.35 of the height): pale blue, from twice white at
    the horizon to four times at the top, with white clouds up to six times white, as a daylit sky photographed for
    the ground below it comes out."""
    h, w = scene.shape[:2]
    out = scene.copy()
    rows = int(h * SKY_ROWS)
    yy, xx = np.mgrid[0:rows, 0:w]
    level = 4.0 - 2.0 * yy / max(1, rows - 1)
    clouds = np.clip(np.sin(xx / w * 9.0 + np.cos(yy / rows * 5.0) * 2.0) * np.cos(yy / rows * 4.0 + xx / w * 3.0),
                     0, 1) ** 2
    out[:rows] = SKY * level[..., None] * (1 - clouds[..., None]) + 6.0 * clouds[..., None]
    return out


def highlight_scenes(street):
    """Scenes of light beyond white, made from a street scene: its night with warm lamps, a red neon sign with white
    tubes, and the street under a blown sky."""
    return {"night-street": night_street(street), "neon-sign": neon_sign(street), "blown-sky": blown_sky(street)}


def portrait(width, height, seed=5):
    """A face before a dark ground: metered for the face (light skin reflects about a third of the light, a stop
    over a mid grey), lit from one side; hair and clothes dark; the ground black cloth (2-3 % reflectance) with a
    little grain."""
    rng = np.random.default_rng(seed)
    yy, xx = np.mgrid[0:height, 0:width] / max(width, height)
    img = np.full((height, width, 3), 0.022) * (1 + 0.08 * rng.standard_normal((height, width, 1)))
    cx, cy, rx, ry = width / max(width, height) * 0.5, height / max(width, height) * 0.45, 0.12, 0.17
    u, v = (xx - cx) / rx, (yy - cy) / ry
    inside = u * u + v * v < 1
    nz = np.sqrt(np.clip(1 - u * u - v * v, 0, 1))
    light = np.clip(0.55 * nz - 0.45 * u + 0.15, 0.08, 1.0)  # key light from the left
    skin = np.array([0.60, 0.42, 0.33])
    img[inside] = (skin * light[..., None] * 0.75)[inside]
    hair = (u * u + (v + 0.35) ** 2 < 0.9) & ~inside & (yy < cy)
    img[hair] = np.array([0.04, 0.03, 0.025])
    coat = (yy > cy + ry * 0.9) & (np.abs(xx - cx) < rx * 2.2)
    img[coat] = np.array([0.05, 0.05, 0.07]) * (1 + 0.3 * np.clip(-u[coat] / 3, -1, 1))[..., None]
    for ex in (-0.38, 0.38):  # the whites of the eyes
        eye = ((u - ex) / 0.2) ** 2 + ((v + 0.15) / 0.07) ** 2 < 1
        img[eye] = 0.55
    img *= 1.0 + 0.01 * rng.standard_normal(img.shape)
    return np.clip(img, 0.0005, 1.0)


def chart_on_black(width, height):
    """The test chart's patches laid on black paper (3 % reflectance) in place of its muted ground."""
    chart = test_chart(width, height)
    yy, xx = np.mgrid[0:height, 0:width]
    gradient = np.stack([0.10 + 0.15 * xx / width, 0.12 + 0.10 * yy / height, 0.14 + 0.08 * (1 - xx / width)], -1)
    ground = np.abs(chart / gradient - 1).max(axis=-1) < 0.05  # where the chart shows its ground, grain aside
    out = chart.copy()
    out[ground] = 0.03 * chart[ground] / gradient[ground]
    return out


def make(path, width=480, height=320, bw=False, linear=False, film=None, exposure=1.0, dust=0, positive=None,
         big_endian=False, surround=0.0, bits=16, holder=0.0, holder_through=None, noise=0.0):
    """Writes the negative and returns the known positive (linear sRGB, HxWx3) it was made from.

    exposure scales the light that reached the film; positive replaces the test chart."""
    film = film or (BW_FILM if bw else DEFAULT_FILM)
    if positive is None:
        positive = test_chart(width, height, bw=bw)
    write_dng(path, expose(positive * exposure, film, dust=dust, surround=surround, holder=holder,
                           holder_through=holder_through, noise=noise), linear=linear, big_endian=big_endian, bits=bits)
    return positive


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out")
    ap.add_argument("--width", type=int, default=480)
    ap.add_argument("--height", type=int, default=320)
    ap.add_argument("--bw", action="store_true")
    ap.add_argument("--linear", action="store_true", help="three samples per pixel instead of a Bayer mosaic")
    ap.add_argument("--stock")
    ap.add_argument("--calibration")
    a = ap.parse_args()
    film = film_from_calibration(a.calibration, a.stock) if a.stock else None
    make(a.out, a.width, a.height, bw=a.bw, linear=a.linear, film=film)


if __name__ == "__main__":
    main()
