"""Negative to positive: accuracy against known positives, film detection, roll mode."""
import json
import subprocess

import numpy as np
import pytest

import colour
import make_negative
from conftest import BW_STOCK, CALIBRATION, COLOUR_STOCK, FIXTURES, analyse, read_picture, render, run

BAR = 6.0  # mean CIEDE2000 after one overall gain
# Exposure four stops over box speed: every tone of the scene clears the film's toe, where the layers' own speeds
# would shift the darkest tones' colour (the conversion does not undo the toe).
CLEAR_OF_TOE = 16.0


def frame_area(a):
    """The picture inside the strip of clear film that surrounds it (every other pixel is plenty)."""
    h, w = a.shape[:2]
    return a[int(h * 0.06):int(h * 0.94):2, int(w * 0.06):int(w * 0.94):2]


@pytest.mark.parametrize("name,film", [
    ("colour", COLOUR_STOCK),
    ("colour", ""),            # detected
    ("colour_linear", COLOUR_STOCK),
    ("bw", BW_STOCK),
    ("bw", ""),
])
def test_converted_negative_matches_its_positive(negatives, tmp_path, name, film):
    path, positive = negatives[name]
    out = tmp_path / "out.tif"
    p, reply = render({"input": str(path), "output": str(out), "format": "tiff", "film": film})
    assert p.returncode == 0, p.stderr
    got, _ = read_picture(out)
    known = positive[:got.shape[0], :got.shape[1]]
    de = colour.best_gain_delta_e(frame_area(colour.srgb_to_linear(got)), frame_area(known))
    assert de < BAR, f"mean CIEDE2000 {de:.2f}"


EDGE = FIXTURES / "edge"


def with_open_sprocket_holes(folder):
    """The street negative as a camera sees it on a light table: its sprocket holes (dense in the fixture, made
    from a positive) let the light through unfiltered, brighter than the clear film by the orange mask's density
    (about 0.2, 0.45 and 0.7 in red, green and blue), unclipped. The same DNG with the holes' samples changed."""
    import tifffile
    from PIL import Image
    src = EDGE / "portra160-rebate-neg.dng"
    with tifffile.TiffFile(src) as tif:
        page, order = tif.pages[0], tif.byteorder
        neg = page.asarray().astype(np.float64)
        strips = list(zip(page.dataoffsets, page.databytecounts))
    with Image.open(EDGE / "portra160-rebate-pos.jpg") as im:
        pos = np.asarray(im.convert("RGB"))
    rebates = np.zeros(neg.shape[:2], bool)
    rebates[:140] = rebates[775:] = True
    holes = rebates & (pos.min(axis=-1) > 235)  # white in the positive
    clear = rebates & ~holes & (pos.max(axis=-1) < 40)  # the rebate's clear film, black in the positive
    neg[holes] = np.median(neg[clear], axis=0) * 10 ** np.array([0.2, 0.45, 0.7])
    assert neg.max() < 65535 and holes.mean() > 0.03
    data, samples, at = bytearray(src.read_bytes()), neg.astype(order + "u2").tobytes(), 0
    for offset, count in strips:
        data[offset:offset + count] = samples[at:at + count]
        at += count
    out = folder / "open-holes.dng"
    out.write_bytes(data)
    return out


def test_real_negative_prints_as_bright_as_the_positive_it_was_made_from(tmp_path):
    # A daylight street on Portra 160, put onto film from a scanned positive, converted alone with defaults.
    raw = EDGE / "portra160-rebate-neg.dng"
    out = tmp_path / "street.tif"
    p, _ = render({"input": str(raw), "output": str(out), "format": "tiff"})
    assert p.returncode == 0, p.stderr
    got, positive = read_picture(out)[0], read_picture(EDGE / "portra160-rebate-pos.jpg")[0]
    assert got.shape == positive.shape
    picture = (slice(155, 760), slice(40, 960))  # inside the frame, between the rebates and sprocket holes
    lab = [colour.linear_to_lab(colour.srgb_to_linear(a[picture]).reshape(-1, 3)) for a in (got, positive)]
    lightness = [np.median(x[:, 0]) for x in lab]
    assert abs(lightness[0] - lightness[1]) <= 8, f"median L* {lightness[0]:.1f} against {lightness[1]:.1f}"


def test_open_sprocket_holes_are_not_the_film_base(tmp_path):
    # The holes outshine the clear film in every channel, by the mask's density: the base is the rebate's.
    bases = [np.array(analyse(raw)["base"]) for raw in (EDGE / "portra160-rebate-neg.dng",
                                                       with_open_sprocket_holes(tmp_path))]
    assert np.abs(np.log(bases[1] / bases[0])).max() < 0.05, bases


def with_rows_near_the_edge(lit, picture_border=0.2):
    """A chart on the film model, lit dimly enough that light through open holes stays unclipped, with a row of
    eight hole-sized rectangles near the top and the bottom. lit: "holes" (rebates of clear film, the holes the
    bare light, brighter than the clear film by the mask's density: 0.2 decades in red, more in green and blue,
    a fifth dimmer at one end of the row) or "shadows" (no rebate: the rows are black things in the scene)."""
    h, w = 320, 480
    positive = make_negative.test_chart(w, h)
    rows = [(18, 44), (h - 44, h - 18)]
    if lit == "shadows":
        for y0, y1 in rows:
            for k in range(8):
                positive[y0:y1, 5 + k * 59:39 + k * 59] = 0.005
    light = 0.5
    value = make_negative.expose(positive, make_negative.DEFAULT_FILM, light=light,
                                 border=picture_border if lit == "holes" else 0)
    if lit == "holes":
        red_density = 0.2  # the clear film's own density in its least dense layer
        for y0, y1 in rows:
            for k in range(8):
                value[y0:y1, 5 + k * 59:39 + k * 59] = light * 10 ** red_density * (1 - 0.2 * k / 7)
    assert value.max() < 1
    return value, rows


@pytest.mark.parametrize("lit", ["holes", "shadows"])
def test_a_row_of_light_near_the_edge_is_film_base_only_when_it_is_the_film(tmp_path, lit):
    value, rows = with_rows_near_the_edge(lit)
    raw = tmp_path / f"{lit}.dng"
    make_negative.write_dng(str(raw), value)
    base = np.array(analyse(raw)["base"])
    if lit == "holes":
        film = np.array(make_negative.DEFAULT_FILM["base"])
    else:
        # Without a rebate, the thinnest part is the base: the row of black things in the scene.
        y0, y1 = rows[0]
        film = np.median(value[y0 + 4:y1 - 4, 9:35].reshape(-1, 3), axis=0)
    assert np.abs(np.log(base / (film / film.max()))).max() < 0.05, (base, film / film.max())


@pytest.mark.parametrize("max_side", [0, 200])
@pytest.mark.parametrize("kind", ["colour", "colour_linear"])
def test_mapped_and_unpacked_raw_data_agree(negatives, tmp_path, max_side, kind):
    # Little-endian uncompressed DNGs, Bayer or linear, are read straight from the file; the big-endian twin
    # goes through LibRaw's unpacking. Both must give the same picture.
    pictures = []
    for name in (kind, kind + "_big_endian"):
        out = tmp_path / f"{name}.tif"
        p, _ = render({"input": str(negatives[name][0]), "output": str(out), "format": "tiff",
                       "film": COLOUR_STOCK, "max_side": max_side})
        assert p.returncode == 0, p.stderr
        pictures.append(read_picture(out)[0])
    assert pictures[0].shape == pictures[1].shape
    assert np.abs(pictures[0] - pictures[1]).max() <= 1 / 65535


@pytest.mark.parametrize("bits,linear", [(14, False), (12, True), (10, False)])
def test_packed_samples_read_from_the_file_match_libraws(tmp_path, bits, linear):
    # Samples packed tighter than 16 bits are spread out straight from the little-endian file; LibRaw
    # unpacks the big-endian twin. Rows of 10 and 14 bits end inside a byte here.
    positive = make_negative.test_chart(490, 320)
    pictures = []
    for big_endian in (False, True):
        raw = tmp_path / f"packed-{big_endian}.dng"
        make_negative.make(str(raw), positive=positive, linear=linear, big_endian=big_endian, bits=bits)
        for max_side in (0, 200):
            out = tmp_path / f"{big_endian}-{max_side}.tif"
            p, _ = render({"input": str(raw), "output": str(out), "format": "tiff", "film": COLOUR_STOCK,
                           "max_side": max_side})
            assert p.returncode == 0, p.stderr
            pictures.append(read_picture(out)[0])
    for mine, libraws in zip(pictures[:2], pictures[2:]):
        assert mine.shape == libraws.shape and (mine == libraws).all()
    assert pictures[0].std() > 0.05  # a picture, not an empty frame


@pytest.mark.parametrize("bw", [False, True])
def test_plain_inversion_fails_the_bar(bw):
    # The same measure rejects the naive answer: inverting the photographed negative.
    # Four stops over box speed, the scene's shadows clear of the film's toe: the picture at its clearest.
    positive = make_negative.test_chart(480, 320, bw=bw)
    neg = make_negative.expose(positive * CLEAR_OF_TOE, make_negative.BW_FILM if bw else make_negative.DEFAULT_FILM)
    inverted = colour.srgb_to_linear(1.0 - colour.linear_to_srgb(neg / neg.max()))
    de = colour.best_gain_delta_e(frame_area(inverted), frame_area(positive))
    assert de > BAR, f"plain inversion scored {de:.2f}"


def test_detection_finds_the_film_and_its_kind(negatives):
    colour_reply = analyse(negatives["colour"][0])
    assert colour_reply["detected"] == COLOUR_STOCK
    assert colour_reply["bw"] is False
    assert 0.5 < colour_reply["confidence"] <= 1
    # The measured base is the orange mask the film model used.
    assert colour_reply["base"] == pytest.approx(make_negative.DEFAULT_FILM["base"], abs=0.02)
    bw_reply = analyse(negatives["bw"][0])
    assert bw_reply["bw"] is True
    assert bw_reply["detected"] == BW_STOCK
    # A chosen film decides "bw" even when the base says otherwise.
    assert analyse(negatives["bw"][0], "--film", COLOUR_STOCK)["bw"] is False


@pytest.mark.parametrize("twin", [None, "ilford-fp4-plus"], ids=["own-base", "base-shared-with-fp4"])
def test_a_base_two_stocks_share_names_no_film(tmp_path, negatives, twin):
    # The negative's base is HP5's; made FP4's as well, the base colour cannot tell the two apart.
    cal = json.loads(CALIBRATION.read_text())
    hp5 = next(s for s in cal["stocks"] if s["value"] == BW_STOCK)
    for s in cal["stocks"]:
        if s["value"] == twin:
            s["base"] = list(hp5["base"])
    cal_path = tmp_path / "calibration.json"
    cal_path.write_text(json.dumps(cal))
    raw = negatives["bw"][0]
    p = run("analyse", "--input", str(raw), "--calibration", str(cal_path))
    assert p.returncode == 0, p.stderr
    reply = json.loads(p.stdout)
    assert reply["detected_by"] == "base" and reply["bw"] is True
    if twin:
        assert reply["confidence"] < 0.1, reply
        out = tmp_path / "out.jpg"
        p, _ = render({"input": str(raw), "output": str(out), "max_side": 200, "calibration": str(cal_path),
                       "metadata": {"film_detected": "on"}})
        assert p.returncode == 0, p.stderr
        tags = subprocess.run(["exiv2", "-q", "-pa", str(out)], capture_output=True, text=True).stdout
        assert "(film not recognised; converted with this film's data)" in tags, tags
    else:
        # Its nearest neighbours lie closer than a light table shifts a base: no film named either.
        assert reply["confidence"] < 0.5, reply


@pytest.mark.parametrize("bw", [False, True])
def test_light_around_the_film_is_not_taken_for_its_base(tmp_path, bw):
    # Bare light around the film, bright but not clipped, outshines the base and looks neutral.
    raw = tmp_path / "surround.dng"
    make_negative.make(str(raw), bw=bw, surround=0.03)
    assert analyse(raw)["bw"] is bw


@pytest.fixture(scope="module")
def roll(tmp_path_factory):
    """Two frames of one film: the chart, and the chart under a bright blue sky with its whites lit warm,
    taken with a stop less light."""
    d = tmp_path_factory.mktemp("roll")
    chart = make_negative.test_chart(480, 320)
    sky = chart.copy()
    sky[:int(320 * 0.40), :] = colour.srgb_to_linear(np.array([0.45, 0.65, 1.0]))
    sky[int(320 * 0.74):int(320 * 0.85), int(480 * 0.14):int(480 * 0.33)] = colour.srgb_to_linear(
        np.array([1.0, 0.75, 0.45]))
    a, b = d / "a.dng", d / "b.dng"
    make_negative.make(str(a), positive=chart, exposure=CLEAR_OF_TOE)
    make_negative.make(str(b), positive=sky, exposure=CLEAR_OF_TOE / 2)
    measures = [analyse(a)["measure"], analyse(b)["measure"]]
    # The middle grey of the ramp, which both frames share.
    probe = (slice(int(320 * 0.72), int(320 * 0.83)), slice(int(480 * 0.52), int(480 * 0.60)))
    return d, a, b, measures, probe


def probe_colour(d, raw, settings, roll, probe, name):
    out = d / f"{name}.tif"
    p, _ = render({"input": str(raw), "output": str(out), "format": "tiff", "film": COLOUR_STOCK,
                   "settings": settings, "roll": roll})
    assert p.returncode == 0, p.stderr
    got, _ = read_picture(out)
    return colour.srgb_to_linear(got[probe]).reshape(-1, 3).mean(axis=0)


def test_roll_mode_gives_every_frame_one_balance_and_exposure(roll):
    d, a, b, measures, probe = roll
    frame = {"balance": "frame", "exposure": "frame"}
    shared = {"balance": "roll", "exposure": "roll"}
    fa = probe_colour(d, a, frame, measures, probe, "fa")
    fb = probe_colour(d, b, frame, measures, probe, "fb")
    ra = probe_colour(d, a, shared, measures, probe, "ra")
    rb = probe_colour(d, b, shared, measures, probe, "rb")
    chroma = lambda c: np.log(c / c.mean())  # noqa: E731
    # Per frame, the sky and warm light shift frame b's balance, so the same grey differs...
    assert np.abs(chroma(fa) - chroma(fb)).max() > 0.05
    # ...in roll mode both frames get one balance: the grey matches in colour,
    assert np.abs(chroma(ra) - chroma(rb)).max() < 0.02
    # and one exposure: frame b, a stop darker on film, stays darker.
    assert rb.mean() / ra.mean() < 0.75


def brightest(d, raw, settings, roll, name):
    """The brightest channel of a converted frame's brightest part (all but 0.3%), linear."""
    out = d / f"{name}.tif"
    p, _ = render({"input": str(raw), "output": str(out), "format": "tiff", "film": COLOUR_STOCK,
                   "settings": settings, "roll": roll})
    assert p.returncode == 0, p.stderr
    got = colour.srgb_to_linear(read_picture(out)[0])
    return np.quantile(frame_area(got).max(axis=-1), 0.997)


def test_roll_balance_alone_keeps_each_frames_white(roll):
    # With the batch's balance and each frame's own exposure, the greys match in colour and each frame's
    # brightest part prints just below white as with its own balance: frame b, whose own greys the blue sky
    # pulls, is neither darkened nor lifted because the balance moved its brightest channel.
    d, a, b, measures, probe = roll
    settings = {"balance": "roll", "exposure": "frame"}
    ra = probe_colour(d, a, settings, measures, probe, "ba")
    rb = probe_colour(d, b, settings, measures, probe, "bb")
    chroma = lambda c: np.log(c / c.mean())  # noqa: E731
    assert np.abs(chroma(ra) - chroma(rb)).max() < 0.03
    whites = {(frame.stem, balance): brightest(d, frame, {"balance": balance, "exposure": "frame"}, measures,
                                               f"white-{frame.stem}-{balance}")
              for frame in (a, b) for balance in ("roll", "frame")}
    assert max(whites.values()) / min(whites.values()) < 1.06, whites


def test_measures_kept_before_each_channels_densest_part_still_serve(roll):
    # A batch measured by an earlier version (its measures in the job database) converts as before: the frame
    # whose greys give the batch's balance prints alike with either measure.
    d, a, b, measures, probe = roll
    older = [{k: v for k, v in m.items() if k != "tops"} for m in measures]
    assert all("tops" in m for m in measures)
    settings = {"balance": "roll", "exposure": "frame"}
    got = probe_colour(d, a, settings, older, probe, "older")
    assert got == pytest.approx(probe_colour(d, a, settings, measures, probe, "newer"), rel=1e-3)
