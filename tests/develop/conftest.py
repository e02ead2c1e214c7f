import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))
sys.path.insert(0, str(HERE))

import make_negative  # noqa: E402

ENGINE = Path(os.environ.get("TONDRA_ENGINE_DIR", REPO / "build" / "share" / "tondra-converter" / "engine"))
DEVELOP = ENGINE / "tondra-develop"
CALIBRATION = REPO / "engine" / "kordan" / "calibration.json"
FIXTURES = Path(os.environ.get("TONDRA_FIXTURES", REPO.parent / "shared" / "fixtures"))
RAWS = FIXTURES / "raw"

COLOUR_STOCK = "kodak-portra-400"  # the film model make_negative uses for colour
BW_STOCK = "ilford-hp5-plus"


def stock(value):
    for s in json.loads(CALIBRATION.read_text())["stocks"]:
        if s["value"] == value:
            return s
    raise KeyError(value)


def run(*args, stdin=None):
    return subprocess.run([str(DEVELOP), *args], input=stdin, capture_output=True, text=True, timeout=120)


def render(request):
    """Runs a render; returns (completed process, reply dict or None)."""
    req = {"calibration": str(CALIBRATION), **request}
    p = run("render", "--request", "-", stdin=json.dumps(req))
    reply = json.loads(p.stdout) if p.returncode == 0 else None
    return p, reply


def stop_render_when_written(request, folder):
    """Starts a render and sends it SIGTERM as soon as anything appears in folder; returns its exit code."""
    import signal
    import time
    p = subprocess.Popen([str(DEVELOP), "render", "--request", "-"], stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    p.stdin.write(json.dumps({"calibration": str(CALIBRATION), **request}))
    p.stdin.close()
    deadline = time.monotonic() + 60
    while not any(Path(folder).iterdir()) and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.001)
    p.send_signal(signal.SIGTERM)
    return p.wait(timeout=30)


def analyse(path, *extra):
    p = run("analyse", "--input", str(path), "--calibration", str(CALIBRATION), *extra)
    assert p.returncode == 0, p.stderr
    return json.loads(p.stdout)


def read_picture(path):
    """Returns (pixels as float 0..1 encoded sRGB, bits per sample)."""
    path = Path(path)
    if path.suffix in (".tif", ".tiff"):
        import tifffile
        a = tifffile.imread(str(path))
        return a.astype(np.float64) / 65535.0, a.dtype.itemsize * 8
    from PIL import Image
    with Image.open(path) as im:
        im.load()
        a = np.asarray(im.convert("RGB"))
    return a.astype(np.float64) / 255.0, 8


@pytest.fixture(scope="session")
def negatives(tmp_path_factory):
    """Generated negatives and the positives they were made from."""
    d = tmp_path_factory.mktemp("negatives")
    out = {}
    for name, kw in {
        "colour": dict(),
        "colour_linear": dict(linear=True),
        "colour_big_endian": dict(big_endian=True),
        "colour_linear_big_endian": dict(linear=True, big_endian=True),
        "bw": dict(bw=True),
        "dusty": dict(dust=40),
    }.items():
        path = d / f"{name}.dng"
        out[name] = (path, make_negative.make(str(path), 480, 320, **kw))
    return out


def pytest_configure(config):
    if not DEVELOP.exists():
        raise pytest.UsageError(f"{DEVELOP} is missing: build the project first")
