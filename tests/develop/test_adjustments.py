"""Every adjustment moves the picture the way its name says; rotation turns it."""
import numpy as np
import pytest

import colour
from conftest import BW_STOCK, COLOUR_STOCK, read_picture, render


def rendered(negatives, tmp_path, name="colour", settings=None, film=COLOUR_STOCK, **extra):
    out = tmp_path / f"r{len(list(tmp_path.iterdir()))}.tif"
    p, reply = render({"input": str(negatives[name][0]), "output": str(out), "format": "tiff", "film": film,
                       "settings": settings or {}, **extra})
    assert p.returncode == 0, p.stderr
    got, _ = read_picture(out)
    h, w = got.shape[:2]
    return got[int(h * 0.1):int(h * 0.9), int(w * 0.1):int(w * 0.9)]


def luma(a):
    return a @ np.array([0.2126, 0.7152, 0.0722])


def chroma(a):
    lab = colour.linear_to_lab(colour.srgb_to_linear(a))
    return np.hypot(lab[..., 1], lab[..., 2]).mean()


def detail(a):
    """Energy of fine detail: mean absolute difference between neighbours."""
    y = luma(a)
    return np.abs(np.diff(y, axis=0)).mean() + np.abs(np.diff(y, axis=1)).mean()


def red_vs_blue(a):
    return (a[..., 0] - a[..., 2]).mean()


def magenta_vs_green(a):
    return ((a[..., 0] + a[..., 2]) / 2 - a[..., 1]).mean()


def dark_part(a, ref):
    return luma(a)[luma(ref) < 0.25].mean()


def bright_part(a, ref):
    return luma(a)[luma(ref) > 0.75].mean()


# setting, value, measure(picture, neutral picture); the measure must rise with positive values
CASES = [
    ("warmth", 60, lambda a, n: red_vs_blue(a)),
    ("tint", 60, lambda a, n: magenta_vs_green(a)),
    ("brightness", 60, lambda a, n: luma(a).mean()),
    ("contrast", 60, lambda a, n: luma(a).std()),
    ("saturation", 60, lambda a, n: chroma(a)),
    ("shadows", 60, lambda a, n: dark_part(a, n)),
    ("highlights", 60, lambda a, n: bright_part(a, n)),
    ("texture", 80, lambda a, n: detail(a)),
]


@pytest.fixture(scope="module")
def neutral(negatives, tmp_path_factory):
    return rendered(negatives, tmp_path_factory.mktemp("neutral"))


@pytest.mark.parametrize("key,value,measure", CASES, ids=[c[0] for c in CASES])
def test_adjustment_moves_the_right_way(negatives, tmp_path, neutral, key, value, measure):
    up = measure(rendered(negatives, tmp_path, settings={key: value}), neutral)
    down = measure(rendered(negatives, tmp_path, settings={key: -value}), neutral)
    base = measure(neutral, neutral)
    assert down < base < up, (down, base, up)


def test_shadows_and_highlights_keep_to_their_range(negatives, tmp_path, neutral):
    shadows = rendered(negatives, tmp_path, settings={"shadows": 80})
    highlights = rendered(negatives, tmp_path, settings={"highlights": -80})
    # Lifting shadows barely touches the highlights, and the other way round.
    assert abs(bright_part(shadows, neutral) - bright_part(neutral, neutral)) < 0.02
    assert abs(dark_part(highlights, neutral) - dark_part(neutral, neutral)) < 0.02


def test_full_desaturation_gives_grey(negatives, tmp_path):
    assert chroma(rendered(negatives, tmp_path, settings={"saturation": -100})) < 1.0


def test_sharpen_levels_add_detail_in_order(negatives, tmp_path, neutral):
    levels = [detail(neutral)] + [detail(rendered(negatives, tmp_path, settings={"sharpen": s}))
                                  for s in ("light", "medium", "strong")]
    assert levels == sorted(levels) and levels[0] < levels[-1]


def test_dust_removal_takes_out_specks(negatives, tmp_path):
    changed = lambda a, b: (np.abs(luma(a) - luma(b)) > 0.1).sum()  # noqa: E731
    # Dust blocks light, so on the positive it shows as bright specks.
    clean = rendered(negatives, tmp_path)
    dusty = rendered(negatives, tmp_path, name="dusty")
    clean_on = rendered(negatives, tmp_path, settings={"dust": "on"})
    dusty_on = rendered(negatives, tmp_path, name="dusty", settings={"dust": "on"})
    assert changed(dusty, clean) > 50
    assert changed(dusty_on, clean_on) < 0.3 * changed(dusty, clean)
    # A clean frame stays nearly as it was.
    assert changed(clean_on, clean) < 0.01 * clean.shape[0] * clean.shape[1]


@pytest.mark.parametrize("tone,sign", [("warm", 1), ("cool", -1)])
def test_black_and_white_tone(negatives, tmp_path, tone, sign):
    neutral_bw = rendered(negatives, tmp_path, name="bw", film=BW_STOCK)
    assert abs(red_vs_blue(neutral_bw)) < 0.005
    toned = rendered(negatives, tmp_path, name="bw", film=BW_STOCK, settings={"bw_tone": tone})
    assert sign * red_vs_blue(toned) > 0.01


@pytest.mark.parametrize("turn,k", [(90, -1), (180, 2), (270, 1)])
def test_rotation_turns_clockwise(negatives, tmp_path, turn, k):
    straight = rendered(negatives, tmp_path)
    turned = rendered(negatives, tmp_path, rotate=turn)
    expected = np.rot90(straight, k)  # np.rot90 turns counter-clockwise for positive k
    assert turned.shape == expected.shape
    assert np.abs(turned - expected).mean() < 0.002
