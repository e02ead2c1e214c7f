"""A batch whose data folder's disk fills up: it ends, every photo counted, without flooding the log.

The disk is a small tmpfs where one can be mounted (in a mount namespace of our own: `unshare`), else a
stand-in for it."""
import errno
import itertools
import logging
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import contextmanager
from pathlib import Path

import pytest

from conftest import app_module, db, worker

# Set in the run that `unshare` starts: the tmpfs mounted there holds pytest's temporary folders.
TMPFS = os.environ.get("TONDRA_TEST_TMPFS", "")


class StandInFullDisk:
    """While full, the store refuses every write as SQLite does on a full disk (the transaction rolled back,
    "database or disk is full"), the data folder has no room to set aside and the core cannot write its
    picture."""

    def __init__(self, monkeypatch, tmp_path):
        self.flag = tmp_path / "disk-is-full"
        real_connect, real_has_room = db.connect, db.has_room
        disk = self

        class Connection:
            def __init__(self, conn):
                self._conn = conn

            def execute(self, sql, *args):
                if disk.full and sql.lstrip().upper().startswith(("INSERT", "UPDATE", "DELETE", "COMMIT")):
                    self._conn.execute("ROLLBACK")
                    raise sqlite3.OperationalError("database or disk is full")
                return self._conn.execute(sql, *args)

            def __getattr__(self, name):
                return getattr(self._conn, name)

        monkeypatch.setattr(db, "connect", lambda: Connection(real_connect()))
        monkeypatch.setattr(db, "has_room", lambda *args: not disk.full and real_has_room(*args))
        monkeypatch.setenv("FAKE_DEVELOP_FULL", str(self.flag))

    @property
    def full(self) -> bool:
        return self.flag.exists()

    def fill(self) -> None:
        self.flag.touch()

    def make_room(self) -> None:
        self.flag.unlink()


class TmpfsFullDisk:
    """The tmpfs that holds the data folder, filled to the last byte by one file."""

    def __init__(self, monkeypatch, tmp_path):
        assert os.stat(tmp_path).st_dev == os.stat(TMPFS).st_dev
        self.filler = Path(TMPFS) / "filler"
        self._full = threading.Event()

    @property
    def full(self) -> bool:
        # Only once the last byte is taken: the filler exists well before, while the disk still has room.
        return self._full.is_set()

    def fill(self) -> None:
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(fd, b"\0" * 65536)
        except OSError as e:
            assert e.errno == errno.ENOSPC
        try:  # the last few bytes
            while True:
                os.write(fd, b"\0")
        except OSError:
            pass
        os.close(fd)
        self._full.set()

    def make_room(self) -> None:
        self._full.clear()
        self.filler.unlink()


def can_mount_tmpfs() -> bool:
    if shutil.which("unshare") is None:
        return False
    with tempfile.TemporaryDirectory() as d:
        return subprocess.run(["unshare", "-rm", "sh", "-c", f"mount -t tmpfs -o size=1m tmpfs '{d}'"],
                              capture_output=True).returncode == 0


@contextmanager
def worker_running(monkeypatch, loop=None):
    """One of the worker's loops (the batches' unless told) in a thread, with quick polls and retries."""
    monkeypatch.setattr(worker.config, "POLL", 0.01)
    monkeypatch.setattr(worker.Backoff, "FIRST", 0.02)
    monkeypatch.setattr(worker.Backoff, "LONGEST", 0.1)
    t = threading.Thread(target=loop or worker.batch_loop, daemon=True)
    t.start()
    try:
        yield
    finally:
        worker.stop.set()
        t.join(10)
        worker.stop.clear()
    assert not t.is_alive()


def wait_until(what, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not what():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


FILLS = [("before the worker takes the batch", 0), ("once the first photo is recorded", 1)]
TMPFS_ROWS = len(FILLS) + 1  # and the preview's


def test_on_a_real_full_disk():
    """The tmpfs rows below, in a mount namespace whose tmpfs holds pytest's folders (the data folder too)."""
    if TMPFS:
        pytest.skip("already on the tmpfs")
    if not can_mount_tmpfs():
        pytest.skip("no tmpfs can be mounted here")
    mount = tempfile.mkdtemp(prefix="full-")
    try:
        run = subprocess.run(
            ["unshare", "-rm", "sh", "-c", 'mount -t tmpfs -o size=4m tmpfs "$0" && exec "$@"', mount,
             sys.executable, "-B", "-m", "pytest", "-q", "-p", "no:cacheprovider", f"--basetemp={mount}/t",
             "-k", "tmpfs", __file__],
            cwd=Path(__file__).parent, env=dict(os.environ, TONDRA_TEST_TMPFS=mount), capture_output=True,
            text=True, timeout=300)
    finally:
        os.rmdir(mount)
    assert run.returncode == 0 and f"{TMPFS_ROWS} passed" in run.stdout, run.stdout[-4000:] + run.stderr[-2000:]


@pytest.mark.parametrize("fills, ok", FILLS, ids=["before", "midway"])
@pytest.mark.parametrize("kind", ["stand-in", "tmpfs"])
def test_the_batch_ends_with_every_photo_counted(engine, tmp_path, monkeypatch, caplog, kind, fills, ok):
    if (kind == "tmpfs") != bool(TMPFS):
        pytest.skip("the tmpfs rows run on the tmpfs" if TMPFS == "" else "on the tmpfs, only its rows")
    jid = engine.batch([engine.raw(f"IMG_{i}.dng") for i in range(5)])
    disk = (TmpfsFullDisk if TMPFS else StandInFullDisk)(monkeypatch, tmp_path)
    if ok == 0:
        disk.fill()
    else:
        real_done, one_at_a_time, filled = worker._file_done, threading.Lock(), threading.Event()
        real_render, renders = worker.develop.render, itertools.count()

        def fill_after_the_first(*args):
            with one_at_a_time:
                real_done(*args)
                if not filled.is_set():
                    disk.fill()
                    filled.set()

        def render_once_full(*args, **kw):
            # Photos convert side by side: on a busy machine the second could finish before the first is
            # recorded. Every photo after the first meets the full disk.
            if next(renders) > 0:
                filled.wait(10)
            return real_render(*args, **kw)
        monkeypatch.setattr(worker, "_file_done", fill_after_the_first)
        monkeypatch.setattr(worker.develop, "render", render_once_full)

    caplog.set_level(logging.INFO, logger="filmapi.worker")
    with worker_running(monkeypatch):
        wait_until(lambda: disk.full and any("full" in r.getMessage() for r in caplog.records))
        time.sleep(0.6)  # full for a while: the worker keeps trying, a few times, quietly
        while_full = [r.getMessage() for r in caplog.records if r.name == "filmapi.worker"]
        assert len(while_full) <= 2, while_full
        if not TMPFS:  # a real disk may still find room for the batch's end in the store's log
            assert engine.job(jid)["state"] in ("queued", "processing")
        disk.make_room()
        wait_until(lambda: engine.job(jid)["state"] in ("done", "failed"))

    j = engine.job(jid)
    assert j["progress"] == {"total": 5, "processed": 5, "ok": ok, "failed": 5 - ok}
    assert sorted(f["state"] for f in j["files"]) == ["failed"] * (5 - ok) + ["ok"] * ok
    assert all(f["error"] == "The converter's data folder is full." for f in j["files"] if f["state"] == "failed")
    if ok:
        assert j["state"] == "done" and j["saved"]["count"] == ok and j["saved"]["error"] == ""
    else:
        assert j["state"] == "failed" and "data folder is full" in j["error"]


@pytest.mark.parametrize("kind", ["stand-in", "tmpfs"])
def test_a_preview_polled_while_the_disk_is_full(engine, tmp_path, monkeypatch, caplog, kind):
    if (kind == "tmpfs") != bool(TMPFS):
        pytest.skip("the tmpfs rows run on the tmpfs" if TMPFS == "" else "on the tmpfs, only its rows")
    path = engine.raw("frame.dng")
    sid = engine.client.post("/api/previews", params={"name": "frame.dng", "path": path}).json()["id"]

    def submit():
        return engine.client.post(f"/api/previews/{sid}/render",
                                  json={"engine": "kordan", "extras": {"save_as": "jpg"}, "texture": 0}).json()["key"]

    def poll(key):
        return engine.client.get(f"/api/previews/{sid}/render/{key}")

    key = submit()  # asked with room
    disk = (TmpfsFullDisk if TMPFS else StandInFullDisk)(monkeypatch, tmp_path)
    real_render = worker.develop.render

    def fills_while_rendering(*args, **kw):  # the disk fills once the preview is under way
        if not hasattr(disk, "filled_once"):
            disk.filled_once = True
            disk.fill()
        return real_render(*args, **kw)
    monkeypatch.setattr(worker.develop, "render", fills_while_rendering)

    caplog.set_level(logging.INFO, logger="filmapi.worker")
    with worker_running(monkeypatch, worker.preview_loop):
        wait_until(lambda: disk.full)
        # Whether or not the worker could record the render's end, the poll says why no picture comes, for as
        # long as the disk stays full: never "rendering" for ever.
        for _ in range(4):
            polled = poll(key)
            assert (polled.status_code, polled.json()["detail"]) == (507, app_module.FULL_PREVIEW)
            time.sleep(0.1)
        while_full = [r.getMessage() for r in caplog.records if r.name == "filmapi.worker"]
        assert len(while_full) <= 1, while_full
        disk.make_room()
        # A render cut short renders again; one whose end was recorded keeps its answer, and the next renders.
        wait_until(lambda: poll(key).status_code != 202)
        polled = poll(key)
        assert polled.status_code == 200 or polled.json()["detail"] == app_module.FULL_PREVIEW
        if kind == "stand-in":  # the stand-in's store recorded nothing
            assert polled.status_code == 200
        again = submit()
        wait_until(lambda: poll(again).status_code == 200)


def test_opening_a_photo_or_asking_for_a_preview_on_a_full_disk(engine, tmp_path, monkeypatch):
    path = engine.raw("frame.dng")
    opened = engine.client.post("/api/previews", params={"name": "frame.dng", "path": path}).json()["id"]
    disk = StandInFullDisk(monkeypatch, tmp_path)
    disk.fill()
    asks = {
        "open": lambda: engine.client.post("/api/previews", params={"name": "frame.dng", "path": path}),
        "preview": lambda: engine.client.post(f"/api/previews/{opened}/render",
                                              json={"engine": "kordan", "extras": {"save_as": "jpg"}}),
    }
    for what, ask in asks.items():
        r = ask()
        assert (r.status_code, r.json()["detail"]) == (507, app_module.FULL_PREVIEW), what
    r = engine.client.post("/api/jobs", json={"engine": "kordan", "quality": 90, "texture": 0, "extras": {},
                                              "output": "jpg", "label": "Roll"})
    assert (r.status_code, r.json()["detail"]) == (507, worker.FULL_BATCH)
    disk.make_room()
    assert all(ask().status_code == 200 for ask in asks.values())
