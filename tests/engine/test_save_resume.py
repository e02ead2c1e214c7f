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


def on_third_picture_moved(into, act, after=False):
    """A stand-in for os.rename that calls act() on the third picture renamed into the folder `into`: before
    that rename (so an exception from act stops it) or, with after, once it is done. Returns it and the list
    of those renames."""
    real, moves = os.rename, []

    def rename(src, dst, *a, **kw):
        ours = str(dst).startswith(str(into)) and str(dst).endswith(".jpg")
        if ours:
            moves.append(dst)
        if ours and not after and len(moves) == 3:
            act()
        result = real(src, dst, *a, **kw)
        if ours and after and len(moves) == 3:
            act()
        return result

    return rename, moves


def disk_full():
    raise OSError(28, "No space left on device")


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
    real = os.rename
    rename, _ = on_third_picture_moved(tmp_path / "out", disk_full)
    monkeypatch.setattr(os, "rename", rename)
    engine.drain()
    saved = engine.job(jid)["saved"]
    assert saved["count"] == 2 and "full" in saved["error"]
    assert len(os.listdir(saved["path"])) == 2
    monkeypatch.setattr(os, "rename", real)
    again = engine.client.post(f"/api/local/jobs/{jid}/save").json()
    assert again["error"] == "" and again["count"] == 4 and again["path"] == saved["path"]
    assert len(os.listdir(saved["path"])) == 4


@pytest.mark.parametrize("lost", [None, "p1.jpg"])
def test_a_partial_save_lands_whole_in_another_folder(engine, tmp_path, monkeypatch, lost):
    # A full disk stops the first save after two pictures; saving into another folder copies those two
    # from where they landed and moves the rest. A picture lost meanwhile lowers the count, nothing more.
    first, second = tmp_path / "full", tmp_path / "other"
    engine.save_to(str(first))
    jid = engine.batch([engine.raw(f"p{i}.dng") for i in range(4)], label="Half")
    real = os.rename
    rename, _ = on_third_picture_moved(first, disk_full)
    monkeypatch.setattr(os, "rename", rename)
    engine.drain()
    monkeypatch.setattr(os, "rename", real)
    saved = engine.job(jid)["saved"]
    assert saved["count"] == 2 and saved["reason"] == "full" and "the disk is full" in saved["error"]
    if lost:
        os.unlink(Path(saved["path"]) / lost)

    engine.save_to(str(second))
    again = engine.client.post(f"/api/local/jobs/{jid}/save").json()
    want = sorted({f"p{i}.jpg" for i in range(4)} - {lost})
    assert again["error"] == "" and again["count"] == len(want)
    assert os.listdir(second) == ["Half"] and again["path"] == str(second / "Half")
    assert sorted(os.listdir(again["path"])) == want
    assert sorted(os.listdir(saved["path"])) == sorted({"p0.jpg", "p1.jpg"} - {lost})  # left as it was
    assert engine.job(jid)["saved"] == again


def test_a_kill_right_after_a_move_loses_no_picture(engine, tmp_path):
    # Same file system: each picture is renamed into Save-to. The worker dies just after the third rename.
    out = tmp_path / "out"
    names = [f"frame{i}" for i in range(6)]
    jid = engine.batch([engine.raw(n + ".dng") for n in names], label="Roll")
    pid = os.fork()
    if pid == 0:
        try:
            db._local.__dict__.clear()
            os.rename, _ = on_third_picture_moved(out, lambda: os.kill(os.getpid(), signal.SIGKILL), after=True)
            engine.drain()
        finally:
            os._exit(3)
    _, status = os.waitpid(pid, 0)
    assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGKILL, status

    worker.recover()
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "done" and j["saved"]["error"] == "" and j["saved"]["count"] == 6
    assert sorted(os.listdir(j["saved"]["path"])) == sorted(n + ".jpg" for n in names)


def cancel_all(engine, jid):
    r = engine.client.post(f"/api/jobs/{jid}/cancel", json={"all": True})
    assert r.status_code == 200 and r.json()["deleted"] is True


@pytest.mark.parametrize("worker_alive", [True, False])
def test_cancel_all_while_saving_takes_the_folder_back(engine, tmp_path, monkeypatch, worker_alive):
    out = tmp_path / "out"
    jid = engine.batch([engine.raw(f"p{i}.dng") for i in range(5)], label="Gone")

    def third_move():
        if not worker_alive:
            raise KeyboardInterrupt  # the worker is gone half-way through; the cancel finds it so
        cancel_all(engine, jid)

    rename, moves = on_third_picture_moved(out, third_move)
    monkeypatch.setattr(os, "rename", rename)
    if worker_alive:
        engine.drain()
    else:
        with pytest.raises(KeyboardInterrupt):
            engine.drain()
        assert len(os.listdir(out / "Gone")) == 2
        cancel_all(engine, jid)
    assert len(moves) == 3  # nothing more was saved once the cancel came
    assert os.listdir(out) == []
    assert engine.job(jid)["deleted"] is True
    assert not (config.WORK_DIR / jid).exists()
    engine.drain()  # a worker that comes back finds nothing to do
    assert os.listdir(out) == [] and engine.client.get("/api/jobs").json()["jobs"] == []
