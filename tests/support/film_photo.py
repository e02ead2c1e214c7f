"""Photos of a real negative as people take them: the frame of ../shared/fixtures/edge (colour negative with
both rebates, dotted edge print "18  KODAK PORTRA 160") scaled, tilted, bowed, mirrored, laid in a black holder
or on a bright light table, or two strips in one photo, then written as a linear DNG.

The film's own pixels are kept (its grain, soft dots, the halo round the sprocket holes); only the camera's
view changes. Bilinear resampling, area-averaged first when shrinking, as a lens and sensor would. The same
frame on black-and-white film is made from its positive as the colour negative was: sRGB decoded to linear
light and exposed onto the film model.
"""
import numpy as np
import tifffile
from PIL import Image

import make_negative

HOLDER = make_negative.HOLDER  # an opaque holder or mask: next to the sensor's black
LIGHT_TABLE = 1.0              # the bare light around the film: clipped, as most exposures of a negative have it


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


def shrink(value, factor):
    """Area average by a whole factor."""
    f = int(factor)
    h, w = value.shape[0] // f * f, value.shape[1] // f * f
    return value[:h, :w].reshape(h // f, f, w // f, f, 3).mean(axis=(1, 3))


def transform(value, scale=1.0, degrees=0.0, out_shape=None, fill=HOLDER, centre=None, bow=0.0):
    """The film scaled and turned anticlockwise by `degrees` about its centre, placed with its centre at
    `centre` (default: the middle) of a photo of `out_shape` (default: just large enough) filled with `fill`.
    bow: the film's middle lies this share of its length further down than its ends (a strip that curls)."""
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
    x0, y0 = np.floor(sx).astype(int), np.floor(sy).astype(int)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    inside = (x0 >= 0) & (y0 >= 0) & (x0 + 1 < w) & (y0 + 1 < h)
    x0c, y0c = np.clip(x0, 0, w - 2), np.clip(y0, 0, h - 2)
    top = value[y0c, x0c] * (1 - fx) + value[y0c, x0c + 1] * fx
    bottom = value[y0c + 1, x0c] * (1 - fx) + value[y0c + 1, x0c + 1] * fx
    out = top * (1 - fy) + bottom * fy
    out[~inside] = fill
    return out


def photo(path, fixture, scale=1.0, degrees=0.0, mirrored=False, fill=HOLDER, margin=0.0, copies=1, bow=0.0):
    """Writes a photo of the fixture negative (a DNG's path, or camera values already made); returns nothing.

    margin: share of the film's size of holder or light table showing round it. copies: strips one above
    the other (the second one turned half round, as strips lie in a sleeve either way)."""
    value = fixture if isinstance(fixture, np.ndarray) else film(fixture)
    if mirrored:
        value = value[:, ::-1]
    if copies == 2:
        gap = np.full((int(0.1 * value.shape[0]), value.shape[1], 3), fill)
        value = np.concatenate([value, gap, value[::-1, ::-1]], axis=0)
    h, w, _ = value.shape
    if margin:
        m = int(margin * max(h, w))
        framed = np.full((h + 2 * m, w + 2 * m, 3), fill)
        framed[m:m + h, m:m + w] = value
        value = framed
    out = transform(value, scale=scale, degrees=degrees, fill=fill, bow=bow)
    make_negative.write_dng(str(path), np.clip(out, 0, 1), linear=True)
