"""A strip of 35 mm film as a camera photographing it sees it: frames between two rebates of clear film, each
with a row of sprocket holes at the standard's sizes (holes 1.98 mm along the film by 2.79 mm across, 4.75 mm
apart, 2.01 mm in from its edge; frames 24 x 36 mm, 38 mm apart), lying in a black holder or on a light table,
turned by any angle. The frames are exposed from make_negative's test chart onto its film model.

Light through a hole is the light behind the film; clear film passes the base's share of it (base and fog of
0.3 density on black-and-white film, 0.2 on colour film under its mask). Film put back onto film from a
positive, as the edge fixture was, shows its holes dense instead ("dense").
"""
import numpy as np

import make_negative

FILM_MM = 35.0
HOLE_ALONG, HOLE_ACROSS, PITCH, HOLE_IN = 1.98, 2.79, 4.75, 2.01
FRAME_ALONG, FRAME_ACROSS, FRAME_PITCH = 36.0, 24.0, 38.0
BEHIND = 1.0  # the light behind the film: at the sensor's clip
# The clear film's density, over the mask's own in green and blue on colour film: base and fog.
BASE_DENSITY = {"bw": 0.3, "colour": 0.2}


def strip(px_per_mm, frames=3, film=None, holes="lit"):
    """The strip's camera values (rows across the film, columns along it) and its mask of film, as floats."""
    film = film or make_negative.DEFAULT_FILM
    w, h = int(frames * FRAME_PITCH * px_per_mm), int(FILM_MM * px_per_mm)
    base = np.array(film["base"], dtype=np.float64) / max(film["base"])
    clear = BEHIND * 10 ** -BASE_DENSITY["bw" if film.get("bw") else "colour"] * base
    value = np.empty((h, w, 3))
    value[:] = clear
    fw, fh = int(FRAME_ALONG * px_per_mm), int(FRAME_ACROSS * px_per_mm)
    chart = make_negative.test_chart(fw, fh, bw=film.get("bw", False))
    frame = make_negative.expose(chart, film, border=0.0) * (clear / (0.92 * base))  # its clear film as the rebate's
    top = (h - fh) // 2
    for k in range(frames):
        x = int((k * FRAME_PITCH + 1) * px_per_mm)
        value[top:top + fh, x:x + fw] = np.minimum(frame, clear)
    if holes:
        inside = BEHIND if holes == "lit" else 0.005 * clear
        hw, hh, hin = int(HOLE_ALONG * px_per_mm), int(HOLE_ACROSS * px_per_mm), int(HOLE_IN * px_per_mm)
        for x in np.arange(0.5 * PITCH, w / px_per_mm - PITCH, PITCH):
            x0 = int(x * px_per_mm)
            value[hin:hin + hh, x0:x0 + hw] = inside
            value[h - hin - hh:h - hin, x0:x0 + hw] = inside
    return value


def photo(path, px_per_mm=8.0, frames=3, film=None, holes="lit", degrees=0.0, fill="holder", margin_mm=6.0, strips=1,
          gap_mm=3.0):
    """Writes the strip's photo as a linear DNG: turned anticlockwise by `degrees`, `margin_mm` of the holder's
    black (fill "holder") or of the light table (fill "table", at the sensor's clip) showing round it. strips:
    strips one above the other, `gap_mm` apart, their ends and holes lined up (a sheet of a roll's strips)."""
    one = strip(px_per_mm, frames, film, holes)
    behind = BEHIND if fill == "table" else make_negative.HOLDER
    gap = np.full((int(gap_mm * px_per_mm), one.shape[1], 3), behind)
    value = np.concatenate([part for _ in range(strips) for part in (one, gap)][:-1], axis=0)
    h, w, _ = value.shape
    a = np.radians(degrees)
    c, s = np.cos(a), np.sin(a)
    m = margin_mm * px_per_mm
    oh, ow = int(abs(h * c) + abs(w * s) + 2 * m), int(abs(w * c) + abs(h * s) + 2 * m)
    yy, xx = np.mgrid[0:oh, 0:ow].astype(np.float64)
    dx, dy = xx + 0.5 - ow / 2, yy + 0.5 - oh / 2
    sx = np.floor(c * dx - s * dy + w / 2).astype(int)
    sy = np.floor(s * dx + c * dy + h / 2).astype(int)
    inside = (sx >= 0) & (sy >= 0) & (sx < w) & (sy < h)
    out = np.full((oh, ow, 3), behind)
    out[inside] = value[sy[inside], sx[inside]]
    make_negative.write_dng(str(path), np.clip(out, 0, 1), linear=True)
