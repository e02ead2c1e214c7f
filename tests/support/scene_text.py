"""Negatives of night scenes that carry a film's name in the picture: a lit sign, a banner, a dot-matrix
display. Light letters on a dark ground in the scene are dense letters on nearly clear film in the
negative, which is how edge print looks; only where they lie tells them apart. The text is drawn with a
real font (PIL), the scene exposed onto film with make_negative's film model."""
import numpy as np
from PIL import Image, ImageDraw, ImageFont

import edge_print
import make_negative

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def _text(text, height):
    """Coverage (0..1) of `text` in the font, letters about `height` pixels high."""
    font = ImageFont.truetype(FONT, int(height * 1.35))
    left, top, right, bottom = font.getbbox(text)
    img = Image.new("L", (right - left + 4, bottom - top + 4), 0)
    ImageDraw.Draw(img).text((2 - left, 2 - top), text, font=font, fill=255)
    return np.asarray(img, dtype=np.float64) / 255


def scene(kind, text, width=1500, height=1000):
    """A positive (linear, 0..1) of a dim street at night: buildings, lit windows, and the text as `kind`
    shows it: "sign" (lit letters standing against the night sky over a roof), "banner" (a dark cloth
    across a lit shop front, its letters lit), "display" (a dot-matrix panel of lit dots on black)."""
    rng = np.random.default_rng(7)
    pos = np.full((height, width, 3), 0.004)  # the night sky
    roof = int(0.45 * height)
    pos[roof:] = 0.02 + 0.01 * rng.random((height - roof, 1, 1))  # walls
    for _ in range(40):  # lit windows
        x, y = rng.integers(0, width - 40), rng.integers(roof + 20, height - 60)
        pos[y:y + 40, x:x + 28] = (0.5, 0.35, 0.15)
    letter = min(height // 14, int(0.7 * width / len(text)))
    if kind == "display":
        cov = edge_print.dots(text, letter)
        lit = (1.0, 0.45, 0.05)  # amber dots
    else:
        cov = _text(text, letter)
        lit = (0.9, 0.2, 0.15) if kind == "sign" else (0.95, 0.95, 0.9)
    cov = cov[:, :int(0.9 * width)]
    ch, cw = cov.shape
    x = (width - cw) // 2
    y = roof - ch - letter if kind == "sign" else roof + letter
    if kind != "sign":  # the banner's cloth, the display's black panel
        m = letter // 2
        pos[y - m:y + ch + m, x - m:x + cw + m] = 0.003
    pos[y:y + ch, x:x + cw] = pos[y:y + ch, x:x + cw] * (1 - cov[..., None]) + cov[..., None] * np.array(lit)
    return pos


def make(path, kind, text, width=1500, height=1000, film=None):
    """Writes the scene's negative as a DNG, the frame's own borders and no edge print."""
    film = film or make_negative.DEFAULT_FILM
    value = make_negative.expose(scene(kind, text, width, height), film, border=0.03)
    make_negative.write_dng(path, value, linear=True)
