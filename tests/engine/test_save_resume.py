"""A save cut short by a kill carries on into the same folder: every picture whole, none twice, counts true."""
import os
import shutil
import signal
import tempfile
from pathlib import Path

import numpy
import pytest
import tifffile

from conftest import config, db, worker


def second_file_system(path: Path):
    """A writable folder on another file system than path, or None."""
    for candidate in ("/dev/shm", "/run/user/%d" % os.getuid(), "/tmp"):
        c = Path(candidate)
        try:
            if c.is_dir() and os.access(c, os.W_OK) and os.stat(c).st_dev != os.stat(path).st_dev:
                return c
        except OSError:
            continue
    return None


def killed_during_the_third_copy(engine) -> None:
    """Runs the worker in a child process that dies like a killed worker half-way through copying the
    third picture into Save-to."""
    pid = os.fork()
    if pid == 0:
        try:
            db._local.__dict__.clear()  # never share the parent's SQLite connection
            real, copies = shutil.copyfileobj, []

            def copy(fin, fout, length=0):
                copies.append(1)
                if len(copies) == 3:
                    data = fin.read()
                    fout.write(data[:len(data) // 2])
                    fout.flush()
                    os.kill(os.getpid(), signal.SIGKILL)
                return real(fin, fout, length)

            shutil.copyfileobj = copy
            engine.drain()
        finally:
            os._exit(3)  # not killed: the copy never happened
    _, status = os.waitpid(pid, 0)
    assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL, status


def test_a_save_killed_midway_resumes_into_the_same_folder(engine, tmp_path):
    other = second_file_system(config.DATA_DIR.parent)
    if other is None:
        pytest.skip("no second file system to save onto here")
    save_to = Path(tempfile.mkdtemp(prefix="tondra-save-", dir=other))
    try:
        engine.save_to(str(save_to))
        names = [f"frame{i}" for i in range(6)]
        jid = engine.batch([engine.raw(n + ".dng") for n in names], extras={"save_as": "tiff"}, label="Roll")
        killed_during_the_third_copy(engine)
        assert engine.job(jid)["state"] == "processing"
        folders = os.listdir(save_to)
        assert len(folders) == 1
        landed = os.listdir(save_to / folders[0])
        assert len([n for n in landed if not n.startswith(".")]) == 2 and len(landed) == 3  # and one cut short

        worker.recover()  # the relaunched worker
        engine.drain()
        j = engine.job(jid)
        assert j["state"] == "done" and j["progress"]["ok"] == 6
        assert os.listdir(save_to) == folders
        assert j["saved"]["path"] == str(save_to / folders[0]) and j["saved"]["error"] == ""
        assert sorted(os.listdir(j["saved"]["path"])) == sorted(n + ".tif" for n in names)
        assert j["saved"]["count"] == 6
        for n in names:  # every picture whole: the fake core draws 640x426 at 30000
            px = tifffile.imread(save_to / folders[0] / (n + ".tif"))
            assert px.shape == (426, 640, 3) and numpy.all(px == 30000), n
        assert not (config.WORK_DIR / jid).exists()
        # Saving again changes nothing and still counts what is there.
        again = engine.client.post(f"/api/local/jobs/{jid}/save").json()
        assert again == j["saved"] and os.listdir(save_to) == folders
    finally:
        shutil.rmtree(save_to, ignore_errors=True)


def test_the_count_is_what_is_really_there(engine, tmp_path, monkeypatch):
    # A save that fails half-way reports the pictures that landed, not the ones it meant to save.
    engine.save_to(str(tmp_path / "out"))
    jid = engine.batch([engine.raw(f"p{i}.dng") for i in range(4)], label="Half")
    real, calls = os.rename, []

    def rename(src, dst, *a, **kw):
        if str(dst).startswith(str(tmp_path / "out")) and str(dst).endswith(".jpg"):
            calls.append(dst)
            if len(calls) == 3:
                raise OSError(28, "No space left on device")
        return real(src, dst, *a, **kw)

    monkeypatch.setattr(os, "rename", rename)
    engine.drain()
    saved = engine.job(jid)["saved"]
    assert saved["count"] == 2 and "full" in saved["error"]
    assert len(os.listdir(saved["path"])) == 2
    monkeypatch.setattr(os, "rename", real)
    again = engine.client.post(f"/api/local/jobs/{jid}/save").json()
    assert again["error"] == "" and again["count"] == 4 and again["path"] == saved["path"]
    assert len(os.listdir(saved["path"])) == 4
