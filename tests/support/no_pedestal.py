"""Negatives as a sensor or film scanner without a black pedestal records them: black is 0 and white the
largest value the samples hold. Such a sensor's dark noise is cut off at 0, so an opaque holder reads
exactly 0, and a bare light table beside the strip, brighter than the film's base, clips at white.

Usage from a test: make(path, band="light" or "holder", side="top", "bottom", "middle", "left" or "right",
rows=6, bits=16 or 8, linear=False, slope=0: rows of band a photosite along its top or bottom edge). band=None: no band at all. levels=(black, white) writes the same scene as a
sensor with a pedestal would (its white may lie under the largest value its bits hold: clipped light reads that
value, above white)."""
import contextlib

import numpy as np

import make_negative

BAND_LEVEL = {"light": 4.0, "holder": 0.0}  # a bare light table, far beyond clipping; an opaque holder


@contextlib.contextmanager
def _levels(black, white):
    saved = make_negative.BLACK, make_negative.WHITE
    make_negative.BLACK, make_negative.WHITE = black, white
    try:
        yield
    finally:
        make_negative.BLACK, make_negative.WHITE = saved


def _askew(value, band, side, rows, slope):
    """The band's edge (top or bottom) turned by `slope` rows a photosite and drawn by a lens: the band covers
    each photosite in part over about two photosites across the edge."""
    h, w = value.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w]
    edge = rows + slope * (xx - w / 2)
    depth = edge - (yy + 0.5) if side == "top" else (yy + 0.5) - (h - edge)
    cover = np.clip(depth / 2 + 0.5, 0, 1)[..., None]
    value[:] = cover * BAND_LEVEL[band] + (1 - cover) * value


def make(path, band=None, side="top", rows=6, bits=16, linear=False, width=480, height=320, levels=(0, 65535),
         slope=0.0):
    """Writes the negative (black 0, white 65535 scaled to `bits`, unless levels say otherwise) and returns the
    positive it shows."""
    positive = make_negative.test_chart(width, height)
    value = make_negative.expose(positive, make_negative.DEFAULT_FILM)
    if band is not None:
        h, w = value.shape[:2]
        h -= h % 2  # the rows the writer keeps
        w -= w % 2
        where = {"top": (slice(0, rows), slice(None)), "bottom": (slice(h - rows, h), slice(None)),
                 "left": (slice(None), slice(0, rows)), "right": (slice(None), slice(w - rows, w)),
                 "middle": (slice(h // 2 - rows // 2, h // 2 - rows // 2 + rows), slice(None))}[side]
        if slope:
            _askew(value[:h, :w], band, side, rows, slope)
        else:
            value[where] = BAND_LEVEL[band]
    with _levels(*levels):
        make_negative.write_dng(path, value, linear=linear, bits=bits)
    return positive
