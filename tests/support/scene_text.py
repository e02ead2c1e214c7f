"""Negatives of night scenes that carry a film's name in the picture: a lit sign, a banner, a dot-matrix
display. Light letters on a dark ground in the scene are dense letters on nearly clear film in the
negative, which is how edge print looks; only where they lie tells them apart. The text is drawn with a
real font (PIL), the scene exposed onto film with make_negative's film model.

A night sky is exposed far below the film's speed point, in its toe: on the negative it is as clear as the
film's rebate, up to the photo's border when the frame fills the photo. What tells a sign from edge print is
where it stands: edge print lies outside the picture, on the rebate between the picture's edge and the film's
edge (the sprocket holes), and runs along them."""
import numpy as np
from PIL import Image, ImageDraw, ImageFont

import edge_print
import make_negative

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def _text(text, height, degrees=0.0):
    """Coverage (0..1) of `text` in the font, letters about `height` pixels high, turned anticlockwise."""
    font = ImageFont.truetype(FONT, max(4, int(height * 1.35)))
    left, top, right, bottom = font.getbbox(text)
    img = Image.new("L", (right - left + 4, bottom - top + 4), 0)
    ImageDraw.Draw(img).text((2 - left, 2 - top), text, font=font, fill=255)
    if degrees:
        img = img.rotate(degrees, resample=Image.BICUBIC, expand=True)
    return np.asarray(img, dtype=np.float64) / 255


def _glow(cov, reach):
    """The halo a lit sign throws into the night air and the lens: its light spread over `reach` pixels."""
    if reach < 1:
        return cov, 0
    k = np.exp(-0.5 * (np.arange(-3 * reach, 3 * reach + 1) / reach) ** 2)
    k /= k.sum()
    pad = 3 * reach
    g = np.pad(cov, pad)
    g = np.apply_along_axis(lambda r: np.convolve(r, k, mode="same"), 1, g)
    g = np.apply_along_axis(lambda c: np.convolve(c, k, mode="same"), 0, g)
    return g, pad


def _paste(pos, cov, colour, x, y):
    """Light `colour` where `cov` lies, its top left at x, y (cut where it runs off the scene)."""
    h, w, _ = pos.shape
    ch, cw = cov.shape
    x0, y0, x1, y1 = max(0, x), max(0, y), min(w, x + cw), min(h, y + ch)
    if x1 <= x0 or y1 <= y0:
        return
    c = cov[y0 - y:y1 - y, x0 - x:x1 - x][..., None]
    pos[y0:y1, x0:x1] = pos[y0:y1, x0:x1] * (1 - c) + c * np.asarray(colour)


def scene(kind, text, width=1500, height=1000, letter=None, at=None, degrees=0.0, roof=0.45, seed=7):
    """A positive (linear, 0..1) of a street at night: the sky (darkest at the top, lit by the town near the
    roofs), walls with lit windows below `roof` (a share of the height; None: the sky fills the frame), and
    the text as `kind` shows it: "sign" (lit letters standing in the sky, glowing), "banner" (a dark cloth
    across a brightly lit shop front, its letters lit), "display" (a dot-matrix panel of lit dots on black).
    letter: the letters' height in pixels; at: the text's centre as shares of the width and height;
    degrees: the text turned anticlockwise (a sign seen at an angle, a banner hung askew)."""
    rng = np.random.default_rng(seed)
    yy = np.arange(height)[:, None, None] / height
    pos = (0.002 + 0.006 * yy) * np.array([0.9, 0.95, 1.2])  # the night sky, lit by the town below it
    pos = pos * (1 + 0.05 * rng.standard_normal((height, width, 1))) + np.zeros((height, width, 3))
    top = height if roof is None else int(roof * height)
    if roof is not None:
        pos[top:] = 0.02 + 0.01 * rng.random((height - top, 1, 1))  # walls
        for _ in range(40):  # lit windows
            x, y = rng.integers(0, width - 40), rng.integers(top + 20, height - 60)
            pos[y:y + 40, x:x + 28] = (0.5, 0.35, 0.15)
    if letter is None:
        letter = min(height // 14, int(0.7 * width / len(text)))
    if kind == "display":
        cov = edge_print.dots(text, letter)
        if degrees:
            cov = np.asarray(Image.fromarray((255 * cov).astype(np.uint8)).rotate(
                degrees, resample=Image.BICUBIC, expand=True), dtype=np.float64) / 255
        lit = (1.0, 0.45, 0.05)  # amber dots
    else:
        cov = _text(text, letter, degrees)
        lit = (0.9, 0.2, 0.15) if kind == "sign" else (0.95, 0.95, 0.9)
    cov = cov[:, :int(0.96 * width)]
    ch, cw = cov.shape
    if at is None:  # as a street shows them: the sign on the roof, the banner across the shop below it
        at = (0.5, (top - 0.5 * ch - letter) / height if kind == "sign" else (top + letter + 0.5 * ch) / height)
    x, y = int(at[0] * width - cw / 2), int(at[1] * height - ch / 2)
    if kind == "banner":  # the shop front lit behind and round the cloth
        m = max(2, letter // 2)
        sy0, sy1 = max(0, y - 3 * letter), min(height, y + ch + 4 * letter)
        pos[sy0:sy1, max(0, x - 3 * m):x + cw + 3 * m] = (0.75, 0.7, 0.55)
        cloth = np.zeros((ch + 2 * m, cw + 2 * m))
        cloth[m:-m or None, m:-m or None] = 1
        if degrees:
            cloth = np.asarray(Image.fromarray((255 * cloth).astype(np.uint8)).rotate(
                degrees, resample=Image.BILINEAR, expand=True), dtype=np.float64) / 255
        _paste(pos, cloth, (0.003, 0.003, 0.003), x + cw // 2 - cloth.shape[1] // 2, y + ch // 2 - cloth.shape[0] // 2)
    elif kind == "display":
        m = max(2, letter // 2)
        _paste(pos, np.ones((ch + 2 * m, cw + 2 * m)), (0.003, 0.003, 0.003), x - m, y - m)
    else:  # the sign's light glows in the air round it
        g, pad = _glow(cov, max(1, letter // 4))
        _paste(pos, np.clip(g, 0, 1) * 0.08, lit, x - pad, y - pad)
    _paste(pos, cov, lit, x, y)
    return pos


def make(path, kind, text, width=1500, height=1000, film=None, border=0.03, rebate=None, **view):
    """Writes the scene's negative as a DNG. border: the frame's own clear film round it (0: the frame fills
    the photo). rebate: the film's edge above the frame as well, with its sprocket holes: "" for a rebate
    without print, else the print on it. view: what scene() takes besides."""
    film = film or make_negative.DEFAULT_FILM
    if rebate is None:
        value = make_negative.expose(scene(kind, text, width, height, **view), film, border=border)
        make_negative.write_dng(path, value, linear=True)
        return
    edge_print.make(path, edge=(rebate,), width=width, height=height, film=film, border=border,
                    positive=lambda w, h: scene(kind, text, w, h, **view))
