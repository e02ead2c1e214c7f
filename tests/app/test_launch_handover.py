"""Launches of the real program without a runtime folder, where anyone may have put something at the
hand-over folder's predictable name in the temporary folder: a later launch still hands over to the running
copy, or the launch says in app.log why it cannot."""
import glob
import hashlib
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

BINARY = Path(os.environ.get("TONDRA_BUILD_DIR", Path(__file__).resolve().parents[2] / "build")) / "bin" / "tondra-converter"
NO_HAND_OVER = "no hand-over between launches:"


def session(root: Path) -> dict:
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DISPLAY", "WAYLAND"))}
    env.update({"QT_QPA_PLATFORM": "offscreen", "HOME": str(root / "home"), "TMPDIR": str(root / "tmp"),
                "XDG_DATA_HOME": str(root / "home/data"), "XDG_STATE_HOME": str(root / "home/state"),
                "XDG_CONFIG_HOME": str(root / "home/config"), "XDG_CACHE_HOME": str(root / "home/cache")})
    return env


def wait_for(what, seconds=30.0) -> bool:
    deadline = time.monotonic() + seconds
    while not what():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def app_log(root: Path) -> str:
    p = root / "home/state/Tondra Converter/app.log"
    return p.read_text(errors="replace") if p.exists() else ""


def stop(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@pytest.fixture
def root():
    """The session's home and temporary folder, on a short path as real ones are: sockets' paths are short."""
    path = Path(tempfile.mkdtemp(prefix="th-"))
    (path / "home").mkdir()
    (path / "tmp").mkdir()
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.mark.parametrize("record_kept", [True, False], ids=["hands over", "says why not"])
def test_a_file_at_the_predictable_name(root, record_kept):
    if not BINARY.exists():
        pytest.skip("the program is not built")
    env = session(root)
    data = str(root / "home/data/Tondra Converter")
    usual = root / "tmp" / f"tondra-converter-{os.geteuid()}-{hashlib.sha256(data.encode()).hexdigest()[:16]}"
    usual.write_text("someone else's")
    if not record_kept:
        (root / "home/cache").write_text("in the way")

    running = subprocess.Popen([str(BINARY)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    later = None
    try:
        if record_kept:
            assert wait_for(lambda: glob.glob(f"{usual}-*/instance")), "the first launch never listened"
            later = subprocess.Popen([str(BINARY)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            assert later.wait(30) == 0  # handed over: no second window
            assert NO_HAND_OVER not in app_log(root)
        else:
            assert wait_for(lambda: NO_HAND_OVER in app_log(root)), app_log(root)
            later = subprocess.Popen([str(BINARY)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            assert wait_for(lambda: app_log(root).count(NO_HAND_OVER) == 2), app_log(root)
            assert str(usual) in app_log(root)
        assert usual.read_text() == "someone else's"
    finally:
        for p in (later, running):
            if p is not None:
                stop(p)
