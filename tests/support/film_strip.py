"""A strip of 35 mm film as a camera photographing it sees it: frames between two rebates of clear film, each
with a row of sprocket holes at the standard's sizes (holes 1.98 mm along the film by 2.79 mm across, 4.75 mm
apart, 2.01 mm in from its edge; frames 24 x 36 mm, 38 mm apart), lying in a black holder or on a light table,
turned by any angle. The frames are exposed from make_negative's test chart onto its film model.

Light through a hole is the light behind the film; clear film passes the base's share of it (base and fog of
0.3 density on black-and-white film, 0.2 on colour film under its mask). Film put back onto film from a
positive, as the edge fixture was, shows its holes dense instead ("dense").

contact_sheet() lays strips of half-frame film (frames 18 x 24 mm) side by side on a flatbed, with the maker's
print on their rebates, as a scanner sees them: at the resolution that gives the letters their height, softened
by the scanner's optics.
"""
import numpy as np

import edge_print
import make_negative

FILM_MM = 35.0
HOLE_ALONG, HOLE_ACROSS, PITCH, HOLE_IN = 1.98, 2.79, 4.75, 2.01
FRAME_ALONG, FRAME_ACROSS, FRAME_PITCH = 36.0, 24.0, 38.0
HALF_ALONG, HALF_PITCH = 18.0, 19.0
# Edge print lies between the film's edge and its holes: letters about 1.2 mm high, 0.4 mm in from the edge.
LETTER_MM, PRINT_IN = 1.2, 0.4
BEHIND = 1.0  # the light behind the film: at the sensor's clip
# The clear film's density, over the mask's own in green and blue on colour film: base and fog.
BASE_DENSITY = {"bw": 0.3, "colour": 0.2}


def strip(px_per_mm, frames=3, film=None, holes="lit", half=False):
    """The strip's camera values (rows across the film, columns along it) and its mask of film, as floats.
    half: half-frame film, its frames 18 mm along the film by 24 across, 19 mm apart."""
    film = film or make_negative.DEFAULT_FILM
    along, pitch = (HALF_ALONG, HALF_PITCH) if half else (FRAME_ALONG, FRAME_PITCH)
    w, h = int(frames * pitch * px_per_mm), int(FILM_MM * px_per_mm)
    base = np.array(film["base"], dtype=np.float64) / max(film["base"])
    clear = BEHIND * 10 ** -BASE_DENSITY["bw" if film.get("bw") else "colour"] * base
    value = np.empty((h, w, 3))
    value[:] = clear
    fw, fh = int(along * px_per_mm), int(FRAME_ACROSS * px_per_mm)
    chart = make_negative.test_chart(fw, fh, bw=film.get("bw", False))
    frame = make_negative.expose(chart, film, border=0.0) * (clear / (0.92 * base))  # its clear film as the rebate's
    top = (h - fh) // 2
    for k in range(frames):
        x = int((k * pitch + 1) * px_per_mm)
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


def printed(value, px_per_mm, name, numbers=True, solid=True, density=1.1):
    """The strip with its maker's print: `name` every other frame along one edge, between the film's edge and
    its holes, and frame numbers along the other, `density` over the clear film (the maker's latent print
    develops with the film: fainter where the film was developed less)."""
    letter = LETTER_MM * px_per_mm
    h, w, _ = value.shape
    inset = int(PRINT_IN * px_per_mm)
    colour = (1, 1, 1)
    art = edge_print.dots(name, letter, solid)
    step = int(2 * HALF_PITCH * px_per_mm)
    for k, x in enumerate(range(int(3 * px_per_mm), w - art.shape[1], step)):
        edge_print.stamp(value, art, x, h - inset - art.shape[0], density, colour)
        if numbers:
            mark = edge_print.dots(str(k + 1), letter, solid)
            edge_print.stamp(value, mark, x + step // 2, inset, density, colour)
    return value


def contact_sheet(path, letter=14.0, strips=6, frames=6, name="FOMAPAN 100", film=None, fill="table", degrees=1.0,
                  mirrored=False, blur=0.7, density=1.1, seed=3):
    """Writes a flatbed scan of half-frame strips laid side by side on the glass as a linear DNG: letters `letter`
    pixels high (the scan's resolution follows from them), each strip laid by hand up to `degrees` askew and a
    little apart from the next, the scanner's lamp (fill "table", clipped) or a mask's black round them.
    mirrored: the strips lie base up, their print seen through the base. blur: the scanner's softness (pixels)."""
    film = film or make_negative.BW_FILM
    px_per_mm = letter / LETTER_MM
    rng = np.random.default_rng(seed)
    one = printed(strip(px_per_mm, frames, film, "lit", half=True), px_per_mm, name, density=density)
    if mirrored:
        one = one[:, ::-1]
    sh, sw, _ = one.shape
    pitch, margin = int(39 * px_per_mm), int(8 * px_per_mm)
    oh, ow = strips * pitch + 2 * margin, sw + 2 * margin + int(6 * px_per_mm)
    behind = BEHIND if fill == "table" else make_negative.HOLDER
    out = np.full((oh, ow, 3), float(behind))
    yy, xx = np.mgrid[0:oh, 0:ow].astype(np.float64)
    for i in range(strips):
        a = np.radians(rng.uniform(-degrees, degrees))
        cx = margin + sw / 2 + rng.uniform(0, 6 * px_per_mm)
        cy = margin + i * pitch + sh / 2 + rng.uniform(-1, 1) * px_per_mm
        dx, dy = xx + 0.5 - cx, yy + 0.5 - cy
        sx = np.cos(a) * dx - np.sin(a) * dy + sw / 2 - 0.5
        sy = np.sin(a) * dx + np.cos(a) * dy + sh / 2 - 0.5
        inside = (sx >= 0) & (sy >= 0) & (sx < sw - 1) & (sy < sh - 1)
        x0, y0 = np.floor(sx[inside]).astype(int), np.floor(sy[inside]).astype(int)
        fx, fy = (sx[inside] - x0)[:, None], (sy[inside] - y0)[:, None]
        top = one[y0, x0] * (1 - fx) + one[y0, x0 + 1] * fx
        bottom = one[y0 + 1, x0] * (1 - fx) + one[y0 + 1, x0 + 1] * fx
        out[inside] = top * (1 - fy) + bottom * fy
    out = edge_print.gaussian_blur(out, blur)
    make_negative.write_dng(str(path), np.clip(out, 0, 1), linear=True)
