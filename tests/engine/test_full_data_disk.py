"""A batch whose data folder's disk fills up: it ends, every photo counted, without flooding the log."""
import logging
import sqlite3
import threading
import time
from contextlib import contextmanager

import pytest

from conftest import db, worker


class FullDisk:
    """Stands in for a full disk under the data folder: while full, the store refuses every write as SQLite
    does (the transaction rolled back, "database or disk is full") and the core cannot write its picture."""

    def __init__(self, monkeypatch, flag):
        self.flag = flag
        self.refused = 0
        real_connect = db.connect
        disk = self

        class Connection:
            def __init__(self, conn):
                self._conn = conn

            def execute(self, sql, *args):
                if disk.full and sql.lstrip().upper().startswith(("INSERT", "UPDATE", "DELETE", "COMMIT")):
                    disk.refused += 1
                    self._conn.execute("ROLLBACK")
                    raise sqlite3.OperationalError("database or disk is full")
                return self._conn.execute(sql, *args)

            def __getattr__(self, name):
                return getattr(self._conn, name)

        monkeypatch.setattr(db, "connect", lambda: Connection(real_connect()))
        monkeypatch.setenv("FAKE_DEVELOP_FULL", str(flag))

    @property
    def full(self) -> bool:
        return self.flag.exists()

    def fill(self) -> None:
        self.flag.touch()

    def make_room(self) -> None:
        self.flag.unlink()


@contextmanager
def worker_running(monkeypatch):
    """The worker's batch loop in a thread, with quick polls and retries."""
    monkeypatch.setattr(worker.config, "POLL", 0.01)
    monkeypatch.setattr(worker.Backoff, "FIRST", 0.02)
    monkeypatch.setattr(worker.Backoff, "LONGEST", 0.1)
    t = threading.Thread(target=worker.batch_loop, daemon=True)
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


@pytest.mark.parametrize("fills, ok", [
    ("before the worker takes the batch", 0),
    ("once the first photo is recorded", 1),
])
def test_the_batch_ends_with_every_photo_counted(engine, tmp_path, monkeypatch, caplog, fills, ok):
    jid = engine.batch([engine.raw(f"IMG_{i}.dng") for i in range(5)])
    disk = FullDisk(monkeypatch, tmp_path / "disk-is-full")
    if fills == "before the worker takes the batch":
        disk.fill()
    else:
        real_done = worker._file_done

        def fill_after_the_first(*args):
            real_done(*args)
            disk.fill()
        monkeypatch.setattr(worker, "_file_done", fill_after_the_first)

    caplog.set_level(logging.INFO, logger="filmapi.worker")
    with worker_running(monkeypatch):
        wait_until(lambda: disk.full and disk.refused >= 1)
        time.sleep(0.6)  # full for a while: the worker keeps trying, a few times, quietly
        while_full = [r.getMessage() for r in caplog.records if r.name == "filmapi.worker"]
        assert len(while_full) <= 2, while_full
        assert engine.job(jid)["state"] in ("queued", "processing")  # nothing could be written yet
        disk.make_room()
        wait_until(lambda: engine.job(jid)["state"] in ("done", "failed"))

    j = engine.job(jid)
    assert j["progress"] == {"total": 5, "processed": 5, "ok": ok, "failed": 5 - ok}
    states = [f["state"] for f in j["files"]]
    assert states.count("ok") == ok and states.count("failed") == 5 - ok
    assert all(f["error"] == "The converter's data folder is full." for f in j["files"] if f["state"] == "failed")
    if ok:
        assert j["state"] == "done" and j["saved"]["count"] == ok and j["saved"]["error"] == ""
    else:
        assert j["state"] == "failed" and "data folder is full" in j["error"]
