"""The film edge: found beside the picture or anywhere in the photo, read in any orientation, matched to a stock;
detection prefers it to the base colour. Negatives are drawn at test time with dotted print, as film makers
expose it, or made from the real negative in the fixtures as a camera would photograph it."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import camera_scene
import edge_print
import film_photo
import film_strip
import make_negative
import photo_flaws
import scene_text
from conftest import CALIBRATION, DEVELOP, ENGINE, FIXTURES, RAWS, analyse, render

REAL_NEGATIVE = FIXTURES / "edge" / "portra160-rebate-neg.dng"
REAL_POSITIVE = FIXTURES / "edge" / "portra160-rebate-pos.jpg"

PORTRA_160 = "kodak-portra-160"
NOTHING = {"stock": None, "lines": [], "frame": None}


def negative(tmp_path, name="edge.dng", **kw):
    path = tmp_path / name
    edge_print.make(str(path), **kw)
    return path


def traced(path, tmp_path, env=None):
    """analyse with the reading's trace; returns (completed process, reply or None, trace)."""
    trace = tmp_path / "reading.json"
    trace.unlink(missing_ok=True)
    p = subprocess.run([str(DEVELOP), "analyse", "--input", str(path), "--calibration", str(CALIBRATION)],
                       capture_output=True, text=True, timeout=120,
                       env={**os.environ, "TONDRA_EDGE_TRACE": str(trace), **(env or {})})
    reply = json.loads(p.stdout) if p.returncode == 0 else None
    return p, reply, json.loads(trace.read_text())


def test_the_real_negative_names_its_film():
    a = analyse(REAL_NEGATIVE)
    assert a["edge"]["stock"] == PORTRA_160 and a["edge"]["frame"] == "18", a["edge"]
    assert a["detected"] == PORTRA_160 and a["detected_by"] == "edge"


BW_NEGATIVE = "the frame's positive on black-and-white film"
TABLE = film_photo.LIGHT_TABLE
HOLES = REAL_POSITIVE  # the positive whose white sprocket holes are cut out of the film
# The views whose frame number "18" may be left unread; none is ever read wrong: a holder's corner or a hole's
# edge beside the print is no figure, and "18" read as "8" is no frame number.
UNSURE = "the frame number may be left unread"


@pytest.mark.parametrize("view", [
    dict(degrees=15, margin=0.05),                               # tilted, in a black holder
    dict(margin=0.15),                                           # a wide black mask round the film
    dict(degrees=5, margin=0.05),
    dict(degrees=3, margin=0.05, mirrored=True, frame=UNSURE),   # seen through the base
    dict(copies=2, margin=0.03, scale=0.8),                      # two strips in one photo
    dict(source=BW_NEGATIVE),                                    # neutral base, print dense in grey
    dict(source=BW_NEGATIVE, degrees=7, margin=0.05, frame=UNSURE),
    dict(keystone=0.12, degrees=6, margin=0.05),                # a phone held askew: the strip narrows
    dict(margin=0.1, fill=film_photo.LIGHT_TABLE, frame=UNSURE),  # on a light table, partly clipped, glowing
    dict(degrees=-8, margin=0.15, fill=film_photo.LIGHT_TABLE),  # askew on the table
    dict(source=BW_NEGATIVE, margin=0.1, fill=film_photo.LIGHT_TABLE),  # a grey base before a grey table
    dict(degrees=90, margin=0.1, fill=film_photo.LIGHT_TABLE, frame=UNSURE),  # standing upright on the table
    dict(source=BW_NEGATIVE, degrees=12, margin=0.15, fill=film_photo.LIGHT_TABLE),  # aslant on the table
    dict(margin=0.15, fill=film_photo.CLEAR, frame=UNSURE),      # a scan's black surround, put back onto film
    dict(bow=0.02, margin=0.05),                                 # a strip that curls along its length
    dict(keystone=0.2, degrees=-4, margin=0.05),                 # a phone's strong perspective
    dict(source=BW_NEGATIVE, keystone=0.2, degrees=5, margin=0.05),
    dict(copies=5, frames=3, stagger=0.3, margin=0.02, scale=0.4, degrees=1),  # a sleeve on a contact sheet
    # Strips of three or four frames laid on a light table or held against a window, their sprocket holes open
    # to its light, letters 10 to 16 px: seen through the base (print upside down and mirrored), the lens
    # darkening the corners; curled on a table clipped all over; at 12 to 33 degrees.
    dict(scale=0.56, degrees=-12, fill=TABLE, margin=0.08, frames=3, flipped=True, open_holes=HOLES, vignette=0.3),
    dict(scale=0.56, degrees=-33, fill=TABLE, margin=0.08, frames=3, flipped=True, open_holes=HOLES, vignette=0.3),
    dict(scale=0.48, degrees=21, fill=TABLE, margin=0.08, frames=3, bow=0.025, open_holes=HOLES, exposure=1.0,
         frame=UNSURE),
    dict(scale=0.56, degrees=21, fill=film_photo.WINDOW, margin=0.08, frames=2, open_holes=HOLES),
    dict(source=BW_NEGATIVE, scale=0.64, degrees=-33, fill=TABLE, margin=0.08, frames=2, open_holes=HOLES),
    dict(scale=0.4, degrees=-21, fill=TABLE, margin=0.08, frames=4, open_holes=HOLES, keystone=0.08),
], ids=["tilt15-holder", "black-margin", "tilt5", "mirrored", "two-strips", "bw", "bw-tilt7", "keystone",
        "light-table", "light-table-tilt8", "bw-light-table", "light-table-upright", "bw-light-table-tilt12",
        "clear-surround", "bowed", "keystone20", "bw-keystone20", "contact-sheet",
        "strip-through-the-base-12deg", "strip-through-the-base-33deg", "curled-strip-clipped-table",
        "strip-against-a-window", "bw-strip-33deg", "long-strip-10px"])
def test_photos_of_the_real_negative(tmp_path, view):
    view = dict(view)
    source = REAL_NEGATIVE
    if view.pop("source", None) == BW_NEGATIVE:
        source = film_photo.negative_of(REAL_POSITIVE, make_negative.BW_FILM)
    frames = ("18", None) if view.pop("frame", None) == UNSURE else ("18",)
    path = tmp_path / "photo.dng"
    film_photo.photo(path, source, **view)
    a = analyse(path)
    assert a["edge"]["stock"] == PORTRA_160 and a["edge"]["frame"] in frames, a["edge"]
    assert a["detected"] == PORTRA_160 and a["detected_by"] == "edge"


@pytest.mark.parametrize("sheet", [
    dict(density=0.5, blur=1.2),                                  # on the scanner's lamp, faint print
    dict(fill="holder", mirrored=True, density=0.5, blur=1.2),    # base up in a black mask
    dict(letter=12, density=0.7, blur=1.0, degrees=1.5, seed=8),  # letters 12 px, strips laid more askew
], ids=["lamp-faint", "mask-mirrored-faint", "12px"])
def test_a_contact_sheet_of_half_frame_film(tmp_path, sheet):
    # Strips side by side on a flatbed, "FOMAPAN 100" about 14 px high: on the photo the layout is found on, its
    # letters are a few pixels high, and its lines take in the pictures' edges beside the print.
    path = tmp_path / "sheet.dng"
    film_strip.contact_sheet(path, **sheet)
    a = analyse(path)
    assert a["edge"]["stock"] == "foma-fomapan-100", a["edge"]


@pytest.mark.parametrize("bw", [False, True], ids=["colour", "bw"])
def test_the_film_base_is_not_the_light_table(tmp_path, bw):
    # The table's unclipped light is brighter than the film and neutral, as black-and-white film's base is.
    value = film_photo.film(REAL_NEGATIVE)
    if bw:
        value = film_photo.negative_of(FIXTURES / "edge" / "portra160-rebate-pos.jpg", make_negative.BW_FILM)
    bases = []
    for fill in (film_photo.HOLDER, film_photo.LIGHT_TABLE):
        path = tmp_path / "photo.dng"
        film_photo.photo(path, value, degrees=-8, margin=0.15, fill=fill)
        a = analyse(path)
        bases.append(np.array(a["base"]))
    in_holder, on_table = bases
    assert np.abs(np.log(on_table / in_holder)).max() < 0.08, (on_table, in_holder)
    if bw:  # a grey base told from the grey table: the film's own, where the rebate's print (the colour
        # frame's, "KODAK PORTRA 160") is not read
        assert a["detected"] == ("ilford-hp5-plus" if a["detected_by"] == "base" else PORTRA_160), a["detected"]


@pytest.mark.parametrize("flaws", [
    dict(quality=60),              # a web JPEG's blocks: the slashed zeros of "160" read as eights
    dict(scale=0.35, blur=1),      # letters 9 px high, as in a phone's photo of a whole strip, a little soft
    dict(scale=0.35, quality=70),  # as small, from a JPEG
    dict(scale=2.0),               # letters 50 px high, a high-resolution scan
    dict(electrons=120),           # a small sensor's noise at high ISO
    dict(scale=0.4, electrons=300),  # letters 10 px high from a phone at ISO 800: read after the other edge's
    dict(glare=0.3),               # a veil of light: print far fainter than the holes and the holder beside it
    dict(glare=0.6),
    dict(faint=0.5),               # weakly developed: the haze round the holes as near the base as the print
    dict(film=make_negative.BW_FILM, scale=0.48),  # letters 12 px on black-and-white film: the holes' haze
                                                    # bows best, the print lies level only with the slant alone
    dict(surround=0.35),           # in a larger photo, clear film round it: the letters' feet touch the holes' haze
], ids=["jpeg60", "9px-soft", "9px-jpeg70", "50px", "noisy", "10px-noisy", "glare0.3", "glare0.6", "faint0.5",
        "bw-12px", "in-a-larger-photo"])
def test_the_real_print_seen_poorly(tmp_path, flaws):
    path = tmp_path / "photo.dng"
    photo_flaws.variant(path, FIXTURES / "edge" / "portra160-rebate-pos.jpg", **flaws)
    a = analyse(path)
    assert a["edge"]["stock"] == PORTRA_160 and a["edge"]["frame"] in ("18", None), a["edge"]


@pytest.mark.parametrize("letter,width,height", [(8, 1200, 800), (60, 1800, 1000)], ids=["8px", "60px"])
def test_reads_solid_print(tmp_path, letter, width, height):
    a = analyse(negative(tmp_path, letter=letter, solid=True, width=width, height=height))
    assert a["edge"]["stock"] == PORTRA_160, a["edge"]


JUNK = "ABCDEFGH 12345 KLMNOPQ 6789"  # print that names no film


def print_over(value, letter, rows, columns):
    """Lines of dotted junk print at the given rows (y), repeated from each column (x)."""
    line = edge_print.dots(JUNK, letter)
    for y in rows:
        for x in columns:
            edge_print.stamp(value, line, x, y, 0.9, (1.0, 1.15, 1.3))


def crowded(kind, path):
    """A negative 1300x900 that holds far more print than reading can take, naming no film."""
    film = make_negative.DEFAULT_FILM
    base = np.array(film["base"]) / max(film["base"])
    value = np.empty((900, 1300, 3))
    value[:] = 0.92 * base
    if kind == "columns":  # lines of print down two columns of clear film
        line_h = edge_print.dots(JUNK, 14).shape[0]
        print_over(value, 14, range(8, 900 - line_h, 2 * line_h), (5, 5 + edge_print.dots(JUNK, 14).shape[1] + 40))
    elif kind == "sheet":  # a contact sheet: strips on black paper, print along both rebates of each
        value[:] = 0.004
        line = edge_print.dots(JUNK, 12)
        for y0 in range(10, 900 - 140, 150):
            strip = value[y0:y0 + 140, 20:1280]
            strip[:] = 0.92 * base
            strip[22:118] *= 0.08
            print_over(strip, 12, (4, 122), range(0, 1260 - line.shape[1], line.shape[1] + 40))
    elif kind == "all-over":  # bare film covered in print to its sides, like a leader
        line = edge_print.dots(JUNK, 12)
        print_over(value, 12, range(4, 900 - line.shape[0], 2 * line.shape[0]), range(2, 1300 - line.shape[1], line.shape[1] + 30))
    else:  # a picture between rebates crowded with lines of print along their whole length
        value[120:780] *= 0.08
        line = edge_print.dots(JUNK, 14)
        print_over(value, 14, (12, 60, 792, 840), range(0, 1300, line.shape[1] + 20))
    make_negative.write_dng(str(path), value, linear=True)


@pytest.mark.parametrize("kind,stops", [
    ("columns", ("none",)),         # print on bare film, beside no picture: on no film's edge
    ("rebates", ("most",)),         # more pictures than readings: the bound always stops it
    ("sheet", ("all", "most")),
    ("all-over", ("none",)),        # clear film running on past any rebate's depth is no edge strip
])
def test_reading_print_that_names_nothing_is_bounded(tmp_path, kind, stops):
    path = tmp_path / f"{kind}.dng"
    crowded(kind, path)
    p, a, trace = traced(path, tmp_path)
    assert p.returncode == 0, p.stderr
    assert a["edge"]["stock"] is None
    assert trace["readings"] <= trace["most"] and trace["stopped"] in stops, trace
    assert trace["tesseract"] == (stops != ("none",)), trace


def test_a_damaged_recognition_file_says_nothing(tmp_path):
    data = ENGINE / "tesseract" / "share" / "tessdata" / "eng.traineddata"
    if not data.exists():
        data = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"
    folder = tmp_path / "tessdata"
    folder.mkdir()
    whole = open(data, "rb").read()
    (folder / "eng.traineddata").write_bytes(whole[:len(whole) // 3])  # cut short
    p, a, trace = traced(REAL_NEGATIVE, tmp_path, {"TESSDATA_PREFIX": str(folder)})
    assert p.returncode == 0 and p.stderr == "", p.stderr
    assert a["edge"]["stock"] is None and trace["readings"] == 0


@pytest.mark.parametrize("orientation", edge_print.ORIENTATIONS,
                         ids=[f"turn{t * 90}{'-mirrored' if m else ''}" for t, m in edge_print.ORIENTATIONS])
@pytest.mark.parametrize("film,edge,stock", [
    (None, ("KODAK PORTRA 160", "12", "12A"), PORTRA_160),
    (make_negative.BW_FILM, ("ILFORD HP5 PLUS", "12", "12A"), "ilford-hp5-plus"),
], ids=["colour", "bw"])
def test_reads_the_edge_in_every_orientation(tmp_path, orientation, film, edge, stock):
    p, a, trace = traced(negative(tmp_path, edge=edge, film=film, orientation=orientation), tmp_path)
    assert a["edge"]["stock"] == stock, a["edge"]
    if not orientation[1]:  # print as the photo shows it is read before its mirror image
        assert trace["readings"] <= 3, trace
    assert a["detected"] == stock and a["detected_by"] == "edge" and a["confidence"] == 1
    assert a["edge"]["frame"] == "12A" and "12A" in a["edge"]["lines"]


@pytest.mark.parametrize("letter,blur,cut", [(12, 0.6, 0), (20, 1.0, 0), (40, 1.6, 0), (20, 0.8, 0.3)],
                         ids=["12px", "20px", "40px", "cut-by-the-side"])
def test_reads_small_blurred_and_cut_print(tmp_path, letter, blur, cut):
    a = analyse(negative(tmp_path, letter=letter, blur=blur, cut=cut))
    assert a["edge"]["stock"] == PORTRA_160, a["edge"]
    assert any("160" in line for line in a["edge"]["lines"])


@pytest.mark.parametrize("kw", [
    dict(dx=True),                                        # the other rebate's DX code: more marks than the name
    dict(dx=True, letter=9, width=1200, height=800),
    dict(dx=True, letter=50, width=3000, height=2000),   # bars 7 px wide, joined on the coarse picture
    dict(reach=True),                                     # cropped to the print: its feet reach the picture
    pytest.param(dict(reach=True, letter=9, width=1200, height=800),
                 marks=pytest.mark.xfail(reason="letters 9 px whose feet touch the picture are cut and read, but "
                                                "read as no name", strict=True)),
    dict(reach=True, letter=50, width=3000, height=2000),
], ids=["dx-20px", "dx-9px", "dx-50px", "reach-20px", "reach-9px", "reach-50px"])
def test_reads_the_name_first_and_whole(tmp_path, kw):
    p, a, trace = traced(negative(tmp_path, **kw), tmp_path)
    assert a["edge"]["stock"] == PORTRA_160 and a["edge"]["frame"] == "12A", a["edge"]
    # Print as the photo shows it, in bold, is the first picture read of the name's strip.
    assert trace["readings"] <= 3 and trace["stopped"] == "named", trace


@pytest.fixture(scope="module")
def larger_copy(tmp_path_factory):
    """The frame at four times its size (letters 100 px high): a near miss ("KODAK PORTRA 166") reads its print
    again at other sizes, and the large pictures meet the bound on pixels read, so which readings are made
    matters. Its answer read quietly, with the reading's trace."""
    folder = tmp_path_factory.mktemp("larger")
    path = folder / "photo.dng"
    photo_flaws.variant(path, FIXTURES / "edge" / "portra160-rebate-pos.jpg", scale=4.0)
    return path, answer_of(path, folder)


def answer_of(path, folder, env=None):
    """What a reading of the photo gave: its edge, the strips' readings weighed and why they stopped, and the
    layout's lines and readings where it read any."""
    layout = folder / "layout.json"
    layout.unlink(missing_ok=True)
    p, a, trace = traced(path, folder, {"TONDRA_LAYOUT_TRACE": str(layout), **(env or {})})
    assert p.returncode == 0, p.stderr
    lines = json.loads(layout.read_text()) if layout.exists() else {}
    return (a["edge"], trace["readings"], trace["stopped"], lines.get("lines"), lines.get("readings"), lines.get("read"))


@pytest.mark.parametrize("photo", ["larger-copy", "bw-light-table"])
def test_the_answer_does_not_hang_on_which_reader_is_quicker(tmp_path, larger_copy, photo):
    # The readers' threads made to finish in other orders, as a busy machine makes them: the same readings
    # are weighed, in the same order, and give the same answer. On the table the strips name nothing within
    # their bound and the layout's lines, read on three threads, name the film.
    if photo == "larger-copy":
        path, quiet = larger_copy
    else:
        path = tmp_path / "photo.dng"
        source = film_photo.negative_of(FIXTURES / "edge" / "portra160-rebate-pos.jpg", make_negative.BW_FILM)
        film_photo.photo(path, source, margin=0.1, fill=film_photo.LIGHT_TABLE)
        quiet = answer_of(path, tmp_path)
    assert quiet[0]["stock"] == PORTRA_160 and quiet[2] in ("named", "most"), quiet
    for seed in ("1", "2"):
        assert answer_of(path, tmp_path, {"TONDRA_EDGE_SHUFFLE": seed}) == quiet, seed


def test_the_answer_does_not_hang_on_the_machines_load(tmp_path, larger_copy):
    # Eight readings of one photo at once, as a batch of one roll gives them, with every core busy.
    path, quiet = larger_copy
    spin = "import time\nend = time.monotonic() + 120\nwhile time.monotonic() < end: pass"
    busy = [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(2 * (os.cpu_count() or 2))]
    try:
        runs = []
        for k in range(8):
            trace = tmp_path / f"reading{k}.json"
            runs.append((subprocess.Popen([str(DEVELOP), "analyse", "--input", str(path), "--calibration",
                                           str(CALIBRATION)], stdout=subprocess.PIPE, text=True,
                                          env={**os.environ, "TONDRA_EDGE_TRACE": str(trace)}), trace))
        loaded = []
        for p, trace in runs:
            out, _ = p.communicate(timeout=300)
            assert p.returncode == 0
            t = json.loads(trace.read_text())
            loaded.append((json.loads(out)["edge"], t["readings"], t["stopped"]))
    finally:
        for b in busy:
            b.kill()
            b.wait()
    assert all(answer == quiet[:3] for answer in loaded), (quiet[:3], loaded)


@pytest.mark.parametrize("name,stock", [
    ("KODAK PORTRA 400", "kodak-portra-400"),  # differs from Portra 160 in its speed alone
    ("KODAK PORTPA 160", PORTRA_160),          # a letter misprinted or misread
    ("KODAK PORTRA 1600", None),               # a speed must match whole
    ("KODAK PORTRA 186", None),                # nor is a figure taken for another, however often read
    ("KODAK PORTRA 168", PORTRA_160),          # but a slashed zero reads as an eight
    ("KODAK 488TX", "kodak-tri-x-400"),
    ("KODAK 200", None),                       # the maker's name names no film
    ("FUJI 200", "fujifilm-c200"),
    ("400TX", "kodak-tri-x-400"),
    ("FOMAPAN 100", "foma-fomapan-100"),
    ("ILFORD HPS PLUS", "ilford-hp5-plus"),    # a 5 read as an S
    ("FOMAPAN", "foma-fomapan-100"),           # a name no other stock carries, without its speed
    ("KODAK PORTRA", None),                    # a name of many stocks
])
def test_what_the_print_names(tmp_path, name, stock):
    a = analyse(negative(tmp_path, edge=(name, "24")))
    assert a["edge"]["stock"] == stock, a["edge"]
    assert a["edge"]["lines"] and a["edge"]["frame"] == "24"
    assert a["detected_by"] == ("edge" if stock else "base")


def test_no_film_prints_another_with_a_zero_read_as_an_eight():
    # A slashed zero read as an 8 still names its film: that must never be another film's print.
    prints = {e: s["value"] for s in json.loads(CALIBRATION.read_text())["stocks"] for e in s.get("edge", [])}
    for printed, film in prints.items():
        zeros = [i for i, c in enumerate(printed) if c == "0"]
        for k in range(1, 1 << len(zeros)):
            read = list(printed)
            for b, i in enumerate(zeros):
                if k >> b & 1:
                    read[i] = "8"
            assert prints.get("".join(read), film) == film, (printed, "".join(read))


def test_text_inside_the_picture_is_not_the_edge(tmp_path):
    sign = "KODAK PORTRA 160"
    alone = analyse(negative(tmp_path, "sign.dng", edge=None, sign=sign))
    assert alone["edge"] == NOTHING and alone["detected_by"] == "base"
    beside = analyse(negative(tmp_path, "both.dng", edge=("FUJI 200", "3"), sign=sign))
    assert beside["edge"]["stock"] == "fujifilm-c200" and beside["detected"] == "fujifilm-c200"


@pytest.mark.parametrize("film,name,speed,stock", [
    (make_negative.BW_FILM, "FOMAPAN", "100", "foma-fomapan-100"),
    (None, "KODAK PORTRA", "400", "kodak-portra-400"),
], ids=["fomapan", "portra"])
def test_a_name_far_from_its_speed(tmp_path, film, name, speed, stock):
    # 35 letters apart (700 px): read as lines of their own, matched together.
    a = analyse(negative(tmp_path, edge=(name, speed, "24"), gap=35, film=film, width=2400, height=900))
    assert a["edge"]["stock"] == stock, a["edge"]


# Night scenes whose sky is as clear as film: a sign or a banner names a film there, never on a film's edge.
SCENES = {
    "sign-filling-the-frame": dict(kind="sign", text="FUJI 200 HOTEL", border=0, roof=None),
    "sign-by-the-border": dict(kind="sign", text="FUJI 200 HOTEL", border=0, roof=None, at=(0.5, 0.08), letter=60),
    "sign-between-border-and-roof": dict(kind="sign", text="FUJI 200 HOTEL", border=0, roof=0.2, at=(0.5, 0.06),
                                         letter=40),
    "sign-on-the-roof": dict(kind="sign", text="KODAK PORTRA 400", border=0, roof=0.66, at=(0.43, 0.62), letter=79),
    "sign-in-a-frame-with-its-rebate": dict(kind="sign", text="FUJI 200 HOTEL", width=1200, height=1800, border=0,
                                            roof=None, at=(0.51, 0.2), letter=103, degrees=-3, rebate=""),
    "banner": dict(kind="banner", text="KODAK ULTRAMAX 400 PHOTO LAB"),
    "banner-by-the-border": dict(kind="banner", text="KODAK ULTRAMAX 400 PHOTO LAB", border=0, at=(0.5, 0.1),
                                 letter=30),
    "banner-askew-by-the-border": dict(kind="banner", text="KODAK ULTRAMAX 400 PHOTO LAB", border=0, at=(0.5, 0.9),
                                       letter=25, degrees=3),
    "display": dict(kind="display", text="EKTAR 100 CENTRAL"),
}


@pytest.mark.parametrize("name", SCENES)
def test_a_film_named_in_the_scene_names_nothing(tmp_path, name):
    view = dict(SCENES[name])
    path = tmp_path / f"{name}.dng"
    scene_text.make(str(path), view.pop("kind"), view.pop("text"), **view)
    a = analyse(path)
    assert a["edge"]["stock"] is None and a["detected_by"] == "base", a["edge"]


def test_a_banner_in_a_frame_with_print_on_its_rebate_names_the_rebates_film(tmp_path):
    path = tmp_path / "banner.dng"
    scene_text.make(str(path), "banner", "KODAK ULTRAMAX 400 PHOTO LAB", width=1200, height=1800, border=0,
                    roof=0.19, at=(0.3, 0.21), letter=43, degrees=-5, rebate="KODAK PORTRA 160")
    a = analyse(path)
    assert a["edge"]["stock"] == PORTRA_160, a["edge"]


def test_a_photo_without_an_edge_reads_nothing(tmp_path):
    plain = tmp_path / "plain.dng"
    make_negative.make(str(plain), width=1200, height=800)  # clear film all round, no print
    p, a, trace = traced(plain, tmp_path)
    assert a["edge"] == NOTHING and a["detected"] == "kodak-portra-400" and a["detected_by"] == "base"
    assert not trace["tesseract"] and trace["readings"] == 0


CAMERA_RAWS = [(folder, p.name) for folder in ("raw", "raw-more", "raw-scenes")
               for p in sorted((FIXTURES / folder).iterdir()) if p.suffix != ".md"]


@pytest.mark.parametrize("folder,raw", CAMERA_RAWS, ids=[f"{f}/{r}" for f, r in CAMERA_RAWS])
def test_camera_photos_of_scenes_never_start_the_reader(tmp_path, folder, raw):
    # Real photos, no negatives: charts, labels and boxes with printed words among them. Their brightest parts
    # are no film base and their print no edge's: they show no film, and nothing of them is searched or read.
    layout = tmp_path / "layout.json"
    p, a, trace = traced(FIXTURES / folder / raw, tmp_path, {"TONDRA_LAYOUT_TRACE": str(layout)})
    assert p.returncode == 0, p.stderr
    assert a["edge"] == NOTHING and trace["stopped"] == "no film" and not trace["tesseract"], trace
    assert not layout.exists(), layout.read_text()


@pytest.mark.parametrize("kind,film", [
    # 35 mm black-and-white film shows no mask: its sprocket holes tell it.
    ("bw-strip-in-a-holder", True),
    ("bw-strip-at-25-degrees-on-a-light-table", True),
    ("bw-contact-sheet", True),                 # strips side by side, holes about 4 pixels on the small picture
    ("bw-strip-from-a-positive", True),         # its holes dense: both rows of them, the frames between
    ("colour-strip-without-holes", True),       # the orange mask alone
    ("facade", False),                          # windows in even rows, one per floor
    ("windows-in-one-row", False),              # under the sky: a row of dark shapes alone is no film's edge
    ("lit-windows-at-dusk", False),             # bright shapes on a wall as light as clear film: a grid
    ("lit-windows-at-night", False),            # a row of bright shapes with no clear film between them
    ("lamp-lit-page", False),                   # a warm white, lines of print and a column of bullets
])
def test_what_shows_film(tmp_path, kind, film):
    path = tmp_path / "photo.dng"
    bw = make_negative.BW_FILM
    if kind == "bw-strip-in-a-holder":
        film_strip.photo(path, film=bw)
    elif kind == "bw-strip-at-25-degrees-on-a-light-table":
        film_strip.photo(path, film=bw, degrees=25, fill="table")
    elif kind == "bw-contact-sheet":
        film_strip.photo(path, film=bw, px_per_mm=8, frames=6, strips=4, margin_mm=10)
    elif kind == "bw-strip-from-a-positive":
        film_strip.photo(path, film=bw, holes="dense")
    elif kind == "colour-strip-without-holes":
        film_strip.photo(path, holes=None)
    elif kind == "facade":
        camera_scene.facade(path)
    elif kind == "windows-in-one-row":
        camera_scene.facade(path, floors=1)
    elif kind == "lit-windows-at-dusk":
        camera_scene.facade(path, light="dusk")
    elif kind == "lit-windows-at-night":
        camera_scene.facade(path, floors=1, light="night")
    else:
        camera_scene.lamp_page(path)
    p, a, trace = traced(path, tmp_path)
    assert p.returncode == 0, p.stderr
    assert (trace["stopped"] != "no film") == film, trace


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


def test_a_chosen_film_leaves_the_edge_to_a_later_reading(tmp_path):
    # The picture comes without reading the edge; Auto-detect on the same sample still reads it.
    raw = negative(tmp_path, edge=("FUJI 200", "12A"))
    sample = tmp_path / "photo.sample"
    replies = []
    for film in (PORTRA_160, PORTRA_160, ""):
        p, reply = render({"input": str(raw), "output": str(tmp_path / "p.jpg"), "max_side": 800,
                           "sample": str(sample), "film": film})
        assert p.returncode == 0, p.stderr
        replies.append(reply)
    chosen, again, auto = replies
    assert chosen["edge"] is None and again["edge"] is None and chosen["film"] == PORTRA_160
    assert auto["edge"]["stock"] == auto["detected"] == "fujifilm-c200" and auto["detected_by"] == "edge"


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
