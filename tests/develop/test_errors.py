"""Real camera raws convert; bad input fails with one plain line and leaves no file."""
import json
import os
import shutil

import pytest

from conftest import CALIBRATION, RAWS, analyse, read_picture, render, run

REAL = sorted(RAWS.glob("*.*")) if RAWS.is_dir() else []
REAL = [p for p in REAL if p.suffix.lower() in (".crw", ".dng", ".kdc")]
# Kodak files that look short and are not: the DC120's lossy "Good" mode, under half a bit per photosite, and
# a DC50 file whose data runs to its very end, where the decoder's bit reader asks for a little more.
MORE = sorted(p for p in (RAWS.parent / "raw-more").glob("*.*") if p.suffix.lower() == ".kdc")
FIXTURE_OF = {p.name: p for p in REAL + MORE}


def test_fixtures_present():
    assert len(REAL) == 7, f"expected the seven raw fixtures in {RAWS}"


@pytest.mark.parametrize("raw", REAL + MORE, ids=[p.name for p in REAL + MORE])
def test_real_raws_convert(raw, tmp_path):
    full = tmp_path / "full.jpg"
    p, reply = render({"input": str(raw), "output": str(full), "quality": 85})
    assert p.returncode == 0, p.stderr
    got, _ = read_picture(full)
    assert got.shape[:2] == (reply["height"], reply["width"])
    assert min(got.shape[:2]) > 400
    assert got.std() > 0.01  # a picture, not a flat field (these are not negatives: mostly dark)
    preview = tmp_path / "preview.jpg"
    p, small = render({"input": str(raw), "output": str(preview), "max_side": 300})
    assert p.returncode == 0, p.stderr
    assert max(small["width"], small["height"]) <= 300
    # Same shape of picture at both sizes (KDC files have non-square pixels, stretched in both).
    assert abs(small["width"] / small["height"] - reply["width"] / reply["height"]) < 0.02
    assert analyse(raw)["detected"]


def damaged(tmp_path, name):
    src = RAWS / name
    dst = tmp_path / ("cut-" + name)
    data = src.read_bytes()
    dst.write_bytes(data[: len(data) * 2 // 3])
    return dst


def damage_table():
    from damage import BLOCKS, CIFF_HEADERS, CUTS, FROM_FIRST_ROW, HEADERS, SPANS, cuttable
    dngs = ["blackmagic-pocket-4k.dng", "canon-550d-magiclantern.dng"]
    # The Blackmagic picture is in tiles, which may overhang the picture: a narrower width is still sound; and
    # its matrix entries are written over 100000, so the flipped bits leave a value a camera could have.
    sound = {("blackmagic-pocket-4k.dng", "narrower"), ("blackmagic-pocket-4k.dng", "matrix-flipped")}
    kodak = {k for k in HEADERS if k.startswith("kodak-")}
    headers = [(n, k) for n in dngs for k in HEADERS if (n, k) not in sound and k not in kodak]
    # A KDC's header: its mosaic, its orientation's count and Kodak's matrix, a few bits off.
    headers += [(p.name, k) for p in REAL + MORE if p.suffix.lower() == ".kdc"
                for k in sorted(kodak) + ["mosaic-bit", "orientation-count"]]
    headers += [(n, k) for n in dngs for k in CUTS if cuttable(RAWS / n, k)]
    headers += [(GENERATED, k) for k in ("strips-cut", "matrix-huge", "matrix-flipped", "mosaic-flipped", "balance-huge",
                                         "black-count")]
    headers += [(p.name, k) for p in REAL if p.suffix.lower() == ".crw" for k in CIFF_HEADERS]
    blocks = [(p.name, k) for p in REAL for k in BLOCKS]
    # Runs and tails on every kind of data: packed, compressed, lossy, and Kodak's 8-bit rows without a pedestal,
    # which the decoder turns round (a run of bytes lands part-way along a row all the same).
    # (A CRW keeps its directory at its end: without it the file is not taken for a raw at all.)
    spans = [(p.name, k) for p in REAL + MORE for k in SPANS
             if k != "all-ones" and not (k.startswith("tail") and p.suffix.lower() == ".crw")]
    spans += [(n, "all-ones") for n in dngs + [GENERATED]]
    # An uncompressed file a little short: its last rows would come out empty; a lossy DNG whose JPEG is cut.
    spans += [(PACKED_TIFF, "short"), (LOSSY, "short")]
    # Lost from part-way along the first row to the end, or to part-way along the last row: a frame blank but
    # for a part of a row or two, on every kind of data and on negatives of the tests' own as cameras and
    # scanners write them.
    rows = [(n, k) for n in [p.name for p in REAL + MORE] + list(SENSORS) for k in FROM_FIRST_ROW]
    return headers + blocks + spans + rows


GENERATED = "generated.dng"  # a negative of the tests' own, in strips
PACKED_TIFF = "packed.tif"  # one with 12-bit samples packed as many cameras write them, in a TIFF not a DNG
LOSSY = "lossy.dng"  # one coded as JPEG, as lossy DNGs are
# Negatives of the tests' own as sensors with and without a black pedestal write them, packed tightly: 12 and 14
# bits a sample, and a film scanner's 8-bit linear picture.
SENSORS = {
    "12bit.dng": lambda path: _no_pedestal(path, bits=12),
    "14bit-pedestal.dng": lambda path: _with_pedestal(path, bits=14),
    "12bit-pedestal.dng": lambda path: _with_pedestal(path, bits=12),
    "scanner-8bit.dng": lambda path: _no_pedestal(path, bits=8, linear=True),
}


def _no_pedestal(path, **kw):
    import no_pedestal
    no_pedestal.make(str(path), **kw)


def _with_pedestal(path, **kw):
    import make_negative
    film = make_negative.expose(make_negative.test_chart(480, 320), make_negative.DEFAULT_FILM)
    make_negative.write_dng(str(path), film, **kw)


DAMAGED = damage_table()


def plain_tiff(dng, tif):
    """The DNG dng with its DNG mark renamed: a plain TIFF raw, which the decoder reads as other cameras' raws."""
    import struct
    from damage import DNG_VERSION, _ifds
    data = bytearray(dng.read_bytes())
    bo, ifds = _ifds(bytes(data))
    entry = ifds[0][DNG_VERSION][3]
    data[entry:entry + 2] = struct.pack(bo + "H", 50000)  # a private tag
    tif.write_bytes(data)
    return tif


def lossy_dng(path):
    """A lossy DNG of a negative of the tests' own: its 8-bit linear picture coded as one JPEG, the file's last
    data (where the JPEG reader's read-ahead meets the file's end)."""
    import io
    import struct
    import numpy as np
    from PIL import Image
    from damage import STRIP_BYTES, STRIP_OFFSETS, _ifds, _set, _values
    import make_negative
    make_negative.make(str(path), 480, 320, linear=True, bits=8)
    data = bytearray(path.read_bytes())
    bo, ifds = _ifds(bytes(data))
    start, size = _values(data, bo, ifds[0][STRIP_OFFSETS])[0], _values(data, bo, ifds[0][STRIP_BYTES])[0]
    coded = io.BytesIO()
    Image.fromarray(np.frombuffer(bytes(data[start:start + size]), np.uint8).reshape(320, 480, 3)).save(
        coded, "JPEG", quality=95)
    data[start:] = coded.getvalue()
    _set(data, bo, ifds[0][STRIP_BYTES], [len(coded.getvalue())])
    data[ifds[0][259][2]:ifds[0][259][2] + 2] = struct.pack(bo + "H", 34892)  # compression: lossy JPEG
    path.write_bytes(data)
    return path


def source(name, tmp_path):
    if name == LOSSY:
        return lossy_dng(tmp_path / name)
    if name in SENSORS:
        SENSORS[name](tmp_path / name)
        return tmp_path / name
    if name == PACKED_TIFF:
        import no_pedestal
        no_pedestal.make(str(tmp_path / "packed.dng"), bits=12)
        return plain_tiff(tmp_path / "packed.dng", tmp_path / name)
    if name != GENERATED:
        return FIXTURE_OF.get(name, RAWS / name)
    import make_negative
    make_negative.make(str(tmp_path / name), 480, 320)
    return tmp_path / name


def assert_refused_as_damaged(raw, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    for req in ({"max_side": 300}, {}):
        p, _ = render({"input": str(raw), "output": str(out / "x.jpg"), **req})
        assert p.returncode == 1, (req, p.stdout)
        assert "damaged or incomplete" in p.stderr
        assert list(out.iterdir()) == []
    p = run("analyse", "--input", str(raw), "--calibration", str(CALIBRATION))
    assert p.returncode == 1 and "damaged or incomplete" in p.stderr


@pytest.mark.parametrize("name,kind", DAMAGED, ids=[f"{k}-{n.rsplit('.', 1)[0]}" for n, k in DAMAGED])
def test_damaged_raws_are_refused(name, kind, tmp_path):
    # Decoders fill what they cannot read, replace levels and colours they cannot use, and carry on: these
    # used to give white, black, huge, shifted, blotched or strongly tinted pictures.
    from damage import damage
    raw = tmp_path / f"{kind}-{name}"
    damage(source(name, tmp_path), raw, kind)
    assert_refused_as_damaged(raw, tmp_path)


def test_strip_counts_of_other_tiff_raws(tmp_path):
    # A raw that is TIFF but not DNG (a NEF, say) with its strip offsets cut to one: the address of the list
    # would be read as the first strip's, the picture shifted and wrapped. Made from a negative of our own
    # with its DNG mark renamed (its samples reach 16 bits, so that none looks out of range wherever it is
    # read from); the sound twin is not taken for damaged.
    import no_pedestal
    from damage import damage
    dng = tmp_path / "strips.dng"
    no_pedestal.make(str(dng))
    plain = plain_tiff(dng, tmp_path / "plain.tif")
    p, _ = render({"input": str(plain), "output": str(tmp_path / "x.jpg"), "max_side": 200})
    assert "damaged or incomplete" not in p.stderr
    cut = tmp_path / "cut.tif"
    damage(plain, cut, "strips-cut")
    assert_refused_as_damaged(cut, tmp_path)


def sound_variants(tmp_path):
    """Sound raws that look damaged to a careless check: name -> path."""
    import no_pedestal
    from damage import ciff_entry
    out = {}
    # An older Canon CRW without a camera balance of its own (LibRaw marks it absent): daylight serves.
    data = bytearray((RAWS / "canon-powershot-g2.crw").read_bytes())
    at = ciff_entry(data, 0x102C)
    data[at:at + 2] = (0x10FF).to_bytes(2, "little")
    out["crw-without-balance"] = tmp_path / "no-balance.crw"
    out["crw-without-balance"].write_bytes(data)
    # Negatives on sensors without a pedestal: a bare light table (clipped) or an opaque holder (exactly 0)
    # along each side of the frame; linear (three samples, as scanners write) along the top.
    for band in ("light", "holder"):
        for side in ("top", "bottom", "left", "right"):
            out[f"{band}-{side}"] = tmp_path / f"{band}-{side}.dng"
            no_pedestal.make(str(out[f"{band}-{side}"]), band=band, side=side, linear=side == "top")
    # A film scanner's 8-bit picture whose top 18 rows are its black border; and a 12-bit one lit on a light
    # table along the bottom.
    out["scanner-8bit-border"] = tmp_path / "scanner.dng"
    no_pedestal.make(str(out["scanner-8bit-border"]), band="holder", side="top", rows=18, bits=8, linear=True)
    out["light-bottom-12bit"] = tmp_path / "light12.dng"
    no_pedestal.make(str(out["light-bottom-12bit"]), band="light", side="bottom", rows=10, bits=12)
    # Whole rows of light or holder across the top, the bottom or the middle (two strips on one table), without
    # a pedestal and with one whose white, 15000, lies under what its 14 bits hold (clipped light reads 16383);
    # and edges a little askew, drawn soft by the lens: nearly along a row, and steeper.
    sensors = {"": {}, "-white-under-ones": {"levels": (512, 15000), "bits": 14}}
    for sensor, levels in sensors.items():
        for band in ("light", "holder"):
            for side in ("top", "bottom", "middle"):
                name = f"{band}-{side}-rows{sensor}"
                out[name] = tmp_path / f"{name}.dng"
                no_pedestal.make(str(out[name]), band=band, side=side, rows=12, **levels)
        for band, side, rows, slope in (("light", "top", 20, 1 / 200), ("holder", "bottom", 12, -1 / 700),
                                        ("light", "bottom", 30, 0.05)):
            name = f"{band}-{side}-askew-{slope:.3f}{sensor}"
            out[name] = tmp_path / f"{name}.dng"
            no_pedestal.make(str(out[name]), band=band, side=side, rows=rows, slope=slope, **levels)
    # 12-bit samples packed in a plain TIFF, whole.
    no_pedestal.make(str(tmp_path / "packed.dng"), bits=12)
    out["packed-tiff"] = plain_tiff(tmp_path / "packed.dng", tmp_path / "packed.tif")
    # A lossy DNG, its JPEG the file's last data: the JPEG reader reads ahead in blocks, past the file's end.
    out["lossy-dng"] = lossy_dng(tmp_path / "lossy.dng")
    return out


def test_sound_raws_are_not_taken_for_damaged(tmp_path):
    failed = {}
    for name, raw in sound_variants(tmp_path).items():
        out = tmp_path / f"{name}.jpg"
        p, _ = render({"input": str(raw), "output": str(out), "max_side": 200})
        if p.returncode != 0:
            failed[name] = p.stderr.strip()
            continue
        got, _ = read_picture(out)
        assert got.std() > 0.02, name  # a picture, not a flat field
    assert failed == {}


# Starts the core from a small process of its own: a child's peak memory counts what its parent held when it
# started (this test's process, with its pictures).
MEASURED = ("import os, sys\n"
            "pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ)\n"
            "_, status, usage = os.wait4(pid, 0)\n"
            "print(usage.ru_maxrss * 1024)\n"
            "sys.exit(os.waitstatus_to_exitcode(status))\n")


def run_measured(request):
    """Runs a render; returns (exit status, standard error, the most memory the core held, in bytes)."""
    import subprocess
    import sys
    from conftest import DEVELOP
    p = subprocess.run([sys.executable, "-c", MEASURED, str(DEVELOP), "render", "--request", "-"],
                       input=json.dumps({"calibration": str(CALIBRATION), **request}), capture_output=True,
                       text=True, timeout=120)
    return p.returncode, p.stderr, int(p.stdout.split()[-1])


def test_a_kdc_whose_data_outgrows_its_file_is_refused_before_decoding(tmp_path):
    # Bits flipped in a DC120's header: the raw data's byte count 2.4 GB in a file of 43 kB, and the thumbnail's
    # samples a pixel. Kodak's JPEG decoder took that many bytes and swapped them: 3 GB and minutes, then refused.
    import struct
    from damage import STRIP_BYTES, _ifds, _main
    data = bytearray((FIXTURE_OF["kodak-dc120-good.kdc"]).read_bytes())
    bo, ifds = _ifds(bytes(data))
    at = _main(data, bo, ifds)[STRIP_BYTES][2]
    data[at:at + 4] = struct.pack(bo + "I", struct.unpack(bo + "I", data[at:at + 4])[0] ^ 0x90000000)
    at = ifds[0][277][2]  # samples per pixel
    data[at:at + 2] = struct.pack(bo + "H", struct.unpack(bo + "H", data[at:at + 2])[0] ^ 4)
    raw = tmp_path / "runaway.kdc"
    raw.write_bytes(data)
    status, err, held = run_measured({"input": str(raw), "output": str(tmp_path / "x.jpg"), "max_side": 300})
    assert (status, err.strip()) == (1, "Cannot decode runaway.kdc: the file is damaged or incomplete")
    assert held < 256 << 20, held


@pytest.mark.parametrize("ceilings", ["0 1000", "100000 0"], ids=["memory", "processor-time"])
@pytest.mark.parametrize("name", ["canon-powershot-g2.crw", "kodak-dc120-jpeg.kdc"])
def test_a_decoder_held_to_its_ceilings_ends_with_the_damaged_answer(name, ceilings, tmp_path, monkeypatch):
    # Sound files, decoded with no room or no time to spare: what a decoder sent astray by damage meets. The
    # answer is the damaged file's plain line, not a crash or the machine's lack of memory.
    monkeypatch.setenv("TONDRA_DEVELOP_DECODE_CEILINGS", ceilings)
    out = tmp_path / "out"
    out.mkdir()
    for req in ({"output": str(out / "x.jpg"), "max_side": 300}, {"output": str(out / "x.tif"), "format": "tiff"}):
        status, err, _ = run_measured({"input": str(FIXTURE_OF[name]), **req})
        assert (status, err.strip()) == (1, f"Cannot decode {name}: the file is damaged or incomplete"), req
    assert list(out.iterdir()) == []
    monkeypatch.delenv("TONDRA_DEVELOP_DECODE_CEILINGS")
    p, _ = render({"input": str(FIXTURE_OF[name]), "output": str(out / "x.jpg"), "max_side": 300})
    assert p.returncode == 0, p.stderr


def test_only_regular_files_are_read_or_replaced(negatives, tmp_path):
    import os
    good = tmp_path / "photo.dng"
    shutil.copyfile(negatives["colour"][0], good)
    before = good.read_bytes()
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "link.jpg").symlink_to(good)
    os.link(good, tmp_path / "hard.jpg")
    (tmp_path / "folder.jpg").mkdir()
    refused = {
        # output: what is there already, and the words of the refusal
        "the input itself": ({"output": str(good)}, "would replace the photo"),
        "a link to the input": ({"output": str(tmp_path / "link.jpg")}, "would replace the photo"),
        "a hard link to the input": ({"output": str(tmp_path / "hard.jpg")}, "would replace the photo"),
        "a FIFO": ({"output": str(tmp_path / "fifo")}, "not a regular file"),
        "a device": ({"output": "/dev/null"}, "not a regular file"),
        "a folder": ({"output": str(tmp_path / "folder.jpg")}, "not a regular file"),
        # calibration: opened only when it is a regular file of reasonable size
        "calibration FIFO": ({"calibration": str(tmp_path / "fifo")}, "not a regular file"),
        "calibration device": ({"calibration": "/dev/zero"}, "not a regular file"),
        "calibration folder": ({"calibration": str(tmp_path)}, "not a regular file"),
    }
    for case, (change, words) in refused.items():
        req = {"input": str(good), "output": str(tmp_path / "out.jpg"), "max_side": 120, **change}
        p = run("render", "--request", "-", stdin=json.dumps({"calibration": str(CALIBRATION), **req}))
        assert p.returncode == 1, case
        assert words in p.stderr and len(p.stderr.strip().splitlines()) == 1, (case, p.stderr)
    p = run("analyse", "--input", str(good), "--calibration", str(tmp_path / "fifo"))
    assert p.returncode == 1 and "not a regular file" in p.stderr
    assert good.read_bytes() == before
    assert (tmp_path / "fifo").is_fifo() and (tmp_path / "folder.jpg").is_dir()
    assert sorted(f.name for f in tmp_path.iterdir()) == ["fifo", "folder.jpg", "hard.jpg", "link.jpg", "photo.dng"]


def bad_requests(tmp_path, good):
    text = tmp_path / "notes.dng"
    text.write_text("this is not a raw photo\n")
    blocker = tmp_path / "plainfile"
    blocker.write_text("x")
    return {
        "not a raw file": {"input": str(text)},
        "missing file": {"input": str(tmp_path / "nowhere.dng")},
        "truncated dng": {"input": str(damaged(tmp_path, "blackmagic-pocket-4k.dng"))},
        "truncated kdc": {"input": str(damaged(tmp_path, "kodak-dc120-jpeg.kdc"))},
        "truncated crw": {"input": str(damaged(tmp_path, "canon-powershot-g2.crw"))},
        "unknown setting": {"settings": {"sparkle": 3}},
        "unknown value": {"settings": {"sharpen": "extreme"}},
        "out of range": {"settings": {"warmth": 101}},
        "not whole": {"settings": {"tint": 2.5}},
        "unknown film": {"film": "no-such-film"},
        "bad rotation": {"rotate": 45},
        "bad format": {"format": "png"},
        "bad date": {"metadata": {"taken": "yesterday"}},
        "bad roll": {"settings": {"balance": "roll"}, "roll": [{"base": [1, 1]}]},
        "unwritable output": {"output": str(blocker / "out.jpg")},
        "unknown field": {"colour": "yes"},
    }


def test_bad_input_fails_cleanly(negatives, tmp_path):
    good = negatives["colour"][0]
    outdir = tmp_path / "out"
    outdir.mkdir()
    for case, change in bad_requests(tmp_path, good).items():
        out = outdir / "result.jpg"
        req = {"input": str(good), "output": str(out), "max_side": 120, **change}
        p, _ = render(req)
        assert p.returncode != 0, case
        lines = p.stderr.strip().splitlines()
        assert len(lines) == 1 and lines[0], (case, p.stderr)
        assert "Traceback" not in p.stderr and "terminate" not in p.stderr, case
        assert not out.exists(), case
        assert list(outdir.iterdir()) == [], case


def test_failed_render_keeps_an_existing_output(negatives, tmp_path):
    out = tmp_path / "keep.jpg"
    out.write_bytes(b"old")
    p, _ = render({"input": str(tmp_path / "missing.dng"), "output": str(out)})
    assert p.returncode != 0
    assert out.read_bytes() == b"old"


@pytest.mark.parametrize("args", [
    [],
    ["convert"],
    ["render"],
    ["analyse", "--input", "x.dng"],
    ["render", "--request", "-", "--extra", "1"],
])
def test_bad_command_lines(args):
    p = run(*args)
    assert p.returncode == 2
    assert p.stderr.strip()


def test_bad_json_request(tmp_path):
    p = run("render", "--request", "-", stdin="{not json")
    assert p.returncode == 1
    assert len(p.stderr.strip().splitlines()) == 1


def test_analyse_refuses_bad_files(tmp_path):
    junk = tmp_path / "junk.crw"
    junk.write_bytes(b"\0" * 1000)
    p = run("analyse", "--input", str(junk), "--calibration", str(CALIBRATION))
    assert p.returncode == 1 and len(p.stderr.strip().splitlines()) == 1
    assert p.stdout == ""


def test_stopped_render_leaves_no_file(tmp_path):
    # The engine may stop a render it no longer needs: nothing may remain, not even the temporary file.
    import make_negative
    from conftest import stop_render_when_written
    raw = tmp_path / "big.dng"
    make_negative.make(str(raw), 3000, 2000)
    for attempt in range(3):  # the signal must land while the file is being written
        outdir = tmp_path / f"out{attempt}"
        outdir.mkdir()
        rc = stop_render_when_written({"input": str(raw), "output": str(outdir / "big.tif"), "format": "tiff",
                                       "settings": {"texture": 50}}, outdir)
        left = sorted(f.name for f in outdir.iterdir())
        if left == ["big.tif"]:
            assert rc == 0  # the picture was in place before the signal: that is a finished render
            continue  # try again to land inside the write
        assert rc != 0
        assert left == []
        return
    pytest.fail("every render finished before it could be stopped")


def long_render(tmp_path, size=(3000, 2000)):
    """A full-size TIFF render of a generated negative that takes a while: (request, output folder)."""
    import make_negative
    raw = tmp_path / "long.dng"
    make_negative.make(str(raw), *size)
    outdir = tmp_path / "out"
    outdir.mkdir()
    return {"calibration": str(CALIBRATION), "input": str(raw), "output": str(outdir / "long.tif"),
            "format": "tiff", "settings": {"texture": 50}}, outdir


def wait_for(condition, what, seconds=60):
    import time
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.005)


def thread_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except FileNotFoundError:
        return 0


def test_stop_signals_are_held_in_every_thread(tmp_path):
    # A stop taken by any thread but the one making a temporary file could come between the file appearing
    # and its name being known, and leave the file behind: no thread may take one unawares.
    import signal
    import subprocess
    from conftest import DEVELOP
    request, outdir = long_render(tmp_path)
    p = subprocess.Popen([str(DEVELOP), "render", "--request", "-"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    p.stdin.write(json.dumps(request))
    p.stdin.close()
    wait_for(lambda: thread_count(p.pid) >= 3 or p.poll() is not None, "the render started no threads")
    masks = {}
    for task in os.listdir(f"/proc/{p.pid}/task"):
        try:
            status = open(f"/proc/{p.pid}/task/{task}/status").read()
        except FileNotFoundError:
            continue
        masks[task] = int(next(ln for ln in status.splitlines() if ln.startswith("SigBlk:")).split()[1], 16)
    p.send_signal(signal.SIGTERM)
    rc = p.wait(timeout=60)
    assert len(masks) >= 3
    held = sum(1 << (s - 1) for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP))
    # The one thread that takes them shows them unheld while it waits for one.
    takers = [t for t, m in masks.items() if m & held != held]
    assert len(takers) <= 1 and str(p.pid) not in takers, {t: hex(m) for t, m in masks.items()}
    assert (rc, sorted(f.name for f in outdir.iterdir())) in ((128 + signal.SIGTERM, []), (0, ["long.tif"]))


def test_the_core_ends_when_its_parent_is_killed(tmp_path):
    # A worker killed outright must not leave its conversions running.
    import subprocess
    import sys as system
    from conftest import DEVELOP
    request, outdir = long_render(tmp_path, (4000, 3000))
    parent_code = ("import subprocess, sys, time\n"
                   "p = subprocess.Popen([sys.argv[1], 'render', '--request', '-'], stdin=subprocess.PIPE,\n"
                   "                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                   "p.stdin.write(sys.argv[2].encode()); p.stdin.close()\n"
                   "print(p.pid, flush=True)\n"
                   "time.sleep(3600)\n")
    parent = subprocess.Popen([system.executable, "-c", parent_code, str(DEVELOP), json.dumps(request)],
                              stdout=subprocess.PIPE, text=True)
    try:
        core = int(parent.stdout.readline())
        # Two threads: the core has set itself up (its stop thread runs), so it is past asking to be stopped.
        wait_for(lambda: thread_count(core) >= 2, "the core did not start")
    finally:
        parent.kill()
        parent.wait(timeout=30)

    def ended():
        try:
            return open(f"/proc/{core}/stat").read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except (FileNotFoundError, ProcessLookupError):
            return True
    wait_for(ended, "the core runs on after its parent was killed")
    assert list(outdir.iterdir()) == []  # stopped, not finished: no picture, no temporary file
