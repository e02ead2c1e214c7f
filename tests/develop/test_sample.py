"""A preview render keeps what it decoded and measured in a sample file; the next render of the photo
uses it and gives the very same picture, and anything a sample was not made for is decoded afresh."""
import os
import shutil
import struct

import pytest

from conftest import RAWS, read_picture, render, stop_render_when_written

SIDE = 1600
OTHER_FILM = "ilford-hp5-plus"


def preview(raw, out, sample=None, **more):
    req = {"input": str(raw), "output": str(out), "max_side": SIDE, **more}
    if sample is not None:
        req["sample"] = str(sample)
    p, reply = render(req)
    assert p.returncode == 0, p.stderr
    return Picture(out)


class Picture:
    """A rendered picture's pixels (the file itself carries the time its colour profile was made)."""

    def __init__(self, path):
        self.pixels, _ = read_picture(path)

    def __eq__(self, other):
        return self.pixels.shape == other.pixels.shape and bool((self.pixels == other.pixels).all())


def identity(path):
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns, st.st_size


@pytest.mark.parametrize("name", ["kodak-dc50.kdc", "canon-550d-magiclantern.dng"])
def test_renders_from_the_sample_match_fresh_ones(name, tmp_path):
    raw = RAWS / name
    sample = tmp_path / "photo.sample"
    fresh = preview(raw, tmp_path / "fresh.jpg")
    assert preview(raw, tmp_path / "first.jpg", sample) == fresh  # decodes, then keeps the sample
    assert os.stat(sample).st_mode & 0o777 == 0o600
    kept = identity(sample)
    assert preview(raw, tmp_path / "again.jpg", sample) == fresh
    assert identity(sample) == kept  # read, not written again

    # Another film is measured once and added to the sample; the first film's measure stays.
    other = preview(raw, tmp_path / "other-fresh.jpg", film=OTHER_FILM)
    assert other != fresh
    assert preview(raw, tmp_path / "other.jpg", sample, film=OTHER_FILM) == other
    grown = identity(sample)
    assert grown != kept and grown[2] > kept[2]
    for film, expected in ((OTHER_FILM, other), ("", fresh)):
        assert preview(raw, tmp_path / "last.jpg", sample, film=film) == expected
    assert identity(sample) == grown
    assert [f.name for f in tmp_path.iterdir() if f.name.startswith(".")] == []


def pixels_at(sample):
    """Offset of the sample's pixel data."""
    data = sample.read_bytes()
    (header,) = struct.unpack_from("<I", data, 8)
    return 12 + header


def scribble(sample):
    """Paints over the middle of the kept picture: a render that uses the sample shows it."""
    data = bytearray(sample.read_bytes())
    start = pixels_at(sample)
    middle = start + (len(data) - start) // 3
    data[middle:middle + 120000] = struct.pack("<f", 0.02) * 30000
    sample.write_bytes(bytes(data))


def bump_version(sample):
    data = bytearray(sample.read_bytes())
    (version,) = struct.unpack_from("<I", data, 16)  # first in the key, after its length
    struct.pack_into("<I", data, 16, version + 1)
    sample.write_bytes(bytes(data))


def field_offsets(data):
    """Where the numbers of a sample's header lie: name -> (offset, struct format)."""
    (key,) = struct.unpack_from("<I", data, 12)
    at = 16 + key
    out = {"flip": (at, "<i"), "long_side": (at + 4, "<i"), "clip": (at + 8, "<f"), "base": (at + 13, "<d"),
           "base_blue": (at + 29, "<d")}
    (name,) = struct.unpack_from("<I", data, at + 58)
    m = at + 62 + name + 1 + 3 * 3 * 8  # the first measure, after its stock's value, bw flag and data
    out.update({"measure_base": (m, "<d"), "measure_gamma": (m + 24, "<d"), "measure_neutral": (m + 48, "<d"),
                "measure_middle": (m + 72, "<d"), "measure_top": (m + 80, "<d"), "measure_mono": (m + 88, "<d")})
    return out


def poke(field, value):
    """A change that writes value over one number of the sample ("pixel": one of the measurement picture's)."""
    def change(photo, sample):
        data = bytearray(sample.read_bytes())
        at, fmt = (len(data) - 400, "<f") if field == "pixel" else field_offsets(data)[field]
        struct.pack_into(fmt, data, at, value)
        sample.write_bytes(bytes(data))
    return change


NAN, INF = float("nan"), float("inf")
# Numbers no render writes: each must send the render back to the photo, and none may hang it.
NUMBERS = [("base", NAN), ("base", 0.0), ("base", INF), ("base_blue", -1.0), ("clip", NAN), ("clip", 0.0),
           ("flip", 45), ("long_side", 0), ("measure_base", NAN), ("measure_gamma", 0.0), ("measure_neutral", INF),
           ("measure_middle", NAN), ("measure_top", INF), ("measure_mono", -INF), ("pixel", NAN), ("pixel", INF)]

# Each change leaves a sample the render must not trust: (name, change(photo, sample), request additions).
STALE = [
    ("photo-touched", lambda photo, sample: os.utime(photo, ns=(1, os.stat(photo).st_mtime_ns + 1000)), {}),
    ("photo-replaced", lambda photo, sample: shutil.copy2(RAWS / "kodak-dc120.kdc", photo), {}),
    ("other-size", lambda photo, sample: None, {"max_side": 1000}),
    ("cut-short", lambda photo, sample: sample.write_bytes(sample.read_bytes()[:-4]), {}),
    ("one-byte-more", lambda photo, sample: sample.write_bytes(sample.read_bytes() + b"\0"), {}),
    ("garbage", lambda photo, sample: sample.write_bytes(os.urandom(4096)), {}),
    ("empty", lambda photo, sample: sample.write_bytes(b""), {}),
    ("other-version", lambda photo, sample: bump_version(sample), {}),
] + [(f"{field}-{value}", poke(field, value), {}) for field, value in NUMBERS]


def test_the_sample_is_what_the_render_uses(tmp_path):
    photo = tmp_path / "photo.kdc"
    shutil.copy2(RAWS / "kodak-dc50.kdc", photo)
    sample = tmp_path / "photo.sample"
    fresh = preview(photo, tmp_path / "fresh.jpg", sample)
    scribble(sample)
    assert preview(photo, tmp_path / "scribbled.jpg", sample) != fresh


@pytest.mark.parametrize("case,change,more", STALE, ids=[c[0] for c in STALE])
def test_a_stale_or_damaged_sample_is_decoded_afresh(case, change, more, tmp_path):
    photo = tmp_path / "photo.kdc"
    shutil.copy2(RAWS / "kodak-dc50.kdc", photo)
    sample = tmp_path / "photo.sample"
    preview(photo, tmp_path / "first.jpg", sample)
    scribble(sample)
    change(photo, sample)
    expected = preview(photo, tmp_path / "expected.jpg", **more)
    assert preview(photo, tmp_path / "got.jpg", sample, **more) == expected
    # The sample was made again for the photo as it is now, and serves the next render.
    kept = identity(sample)
    assert preview(photo, tmp_path / "next.jpg", sample, **more) == expected
    assert identity(sample) == kept


def test_sample_requests_that_are_refused(tmp_path):
    raw = RAWS / "kodak-dc50.kdc"
    out = tmp_path / "out.jpg"
    link = tmp_path / "link.kdc"
    link.symlink_to(raw)
    for sample, more, words in (
            (tmp_path / "s.sample", {"max_side": 0}, "only for previews"),
            (raw, {}, "a file of its own"),
            (link, {}, "a file of its own"),
            (out, {}, "a file of its own"),
            (123, {}, "must be text")):
        p, _ = render({"input": str(raw), "output": str(out), "max_side": SIDE,
                       "sample": sample if isinstance(sample, int) else str(sample), **more})
        assert p.returncode == 1 and words in p.stderr, (sample, p.stderr)
        assert not out.exists()
    assert not (tmp_path / "s.sample").exists()


def test_only_a_regular_file_is_replaced_by_a_sample(tmp_path):
    # Whatever is in the sample's place, the preview is still made; only a regular file is replaced.
    raw = RAWS / "kodak-dc50.kdc"
    fresh = preview(raw, tmp_path / "fresh.jpg")
    target = tmp_path / "elsewhere.txt"
    target.write_text("keep")
    folder, link, fifo = tmp_path / "folder.sample", tmp_path / "link.sample", tmp_path / "fifo.sample"
    folder.mkdir()
    link.symlink_to(target)
    os.mkfifo(fifo)
    for sample in (folder, link, fifo, tmp_path / "missing" / "x.sample"):
        assert preview(raw, tmp_path / "out.jpg", sample) == fresh
    assert folder.is_dir() and link.is_symlink() and target.read_text() == "keep"
    assert not os.path.isfile(fifo) and not (tmp_path / "missing").exists()
    assert sorted(f.name for f in tmp_path.iterdir()) == sorted(
        ["fresh.jpg", "out.jpg", "elsewhere.txt", "folder.sample", "link.sample", "fifo.sample"])


def test_stopped_render_leaves_no_partial_sample(tmp_path):
    import make_negative
    raw = tmp_path / "big.dng"
    make_negative.make(str(raw), 6000, 4000)  # a preview of 3000 pixels: a sample of 72 MB
    for attempt in range(3):  # the signal must land while the sample is being written
        folder = tmp_path / f"samples{attempt}"
        folder.mkdir()
        sample = folder / "big.sample"
        stop_render_when_written({"input": str(raw), "output": str(tmp_path / "out.jpg"), "max_side": 3000,
                                  "sample": str(sample)}, folder)
        left = [f.name for f in folder.iterdir()]
        assert left in ([], ["big.sample"]), left
        if left == []:
            return
    # The signal came late every time: the sample in place is whole.
    expected = preview(raw, tmp_path / "expected.jpg", max_side=3000)
    assert preview(raw, tmp_path / "got.jpg", sample, max_side=3000) == expected
