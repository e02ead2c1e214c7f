"""Photos of a real negative as people take them: the frame of ../shared/fixtures/edge (colour negative with
both rebates, dotted edge print "18  KODAK PORTRA 160") scaled, tilted, bowed, seen in perspective, mirrored,
laid in a black holder, on a glowing light table, against a window or in clear film of its own base's colour,
or two strips in one photo, then written as a linear DNG.

The film's own pixels are kept (its grain, soft dots, the halo round the sprocket holes); only the camera's
view changes. Bilinear resampling, area-averaged first when shrinking, as a lens and sensor would. The same
frame on black-and-white film is made from its positive as the colour negative was: sRGB decoded to linear
light and exposed onto the film model.

On a light table or a window the film is lit from behind by what shows round it: the camera is exposed for
the film, so the backdrop is brighter than the clearest film and clipped where it is brightest; its light
scatters in the lens over the film near its sides (veiling glare), and the lens darkens the photo's corners
(vignetting), film and backdrop alike. The fixture was made from a positive whose sprocket holes are white, so
its holes are dense; `open_holes` cuts them out, as real holes are, and the backdrop shines through them.
"""
import numpy as np
import tifffile
from PIL import Image

import make_negative

HOLDER = make_negative.HOLDER  # an opaque holder or mask: next to the sensor's black
LIGHT_TABLE = "light table"    # bare light round the film, brighter than its base, clipped in part, glowing
WINDOW = "window"              # a daylit sky behind the film, bluish, brighter towards the horizon, crossed by a
                               # window's bar
CLEAR = "clear film"           # the film's own clear base all round: a scan's or light table's black in the
                               # positive the negative was made from, put back onto film


def film(path):
    """The fixture negative's camera values, HxWx3 floats 0..1."""
    return tifffile.imread(str(path)).astype(np.float64) / 65535.0


def negative_of(positive_path, film):
    """The positive (an 8-bit sRGB picture) exposed onto `film` (make_negative's model), lit from behind."""
    rgb = np.asarray(Image.open(str(positive_path)).convert("RGB"), dtype=np.float64) / 255.0
    linear = make_negative.srgb_to_linear(rgb)
    if film.get("bw"):
        linear = np.repeat((linear @ np.array([0.2126, 0.7152, 0.0722]))[..., None], 3, axis=2)
    return make_negative.expose(linear, film, border=0)


def clear_base(value):
    """The film's clear base: no part of a negative lets more light through (the brightest 1 % per channel,
    past the odd hot pixel)."""
    return np.quantile(value.reshape(-1, 3), 0.99, axis=0)


def blur(value, sigma):
    """Gaussian blur of each channel (separable, edges held)."""
    r = int(np.ceil(3 * sigma))
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    k /= k.sum()
    for axis in (0, 1):
        pad = [(r, r) if a == axis else (0, 0) for a in range(3)]
        v = np.pad(value, pad, mode="edge")
        value = sum(k[i] * np.take(v, range(i, i + value.shape[axis]), axis=axis) for i in range(2 * r + 1))
    return value


def broad_blur(value, sigma):
    """A Gaussian blur wide enough to be worked out on a smaller copy: the same spread, at a fraction of the
    cost (veiling glare spreads over tens of pixels)."""
    f = max(1, int(sigma / 4))
    if f == 1:
        return blur(value, sigma)
    h, w, _ = value.shape
    small = blur(shrink(np.pad(value, ((0, -h % f), (0, -w % f), (0, 0)), mode="edge"), f), sigma / f)
    return np.stack([np.asarray(Image.fromarray(small[..., c].astype(np.float32)).resize(
        (small.shape[1] * f, small.shape[0] * f), Image.BILINEAR))[:h, :w] for c in range(3)], axis=2)


# The share of the light the clear film base lets through in its clearest layer (a colour film's mask and fog are
# about a quarter of a density unit in red, a black-and-white film's base and fog about as much): what shines
# straight past the film is that much brighter than the film's clearest part, whatever the camera's exposure.
BASE_PASSES = 0.6


def backdrop(h, w, kind=LIGHT_TABLE, seed=11):
    """What shines behind the film, HxWx3, relative to the light the fixture was photographed in (1 on
    average): a light table lit unevenly (brighter towards one corner; white, as the camera is balanced for
    it), or a window's sky (bluish, brighter towards the horizon, with clouds, and a dark bar of the window's
    frame across it)."""
    yy, xx = np.mgrid[0:h, 0:w] / max(h, w)
    if kind == WINDOW:
        rng = np.random.default_rng(seed)
        cells = rng.random((max(8, h // 200), max(8, w // 200))).astype(np.float32)
        clouds = np.asarray(Image.fromarray(cells).resize((w, h), Image.BICUBIC), dtype=np.float64)
        sky = (0.7 + 0.5 * yy + 0.2 * (clouds - 0.5))[..., None] * np.array([0.82, 0.95, 1.1])
        bar = int(0.62 * w), max(4, w // 60)
        sky[:, bar[0]:bar[0] + bar[1]] = 0.01  # the window's frame: a dark bar, lit only from the room
        return sky
    table = 0.85 + 0.22 * xx + 0.1 * yy  # brighter towards one corner; the camera balanced for its light
    return np.repeat(table[..., None], 3, axis=2)


def on_backdrop(out, inside, kind=LIGHT_TABLE, exposure=0.75, vignette=0.0):
    """The film (where `inside`) lit from behind by a backdrop (see backdrop()), which shows round it: the film
    passes the backdrop's light where it lies, uneven and coloured as it is, and what shines straight past it
    is brighter than its clearest part (BASE_PASSES). exposure: the camera's, against the fixture's (at 0.75 the
    backdrop is clipped where it is brightest, at 1 all over). Its light is scattered in the lens over the film
    near its sides (veiling glare: a few per cent of the light, spread over about a hundredth of the photo), and
    the corners are darkened by `vignette` (a share of the light, falling off with the square of the distance
    from the middle, as a lens's does)."""
    h, w, _ = out.shape
    light = backdrop(h, w, kind)
    straight = clear_base(out[inside]).max() / BASE_PASSES
    lit = exposure * np.where(inside[..., None], out * light, straight * light)
    glare = broad_blur(np.where(inside[..., None], 0.0, np.minimum(lit, 2.0)), max(2.0, 0.01 * max(h, w)))
    lit = lit + 0.04 * glare
    if vignette:
        yy, xx = np.mgrid[0:h, 0:w]
        r2 = ((yy - h / 2) ** 2 + (xx - w / 2) ** 2) / ((h / 2) ** 2 + (w / 2) ** 2)
        lit = lit * (1 - vignette * r2)[..., None]
    return lit


def sprocket_holes(positive_path):
    """Where the fixture's sprocket holes lie (its positive shows them white, in the rows of its two rebates):
    a mask of the negative's size."""
    rgb = np.asarray(Image.open(str(positive_path)).convert("RGB"), dtype=np.float64) / 255.0
    h = rgb.shape[0]
    rows = (np.arange(h) < 0.16 * h) | (np.arange(h) > 0.84 * h)
    return (rgb.min(axis=2) > 0.8) & rows[:, None]


def keystoned(w, h, keystone):
    """The homography that shows a w x h film as a phone held askew sees it: its left end further away, so
    shorter by `keystone` and drawn in towards the middle."""
    src = np.array([[0, 0], [w, 0], [w, h], [0, h]], dtype=np.float64)
    k = keystone * h / 2
    dst = np.array([[keystone * w * 0.1, k], [w, 0], [w, h], [keystone * w * 0.1, h - k]])
    rows, rhs = [], []
    for (x, y), (u, v) in zip(src, dst):
        rows += [[x, y, 1, 0, 0, 0, -u * x, -u * y], [0, 0, 0, x, y, 1, -v * x, -v * y]]
        rhs += [u, v]
    m = np.linalg.solve(np.array(rows), np.array(rhs))
    return np.append(m, 1).reshape(3, 3)


def shrink(value, factor):
    """Area average by a whole factor."""
    f = int(factor)
    h, w = value.shape[0] // f * f, value.shape[1] // f * f
    return value[:h, :w].reshape(h // f, f, w // f, f, 3).mean(axis=(1, 3))


def transform(value, scale=1.0, degrees=0.0, out_shape=None, fill=HOLDER, centre=None, bow=0.0, keystone=0.0,
              exposure=0.75, vignette=0.0):
    """The film scaled and turned anticlockwise by `degrees` about its centre, placed with its centre at
    `centre` (default: the middle) of a photo of `out_shape` (default: just large enough) filled with `fill`
    (a value, CLEAR, LIGHT_TABLE or WINDOW; exposure and vignette as on_backdrop() takes them).
    bow: the film's middle lies this share of its length further down than its ends (a strip that curls).
    keystone: seen in perspective, its left end this share shorter than its right."""
    if isinstance(fill, str) and fill == CLEAR:
        fill = clear_base(value)
    if scale < 1:
        f = int(np.floor(1 / scale))
        if f > 1:
            value = shrink(value, f)
            scale *= f
    h, w, _ = value.shape
    a = np.radians(degrees)
    c, s = np.cos(a), np.sin(a)
    sag = bow * w
    if out_shape is None:
        oh = int(np.ceil((abs(h * c) + abs(w * s) + abs(sag)) * scale)) + 8
        ow = int(np.ceil((abs(w * c) + abs(h * s)) * scale)) + 8
    else:
        oh, ow = out_shape
    cy, cx = centre if centre is not None else (oh / 2, ow / 2)
    yy, xx = np.mgrid[0:oh, 0:ow].astype(np.float64)
    dx, dy = (xx + 0.5 - cx) / scale, (yy + 0.5 - cy) / scale
    # Inverse map: from the photo back onto the film (y grows downwards, so anticlockwise is -a here).
    sx = c * dx - s * dy + w / 2 - 0.5
    sy = s * dx + c * dy + h / 2 - 0.5
    if sag:  # a parabola along the film, its ends where a straight film's would be
        sy -= sag * (1 - ((sx - w / 2) / (w / 2)) ** 2) - sag / 2
    if keystone:  # back through the perspective onto the flat film
        inv = np.linalg.inv(keystoned(w, h, keystone))
        q = inv @ np.stack([sx + 0.5, sy + 0.5, np.ones_like(sx)]).reshape(3, -1)
        sx, sy = (q[0] / q[2]).reshape(sx.shape) - 0.5, (q[1] / q[2]).reshape(sy.shape) - 0.5
    x0, y0 = np.floor(sx).astype(int), np.floor(sy).astype(int)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    inside = (x0 >= 0) & (y0 >= 0) & (x0 + 1 < w) & (y0 + 1 < h)
    x0c, y0c = np.clip(x0, 0, w - 2), np.clip(y0, 0, h - 2)
    top = value[y0c, x0c] * (1 - fx) + value[y0c, x0c + 1] * fx
    bottom = value[y0c + 1, x0c] * (1 - fx) + value[y0c + 1, x0c + 1] * fx
    out = top * (1 - fy) + bottom * fy
    if isinstance(fill, str) and fill in (LIGHT_TABLE, WINDOW):
        return on_backdrop(out, inside & ~np.isnan(out).any(axis=2), fill, exposure, vignette)
    out[~inside] = fill
    return out


def photo(path, fixture, scale=1.0, degrees=0.0, mirrored=False, fill=HOLDER, margin=0.0, copies=1, bow=0.0,
          keystone=0.0, frames=1, stagger=0.0, open_holes=None, flipped=False, exposure=0.75, vignette=0.0):
    """Writes a photo of the fixture negative (a DNG's path, or camera values already made); returns nothing.

    margin: share of the film's size of holder or light table showing round it. copies: strips one above
    the other, every second one turned half round (strips lie in a sleeve or on a contact sheet either way).
    frames: frames along each strip (the frame repeated, its edge print with it). stagger: the strips lie up to
    this share of a frame apart along their length, unevenly (strips cut anywhere, laid side by side).
    open_holes: the positive the fixture was made from (a path), whose white sprocket holes are cut out of the
    film so that what lies behind it shines through. mirrored: the film turned over end to end, seen through its
    base (its print reads right to left); flipped: turned over about its length (its print upside down and
    mirrored), as a strip laid on a light table base up shows it.
    exposure, vignette: the camera's exposure and the lens's fall-off, as on_backdrop() takes them."""
    value = fixture if isinstance(fixture, np.ndarray) else film(fixture)
    if isinstance(fill, str) and fill == CLEAR:
        fill = clear_base(value)
    pad = np.nan if isinstance(fill, str) else fill  # a light table or a window is laid round the film last
    if open_holes is not None:
        value = value.copy()
        value[sprocket_holes(open_holes)] = pad
    if mirrored:
        value = value[:, ::-1]
    if flipped:
        value = value[::-1]
    frame_w = value.shape[1]
    if frames > 1:
        value = np.concatenate([value] * frames, axis=1)
    if copies > 1:
        shifts = [int((i * 0.618) % 1 * stagger * frame_w) for i in range(copies)]
        strips = []
        for i, shift in enumerate(shifts):
            strip = value if i % 2 == 0 else value[::-1, ::-1]
            before = np.full((value.shape[0], shift, 3), pad)
            after = np.full((value.shape[0], max(shifts) - shift, 3), pad)
            strips.append(np.concatenate([before, strip, after], axis=1))
        gap = np.full((int(0.1 * value.shape[0]), strips[0].shape[1], 3), pad)
        value = np.concatenate([part for strip in strips for part in (strip, gap)][:-1], axis=0)
    h, w, _ = value.shape
    if margin:
        m = int(margin * max(h, w))
        framed = np.full((h + 2 * m, w + 2 * m, 3), pad)
        framed[m:m + h, m:m + w] = value
        value = framed
    out = transform(value, scale=scale, degrees=degrees, fill=fill, bow=bow, keystone=keystone, exposure=exposure,
                    vignette=vignette)
    make_negative.write_dng(str(path), np.clip(out, 0, 1), linear=True)
