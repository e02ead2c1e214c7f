"""Film the calibration file does not know, on real scenes: faithful colour and a black film border."""
import numpy as np
import pytest

import colour
import make_negative
from conftest import RAWS, read_picture, render

PER_CHANNEL_BAR = 1.0  # mean CIEDE2000 (chroma and hue) after one fitted gain per channel
NEUTRAL_BAR = 2.0      # the same with one overall gain only, for scenes in neutral light

SCENES = ["blackmagic-pocket-4k.dng", "canon-550d-magiclantern.dng", "canon-powershot-g2.crw",
          "canon-powershot-s40.crw", "kodak-dc50.kdc", "chart", "warm-light"]

# The 550D's chart stands in a lamp-lit room before a daylit window: its shadows are yellow and its highlights
# blue, so its colours change with brightness just as a film's differing channel contrasts make them change.
# From one frame the two cannot be told apart (the scene alone measures as channel contrasts 1.20 and 1.15
# times green's), and with two lights it has no one neutral to balance to.
MISSES = {("canon-550d-magiclantern.dng", f) for f in make_negative.UNKNOWN_FILMS}


def inner(a):
    h, w = a.shape[:2]
    return a[int(h * 0.08):int(h * 0.92), int(w * 0.08):int(w * 0.92)]


@pytest.fixture(scope="session")
def scenes():
    """Positives (linear sRGB): real raw files decoded and shrunk, the chart, a scene under warm light."""
    out = {name: make_negative.scene_from_raw(RAWS / name) for name in SCENES if "." in name}
    out["chart"] = make_negative.test_chart(480, 320)
    out["warm-light"] = out["blackmagic-pocket-4k.dng"] * make_negative.WARM_LIGHT
    return out


def convert(tmp_path, positive, film, bw=False):
    # Three samples per pixel, as scanners write: the colour is the film's and the core's, not a demosaic's.
    raw = tmp_path / "neg.dng"
    make_negative.make(str(raw), positive=positive, film=film, linear=True, bw=bw)
    out = tmp_path / "pos.tif"
    p, reply = render({"input": str(raw), "output": str(out), "format": "tiff", "film": ""})
    assert p.returncode == 0, p.stderr
    return colour.srgb_to_linear(read_picture(out)[0]), reply


@pytest.mark.parametrize("film", sorted(make_negative.UNKNOWN_FILMS))
@pytest.mark.parametrize("scene", SCENES)
def test_colour_on_unknown_film(scenes, tmp_path, request, scene, film):
    if (scene, film) in MISSES:
        request.applymarker(pytest.mark.xfail(reason="two lights: the scene's colours follow its brightness",
                                              strict=True))
    positive = scenes[scene]
    got, reply = convert(tmp_path, positive, make_negative.UNKNOWN_FILMS[film])
    known = positive[:got.shape[0], :got.shape[1]]
    per_channel = colour.chroma_delta_e(inner(got), inner(known), per_channel=True)
    assert per_channel <= PER_CHANNEL_BAR, f"after a gain per channel: {per_channel:.2f}"
    if scene != "warm-light":
        neutral = colour.chroma_delta_e(inner(got), inner(known))
        assert neutral <= NEUTRAL_BAR, f"with no colour gain: {neutral:.2f}"


def test_plain_inversion_fails_the_bars(scenes):
    positive = scenes["blackmagic-pocket-4k.dng"]
    neg = make_negative.expose(positive, make_negative.UNKNOWN_FILMS["wide-blue"])
    inverted = colour.srgb_to_linear(1.0 - colour.linear_to_srgb(neg / neg.max()))
    assert colour.chroma_delta_e(inner(inverted), inner(positive), per_channel=True) > PER_CHANNEL_BAR
    assert colour.chroma_delta_e(inner(inverted), inner(positive)) > NEUTRAL_BAR


@pytest.mark.parametrize("bw", [False, True])
def test_film_border_prints_as_neutral_black(scenes, tmp_path, bw):
    positive = scenes["canon-powershot-s40.crw"]
    if bw:
        positive = np.repeat((positive @ np.array([0.2126, 0.7152, 0.0722]))[..., None], 3, axis=2)
    film = make_negative.BW_FILM if bw else make_negative.UNKNOWN_FILMS["wide-blue"]
    got, _ = convert(tmp_path, positive, film, bw=bw)
    h, w = got.shape[:2]
    # The clear film around the frame (make_negative leaves 5% on every side).
    border = np.concatenate([got[:int(h * 0.04)].reshape(-1, 3), got[:, :int(w * 0.04)].reshape(-1, 3)])
    assert border.max() < 0.004, border.max(axis=0)
    # The frame itself is not black.
    assert inner(got).mean() > 0.05
