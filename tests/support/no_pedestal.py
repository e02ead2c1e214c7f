"""Negatives as a sensor or film scanner without a black pedestal records them: black is 0 and white the
largest value the samples hold. Such a sensor's dark noise is cut off at 0, so an opaque holder reads
exactly 0, and a bare light table beside the strip, brighter than the film's base, clips at white.

Usage from a test: make(path, band="light" or "holder", side="top", "bottom", "left" or "right", rows=6,
bits=16 or 8, linear=False). band=None: no band at all."""
import contextlib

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


def make(path, band=None, side="top", rows=6, bits=16, linear=False, width=480, height=320):
    """Writes the negative (black 0, white 65535 scaled to `bits`) and returns the positive it shows."""
    positive = make_negative.test_chart(width, height)
    value = make_negative.expose(positive, make_negative.DEFAULT_FILM)
    if band is not None:
        h, w = value.shape[:2]
        h -= h % 2  # the rows the writer keeps
        w -= w % 2
        where = {"top": (slice(0, rows), slice(None)), "bottom": (slice(h - rows, h), slice(None)),
                 "left": (slice(None), slice(0, rows)), "right": (slice(None), slice(w - rows, w))}[side]
        value[where] = BAND_LEVEL[band]
    with _levels(0, 65535):
        make_negative.write_dng(path, value, linear=linear, bits=bits)
    return positive
