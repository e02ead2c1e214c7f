"""What a picture of film loses on its way to us, applied to the frame of ../shared/fixtures/edge.

Two stages, as the pictures come about. The positive found on the web: resized in sRGB by an image program
(Lanczos, which filters when shrinking), saved as a JPEG (4:2:0 chroma, 8x8 blocks), perhaps set in a larger
picture with black round the film. The negative photographed by a camera: a lens out of focus (a disc of light,
not a Gaussian), and sensor noise (photon shot noise and read noise, in electrons, as a small phone sensor at
high ISO gives it) and veiling glare in its lens. And film itself: a weakly developed film, whose print and
picture are both thinner (every density over the base scaled down).
"""
import io
import tempfile

import numpy as np
from PIL import Image

import film_photo
import make_negative


def web_positive(positive, scale=1.0, quality=None):
    """The positive (a path, or a PIL image) resized by `scale` and, with `quality`, saved as a JPEG and
    decoded again; returns a PIL image (sRGB)."""
    im = positive.convert("RGB") if isinstance(positive, Image.Image) else Image.open(str(positive)).convert("RGB")
    if scale != 1.0:
        im = im.resize((max(1, round(im.width * scale)), max(1, round(im.height * scale))), Image.LANCZOS)
    if quality:
        buf = io.BytesIO()
        im.save(buf, "JPEG", quality=quality, subsampling=2)
        buf.seek(0)
        im = Image.open(buf).convert("RGB")
    return im


def negative(positive, film=None):
    """A PIL positive exposed onto `film` (make_negative's model; colour by default): camera values HxWx3."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        positive.save(f.name)
        return film_photo.negative_of(f.name, film or make_negative.DEFAULT_FILM)


def thinner(value, share):
    """The negative developed weakly: each density over the clear film's is `share` of what it was."""
    clear = np.percentile(value.reshape(-1, 3), 99.5, axis=0)
    density = -np.log10(np.clip(value / clear, 1e-6, 1))
    return clear * 10.0 ** (-share * density)


def veiling_glare(value, share):
    """Light scattered inside the camera's lens, spread evenly over the photo: `share` of the brightest film
    light added everywhere, which thins every density seen (a bright light table, a dirty or cheap lens)."""
    clear = np.percentile(value.reshape(-1, 3), 99.5, axis=0)
    return value + share * clear


def defocus(value, radius):
    """Seen through a lens out of focus: each point spread over a disc of `radius` pixels."""
    if radius <= 0:
        return value
    r = int(np.ceil(radius))
    yy, xx = np.mgrid[-r:r + 1, -r:r + 1]
    # Coverage of each pixel by the disc, from its centre's distance to the rim.
    disc = np.clip(radius + 0.5 - np.hypot(yy, xx), 0, 1)
    disc /= disc.sum()
    padded = np.pad(value, ((r, r), (r, r), (0, 0)), mode="edge")
    out = np.zeros_like(value)
    h, w, _ = value.shape
    for dy in range(2 * r + 1):
        for dx in range(2 * r + 1):
            if disc[dy, dx]:
                out += disc[dy, dx] * padded[dy:dy + h, dx:dx + w]
    return out


def sensor_noise(value, electrons, read=3.0, seed=7):
    """Photon shot noise for a sensor that collects `electrons` at full scale, and `read` electrons of read
    noise: a phone's small pixels at ISO 800 to 1600 hold a few hundred electrons at full scale."""
    rng = np.random.default_rng(seed)
    e = np.clip(value, 0, 1) * electrons
    noisy = rng.poisson(e).astype(np.float64) + rng.normal(0, read, e.shape)
    return np.clip(noisy / electrons, 0, 1)


def in_black(positive, share):
    """The PIL positive in a larger picture, `share` of its longer side of black all round it: the open light
    round the film of a scan or a light-table photo, inverted."""
    pad = int(share * max(positive.size))
    larger = Image.new("RGB", (positive.width + 2 * pad, positive.height + 2 * pad))
    larger.paste(positive, (pad, pad))
    return larger


def variant(path, positive, film=None, scale=1.0, quality=None, faint=1.0, glare=0.0, blur=0.0, electrons=None,
            surround=0.0):
    """Writes a linear DNG of the positive at `positive` seen with the given flaws; returns nothing.
    surround: the positive set in black of this share of its size first (clear film round it on the negative)."""
    seen = web_positive(positive, scale, quality)
    value = negative(in_black(seen, surround) if surround else seen, film)
    if faint != 1.0:
        value = thinner(value, faint)
    if glare:
        value = veiling_glare(value, glare)
    value = defocus(value, blur)
    if electrons:
        value = sensor_noise(value, electrons)
    make_negative.write_dng(str(path), np.clip(value, 0, 1), linear=True)
