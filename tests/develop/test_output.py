"""Output files, sizes, depth, metadata, and the command line's replies."""
import json
import subprocess

import pytest

from conftest import COLOUR_STOCK, CALIBRATION, analyse, read_picture, render, run


@pytest.mark.parametrize("fmt,suffix,bits", [("jpg", ".jpg", 8), ("tiff", ".tif", 16)])
@pytest.mark.parametrize("max_side", [0, 200])
def test_picture_reads_back_with_size_and_depth(negatives, tmp_path, fmt, suffix, bits, max_side):
    out = tmp_path / f"out{suffix}"
    p, reply = render({"input": str(negatives["colour"][0]), "output": str(out), "format": fmt,
                       "quality": 90, "max_side": max_side, "film": ""})
    assert p.returncode == 0, p.stderr
    got, depth = read_picture(out)
    assert depth == bits
    assert (got.shape[1], got.shape[0]) == (reply["width"], reply["height"])
    if max_side:
        assert max(got.shape[:2]) == max_side  # 480 wide: half size is 240, then 200
    else:
        assert got.shape[:2] == (320, 480)
    assert reply["film"] == reply["detected"] == COLOUR_STOCK
    assert 0 <= reply["confidence"] <= 1
    assert sorted(p.name for p in tmp_path.iterdir()) == [out.name]  # no temporary left behind


def test_jpeg_quality_changes_the_file(negatives, tmp_path):
    sizes = []
    for q in (30, 95):
        out = tmp_path / f"q{q}.jpg"
        p, _ = render({"input": str(negatives["colour"][0]), "output": str(out), "quality": q,
                       "film": COLOUR_STOCK})
        assert p.returncode == 0, p.stderr
        sizes.append(out.stat().st_size)
    assert sizes[0] < sizes[1]


def exif(path):
    p = subprocess.run(["exiv2", "-q", "-pa", str(path)], capture_output=True, text=True)
    return p.stdout


@pytest.mark.parametrize("fmt,suffix", [("jpg", ".jpg"), ("tiff", ".tif")])
def test_metadata_is_written_when_asked(negatives, tmp_path, fmt, suffix):
    out = tmp_path / f"meta{suffix}"
    meta = {"taken": "2021-06-05T14:30", "film": "Kodak Portra 400", "notes": "Harbour, evening",
            "settings": "Warmth +10", "camera": "Test Camera X", "lens": "50mm f/2", "focal": "50 mm"}
    p, _ = render({"input": str(negatives["colour"][0]), "output": str(out), "format": fmt,
                   "max_side": 160, "metadata": meta})
    assert p.returncode == 0, p.stderr
    text = exif(out)
    for expected in ("2021:06:05 14:30:00", "Kodak Portra 400", "Harbour, evening", "Warmth +10",
                     "Test Camera X", "50mm f/2", "50.0 mm"):
        assert expected in text, (expected, text)
    # Readers that follow the EXIF types drop a signed focal length.
    focal = subprocess.run(["exiv2", "-q", "-pa", "-K", "Exif.Photo.FocalLength", str(out)],
                           capture_output=True, text=True).stdout.split()
    assert focal[:3] == ["Exif.Photo.FocalLength", "Rational", "1"], focal
    date_only = tmp_path / f"date{suffix}"
    p, _ = render({"input": str(negatives["colour"][0]), "output": str(date_only), "format": fmt,
                   "max_side": 160, "metadata": {"taken": "1999-12-31"}})
    assert p.returncode == 0, p.stderr
    assert "1999:12:31 00:00:00" in exif(date_only)


def test_no_metadata_unless_asked(negatives, tmp_path):
    out = tmp_path / "plain.jpg"
    p, _ = render({"input": str(negatives["colour"][0]), "output": str(out), "max_side": 160})
    assert p.returncode == 0, p.stderr
    assert "DateTimeOriginal" not in exif(out)


def test_analyse_reply_and_measure_round_trip(negatives, tmp_path):
    reply = analyse(negatives["colour"][0], "--max-side", "300")
    assert set(reply) == {"base", "bw", "detected", "detected_by", "confidence", "edge", "measure"}
    assert reply["edge"] == {"stock": None, "lines": [], "frame": None}  # no film edge in the photo
    assert len(reply["base"]) == 3 and max(reply["base"]) == 1
    # The measure goes back unchanged in "roll".
    out = tmp_path / "roll.jpg"
    for roll, used in (([reply["measure"]] * 3, "roll"), ([], "frame")):
        p, rendered = render({"input": str(negatives["colour"][0]), "output": str(out), "max_side": 160,
                              "settings": {"balance": "roll", "exposure": "roll"}, "roll": roll})
        assert p.returncode == 0, p.stderr
        # The reply says which balance served: an empty roll falls back to the frame's own.
        assert rendered["balance"] == used


def test_request_from_a_file_and_settings_as_text(negatives, tmp_path):
    req = tmp_path / "req.json"
    out = tmp_path / "out.jpg"
    req.write_text(json.dumps({"input": str(negatives["colour"][0]), "output": str(out), "max_side": 100,
                               "calibration": str(CALIBRATION),
                               "settings": {"warmth": "15", "texture": -20, "sharpen": "medium"}}))
    p = run("render", "--request", str(req))
    assert p.returncode == 0, p.stderr
    assert json.loads(p.stdout)["width"] == 100


def embedded_profile(path):
    if path.suffix == ".tif":
        import tifffile
        with tifffile.TiffFile(str(path)) as t:
            tag = t.pages[0].tags.get(34675)  # InterColorProfile
            return bytes(tag.value) if tag else None
    from PIL import Image
    with Image.open(path) as im:
        return im.info.get("icc_profile")


@pytest.mark.parametrize("fmt,suffix", [("jpg", ".jpg"), ("tiff", ".tif")])
@pytest.mark.parametrize("metadata", [None, {"film": "Kodak Portra 400"}])
def test_pictures_carry_an_srgb_profile(negatives, tmp_path, fmt, suffix, metadata):
    import io
    from PIL import ImageCms
    out = tmp_path / f"icc{suffix}"
    req = {"input": str(negatives["colour"][0]), "output": str(out), "format": fmt}
    if metadata:
        req["metadata"] = metadata  # rewriting the metadata keeps the profile
    p, _ = render(req)
    assert p.returncode == 0, p.stderr
    icc = embedded_profile(out)
    assert icc, "no colour profile"
    profile = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    assert "sRGB" in ImageCms.getProfileDescription(profile)
    assert profile.profile.xcolor_space.strip() == "RGB"
    # The primaries are sRGB's as profiles store them, adapted to D50 (red x 0.64, y 0.33 in D65).
    for colorant, xy in (("red_colorant", (0.6484, 0.3309)), ("green_colorant", (0.3212, 0.5979)),
                         ("blue_colorant", (0.1559, 0.0660))):
        got = getattr(profile.profile, colorant)[1]
        assert got[:2] == pytest.approx(xy, abs=0.002), colorant


def render_on_a_full_disk(request, folder):
    """Runs a render whose output lies in folder, with a 16 KiB file system mounted there in a mount namespace of
    its own (nothing outside sees it, and it goes with the render). Returns (exit code, stderr, what was left
    in folder), or skips where this machine lets no one mount one."""
    import shutil
    from conftest import DEVELOP
    unshare = shutil.which("unshare")
    if not unshare:
        pytest.skip("unshare is missing")
    script = ('mount -t tmpfs -o size=16k tmpfs "$1" 2>/dev/null || exit 99\n'
              '"$2" render --request -; rc=$?\n'
              'ls -A "$1" >&2; exit $rc\n')
    p = subprocess.run([unshare, "-rm", "sh", "-c", script, "sh", str(folder), str(DEVELOP)],
                       input=json.dumps({"calibration": str(CALIBRATION), **request}), capture_output=True,
                       text=True, timeout=120)
    if p.returncode == 99 or "unshare:" in p.stderr:
        pytest.skip("no file system can be mounted here")
    lines = p.stderr.strip().splitlines()
    return p.returncode, lines[0] if lines else "", lines[1:]


@pytest.mark.parametrize("fmt", ["jpg", "tiff"])
def test_a_full_disk_is_said_as_such(negatives, tmp_path, fmt):
    # libtiff only says which part it was writing ("IO error writing tag data"); the user needs the reason.
    folder = tmp_path / "small"
    folder.mkdir()
    rc, message, left = render_on_a_full_disk(
        {"input": str(negatives["colour"][0]), "output": str(folder / f"out.{fmt}"), "format": fmt}, folder)
    assert rc == 1
    assert message.endswith("the disk is full"), message
    assert left == []  # neither the picture nor its temporary file
