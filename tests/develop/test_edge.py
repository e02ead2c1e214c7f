"""The film edge: found beside the picture, read in any orientation, matched to a stock; detection prefers it
to the base colour. Negatives are drawn at test time with dotted print, as film makers expose it."""
import subprocess

import pytest

import edge_print
import make_negative
from conftest import RAWS, analyse, render

PORTRA_160 = "kodak-portra-160"
NOTHING = {"stock": None, "lines": [], "frame": None}


def negative(tmp_path, name="edge.dng", **kw):
    path = tmp_path / name
    edge_print.make(str(path), **kw)
    return path


@pytest.mark.parametrize("orientation", edge_print.ORIENTATIONS,
                         ids=[f"turn{t * 90}{'-mirrored' if m else ''}" for t, m in edge_print.ORIENTATIONS])
@pytest.mark.parametrize("film,edge,stock", [
    (None, ("KODAK PORTRA 160", "12", "12A"), PORTRA_160),
    (make_negative.BW_FILM, ("ILFORD HP5 PLUS", "12", "12A"), "ilford-hp5-plus"),
], ids=["colour", "bw"])
def test_reads_the_edge_in_every_orientation(tmp_path, orientation, film, edge, stock):
    a = analyse(negative(tmp_path, edge=edge, film=film, orientation=orientation))
    assert a["edge"]["stock"] == stock, a["edge"]
    assert a["detected"] == stock and a["detected_by"] == "edge" and a["confidence"] == 1
    assert a["edge"]["frame"] == "12A" and "12A" in a["edge"]["lines"]


@pytest.mark.parametrize("letter,blur,cut", [(12, 0.6, 0), (20, 1.0, 0), (40, 1.6, 0), (20, 0.8, 0.3)],
                         ids=["12px", "20px", "40px", "cut-by-the-side"])
def test_reads_small_blurred_and_cut_print(tmp_path, letter, blur, cut):
    a = analyse(negative(tmp_path, letter=letter, blur=blur, cut=cut))
    assert a["edge"]["stock"] == PORTRA_160, a["edge"]
    assert any("160" in line for line in a["edge"]["lines"])


@pytest.mark.parametrize("name,stock", [
    ("KODAK PORTRA 400", "kodak-portra-400"),  # differs from Portra 160 in its speed alone
    ("KODAK PORTPA 160", PORTRA_160),          # a letter misprinted or misread
    ("KODAK PORTRA 1600", None),               # a speed must match whole
    ("KODAK 200", None),                       # the maker's name names no film
    ("FUJI 200", "fujifilm-c200"),
    ("400TX", "kodak-tri-x-400"),
    ("FOMAPAN 100", "foma-fomapan-100"),
])
def test_what_the_print_names(tmp_path, name, stock):
    a = analyse(negative(tmp_path, edge=(name, "24")))
    assert a["edge"]["stock"] == stock, a["edge"]
    assert a["edge"]["lines"] and a["edge"]["frame"] == "24"
    assert a["detected_by"] == ("edge" if stock else "base")


def test_text_inside_the_picture_is_not_the_edge(tmp_path):
    sign = "KODAK PORTRA 160"
    alone = analyse(negative(tmp_path, "sign.dng", edge=None, sign=sign))
    assert alone["edge"] == NOTHING and alone["detected_by"] == "base"
    beside = analyse(negative(tmp_path, "both.dng", edge=("FUJI 200", "3"), sign=sign))
    assert beside["edge"]["stock"] == "fujifilm-c200" and beside["detected"] == "fujifilm-c200"


def test_a_photo_without_an_edge_reads_nothing(tmp_path):
    plain = tmp_path / "plain.dng"
    make_negative.make(str(plain), width=1200, height=800)  # clear film all round, no print
    a = analyse(plain)
    assert a["edge"] == NOTHING and a["detected"] == "kodak-portra-400" and a["detected_by"] == "base"


def test_renders_detect_from_the_edge_and_keep_the_reading(tmp_path):
    # The base colour is Portra 400's; the edge says Fujifilm C200.
    raw = negative(tmp_path, edge=("FUJI 200", "12A"))
    sample = tmp_path / "photo.sample"
    replies = []
    for film in ("", "", PORTRA_160):
        p, reply = render({"input": str(raw), "output": str(tmp_path / "p.jpg"), "max_side": 800,
                           "sample": str(sample), "film": film})
        assert p.returncode == 0, p.stderr
        replies.append(reply)
    auto, again, chosen = replies
    assert auto["film"] == auto["detected"] == "fujifilm-c200" and auto["detected_by"] == "edge"
    assert auto["edge"] == again["edge"] == chosen["edge"]
    assert auto["edge"]["stock"] == "fujifilm-c200" and auto["edge"]["frame"] == "12A"
    assert chosen["film"] == PORTRA_160  # a chosen film is used whatever the edge says


@pytest.mark.parametrize("edge,recorded", [
    (("FUJI 200", "3"), "Fujifilm C200 (detected from the film edge)"),
    (None, "Kodak Portra 400 (detected from the film base colour)"),
    # A camera's own positive photo: no film base to recognise, only the nearest stock's data to use.
    ("positive", "(film not recognised; converted with this film's data)"),
], ids=["edge", "base-colour", "positive-photo"])
def test_records_the_detected_film(tmp_path, edge, recorded):
    raw = RAWS / "kodak-dc50.kdc" if edge == "positive" else negative(tmp_path, edge=edge, width=900, height=600)
    out = tmp_path / "out.jpg"
    p, reply = render({"input": str(raw), "output": str(out), "metadata": {"film_detected": "on"}})
    assert p.returncode == 0, p.stderr
    tags = subprocess.run(["exiv2", "-q", "-pa", str(out)], capture_output=True, text=True).stdout
    film = next(line for line in tags.splitlines() if line.startswith("Xmp.tondra.Film"))
    assert recorded in film and film.count("detected") == (0 if edge == "positive" else 1), film
    assert (reply["confidence"] < 0.5) == (edge == "positive"), reply["confidence"]
    p, _ = render({"input": str(raw), "output": str(tmp_path / "bad.jpg"), "metadata": {"film_detected": "yes"}})
    assert p.returncode == 1
