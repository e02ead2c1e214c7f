"""The engine as the application runs it: built tree, filtered environment, Unix socket, real core."""
import io
import os
import signal
import subprocess
import time
from pathlib import Path

import numpy
import pytest
import tifffile
from PIL import Image

from conftest import engine_dir, fixtures_dir
from launch import LaunchedEngine

RAW = fixtures_dir() / "raw"
SMALL = str(RAW / "kodak-dc50.kdc")          # 768x512, quick
CHART = str(RAW / "kodak-dc120-jpeg.kdc")    # 1301x976
SLOWER = str(RAW / "canon-powershot-g2.crw")  # 2312x1720


@pytest.fixture(scope="module")
def eng(tmp_path_factory):
    d = engine_dir()
    for needed in ("python/bin/python3", "childwrap.py", "app/filmapi/app.py", "kordan/calibration.json",
                   "tondra-develop", "BUILD", "tesseract/bin", "tesseract/share/tessdata"):
        assert (d / needed).exists(), f"the build did not lay out {needed} in {d}"
    e = LaunchedEngine(d, tmp_path_factory.mktemp("home"))
    e.start()
    yield e
    e.cleanup()


@pytest.fixture
def out(eng, tmp_path):
    eng.ok("PUT", "/api/local/settings", json={"save_to": str(tmp_path / "Converted")})
    return tmp_path / "Converted"


def test_sign_in_and_refusals_over_the_socket(eng):
    assert eng.raw("GET", "/health").status_code == 200
    v = eng.raw("GET", "/api/version")
    assert v.status_code == 200 and v.json()["build"] == (engine_dir() / "BUILD").read_text().strip()[:40]
    r = eng.raw("POST", "/api/local-session")
    assert r.status_code == 200 and isinstance(r.json()["token"], str)
    for path in ("/api/engines", "/guide-mac.html"):
        r = eng.raw("GET", path)
        assert r.status_code == 401 and isinstance(r.json()["detail"], str)
        assert eng.raw("GET", path, token="x" * 64).status_code == 401
    token = r and eng.raw("POST", "/api/local-session").json()["token"]
    assert b"<html" in eng.raw("GET", "/guide-mac.html", token=token).content
    for method, path, kw, status in (
            ("POST", "/api/jobs", {"content": b"{not json", "headers": {"Content-Type": "application/json"}}, 400),
            ("PUT", "/api/local/settings", {"json": {"save_to": "relative/path"}}, 400),
            ("GET", "/api/jobs/ffffffffffffffff", {}, 404),
            ("GET", "/api/nothing/here", {}, 404),
            ("POST", "/api/previews", {"params": {"name": "x", "path": "/etc/hostname"}}, 415)):
        r = eng.raw(method, path, token=token, **kw)
        assert r.status_code == status and isinstance(r.json()["detail"], str), path


def test_settings_list_from_the_film_data(eng):
    r = eng.ok("GET", "/api/engines")
    extras = {e["id"]: e for e in r["engines"][0]["extras"]}
    film = extras["film"]["choices"]
    assert film[0] == {"value": "", "label": "Auto-detect"} and len(film) >= 5
    assert all(c["value"] and c["group"] for c in film[1:])
    assert r["limits"]["max_files"] == 500 and ".arw" in r["limits"]["extensions"]
    by_value = eng.ok("GET", "/api/calibration/defaults")["by_value"]
    assert set(by_value) == {c["value"] for c in film[1:]}


def test_preview_of_a_real_raw(eng):
    sid = eng.ok("POST", "/api/previews", params={"name": "chart.kdc", "path": CHART})["id"]
    film = eng.ok("GET", "/api/engines")["engines"][0]["extras"][0]["choices"][1]["value"]
    after = eng.ok("POST", f"/api/previews/{sid}/render",
                   json={"engine": "kordan", "texture": 10, "rotate": 90, "taken": "2001-02-03",
                         "extras": {"film": film, "warmth": "20", "sharpen": "light", "save_as": "jpg"}})["key"]
    before = eng.ok("POST", f"/api/previews/{sid}/render",
                    json={"engine": "kordan", "texture": 0, "rotate": 90, "extras": {"film": film}})["key"]
    pictures = {}
    deadline = time.monotonic() + 60
    for key in (after, before):
        while True:
            r = eng.call("GET", f"/api/previews/{sid}/render/{key}")
            if r.status_code == 200:
                pictures[key] = r.content
                break
            assert r.status_code == 202, (r.status_code, r.text, eng.log_text())
            assert r.json()["phase"] in ("queued", "waiting", "rendering")
            assert time.monotonic() < deadline, eng.log_text()
            time.sleep(0.25)
    im = Image.open(io.BytesIO(pictures[after]))
    assert im.format == "JPEG" and im.size[0] > 200 and im.size[1] > im.size[0]  # turned upright
    assert len(pictures[after]) < 8 * 1024 * 1024
    assert pictures[after] != pictures[before]
    q = eng.ok("GET", f"/api/previews/{sid}/render/{after}/film")
    assert "question" in q
    # The core kept the decoded photo for this sample; the next render reads it and leaves it as it is.
    kept = eng.data / "previews" / f"{sid}.sample"
    st = kept.stat()
    assert st.st_mode & 0o777 == 0o600 and st.st_size > 1_000_000
    again = eng.ok("POST", f"/api/previews/{sid}/render",
                   json={"engine": "kordan", "texture": 0, "rotate": 90, "extras": {"film": film, "warmth": "40"}})["key"]
    assert wait_for_render(eng, sid, again) != pictures[before]
    assert (kept.stat().st_ino, kept.stat().st_mtime_ns) == (st.st_ino, st.st_mtime_ns)
    eng.ok("DELETE", f"/api/previews/{sid}")
    assert eng.call("GET", f"/api/previews/{sid}/render/{after}").status_code == 404
    assert not kept.exists()


def wait_for_render(eng, sid, key) -> bytes:
    deadline = time.monotonic() + 60
    while True:
        r = eng.call("GET", f"/api/previews/{sid}/render/{key}")
        if r.status_code == 200:
            return r.content
        assert r.status_code == 202 and time.monotonic() < deadline, (r.status_code, r.text)
        time.sleep(0.1)


def preview(eng, path, extras, **more) -> Image.Image:
    sid = eng.ok("POST", "/api/previews", params={"name": os.path.basename(path), "path": path})["id"]
    key = eng.ok("POST", f"/api/previews/{sid}/render",
                 json=dict({"engine": "kordan", "texture": 0, "extras": extras}, **more))["key"]
    picture = wait_for_render(eng, sid, key)
    eng.ok("DELETE", f"/api/previews/{sid}")
    return Image.open(io.BytesIO(picture)).convert("RGB")


def test_a_damaged_raw_fails_for_good(eng, tmp_path):
    # The first part of a real raw: the core cannot decode it, and another attempt would fail the same way.
    cut = tmp_path / "cut.kdc"
    cut.write_bytes(Path(CHART).read_bytes()[:40_000])
    sid = eng.ok("POST", "/api/previews", params={"name": "cut.kdc", "path": str(cut)})["id"]
    key = eng.ok("POST", f"/api/previews/{sid}/render", json={"engine": "kordan", "extras": {}})["key"]
    deadline = time.monotonic() + 60
    while (r := eng.call("GET", f"/api/previews/{sid}/render/{key}")).status_code == 202:
        assert time.monotonic() < deadline
        time.sleep(0.1)
    assert r.status_code == 422, (r.status_code, r.text)
    assert r.json()["detail"].startswith("Cannot decode cut.kdc: ")


def test_warmth_makes_the_picture_warmer(eng):
    means = {}
    for w in ("-60", "60"):
        px = numpy.asarray(preview(eng, SMALL, {"warmth": w, "save_as": "jpg"}), dtype=float)
        means[w] = (px[..., 0] - px[..., 2]).mean()
    assert means["60"] > means["-60"] + 5


def test_batches_to_jpeg_and_tiff(eng, out):
    extras = {"save_as": "jpg", "camera": "Tondra Test Camera", "print_film": "on", "print_date": "on"}
    jid = eng.batch([SMALL, CHART], extras=extras, label="JPEG roll")
    j = eng.wait_job(jid, lambda j: j["state"] in ("done", "failed"))
    assert j["state"] == "done" and j["progress"] == {"total": 2, "processed": 2, "ok": 2, "failed": 0}
    saved = j["saved"]
    assert saved["error"] == "" and saved["count"] == 2 and saved["format"] == "jpg"
    folder = Path(saved["path"])
    assert folder.parent == out and folder.name == "JPEG roll"
    names = sorted(os.listdir(folder))
    assert names == ["kodak-dc120-jpeg.jpg", "kodak-dc50.jpg"]
    for n in names:
        assert Image.open(folder / n).format == "JPEG"
    meta = subprocess.run(["exiv2", "-pa", str(folder / names[0])], capture_output=True, text=True).stdout
    assert "Tondra Test Camera" in meta

    jid = eng.batch([SMALL, SMALL], extras={"save_as": "tiff"}, label="JPEG roll")
    j = eng.wait_job(jid, lambda j: j["state"] in ("done", "failed"))
    saved = j["saved"]
    assert saved["format"] == "tiff" and saved["count"] == 2 and saved["error"] == ""
    assert saved["path"] == str(out / "JPEG roll (2)")
    tifs = sorted(os.listdir(saved["path"]))
    assert tifs == ["kodak-dc50-2.tif", "kodak-dc50.tif"]
    px = tifffile.imread(os.path.join(saved["path"], tifs[0]))
    assert px.dtype == numpy.uint16 and px.ndim == 3 and px.shape[2] == 3
    listed = {x["id"]: x for x in eng.ok("GET", "/api/jobs")["jobs"]}
    assert listed[jid]["state"] == "done" and listed[jid]["files"] == 2
    for x in listed:
        eng.ok("DELETE", f"/api/jobs/{x}", params={"finished": "1"})
    assert eng.ok("GET", "/api/jobs")["jobs"] == []


def test_batch_reads_the_film_edge(eng, out, tmp_path):
    import sys
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
    import edge_print
    raw = str(tmp_path / "edge.dng")
    edge_print.make(raw, edge=("FUJI 200", "24", "24A"), width=1200, height=800, letter=16)
    # The film chosen disagrees with the edge: the batch asks.
    jid = eng.batch([raw], extras={"save_as": "jpg", "film": "kodak-portra-400", "print_film": "on"}, label="Asked")
    j = eng.wait_job(jid, lambda j: j["state"] in ("question", "done", "failed"))
    assert j["state"] == "question", j
    q = j["question"]
    assert q["edge_label"] == "Fujifilm C200" and q["user_label"] == "Kodak Portra 400"
    eng.ok("POST", f"/api/jobs/{jid}/film-answer", json={"answer": "edge"})
    j = eng.wait_job(jid, lambda j: j["state"] in ("done", "failed"))
    assert j["state"] == "done" and j["saved"]["count"] == 1
    tags = lambda folder: subprocess.run(["exiv2", "-pa", str(next(Path(folder).iterdir()))],
                                         capture_output=True, text=True).stdout
    assert "Fujifilm C200" in tags(j["saved"]["path"])
    # On Auto-detect nothing is asked, and the picture records the film the edge names.
    jid = eng.batch([raw], extras={"save_as": "jpg", "print_film": "on"}, label="Detected")
    j = eng.wait_job(jid, lambda j: j["state"] in ("question", "done", "failed"))
    assert j["state"] == "done"
    assert "Fujifilm C200 (detected from the film edge)" in tags(j["saved"]["path"])


def test_save_fails_then_saves_again(eng, tmp_path):
    blocker = tmp_path / "a-file"
    blocker.write_text("plain file")
    eng.ok("PUT", "/api/local/settings", json={"save_to": str(blocker / "Converted")})
    jid = eng.batch([SMALL, CHART], label="Later")
    j = eng.wait_job(jid, lambda j: j["state"] in ("done", "failed"))
    assert j["state"] == "done" and j["progress"]["ok"] == 2
    err = j["saved"]["error"]
    assert err and "Errno" not in err and not blocker.is_dir()
    good = tmp_path / "new" / "place"
    eng.ok("PUT", "/api/local/settings", json={"save_to": str(good)})
    r = eng.ok("POST", f"/api/local/jobs/{jid}/save")
    assert r["error"] == "" and r["count"] == 2 and Path(r["path"]).parent == good
    assert sorted(os.listdir(r["path"])) == ["kodak-dc120-jpeg.jpg", "kodak-dc50.jpg"]
    assert eng.ok("GET", f"/api/jobs/{jid}")["saved"] == r


def test_cancel_the_rest_and_cancel_all(eng, out):
    jid = eng.batch([SLOWER] * 24, label="Rest")
    r = eng.ok("POST", f"/api/jobs/{jid}/cancel", json={})
    assert r["cancelling"] is True or r["cancelled"] is True
    j = eng.wait_job(jid, lambda j: j["state"] == "done")
    assert j["cancelled"] is True and j["cancelling"] is False
    states = [f["state"] for f in j["files"]]
    assert "skipped" in states and "waiting" not in states and "processing" not in states
    ok = states.count("ok")
    assert j["saved"]["count"] == ok
    if ok:
        assert len(os.listdir(j["saved"]["path"])) == ok

    jid = eng.batch([SLOWER] * 24, label="All")
    r = eng.ok("POST", f"/api/jobs/{jid}/cancel", json={"all": True})
    assert r["deleted"] is True
    time.sleep(1)
    for _ in range(3):
        j = eng.ok("GET", f"/api/jobs/{jid}")
        assert j["deleted"] is True and j["state"] in ("done", "failed")
    assert jid not in [x["id"] for x in eng.ok("GET", "/api/jobs")["jobs"]]
    assert not (out / "All").exists()
    # nothing keeps running: a new batch may start at once
    nxt = eng.ok("POST", "/api/jobs", json={"extras": {}, "label": "next"})["id"]
    eng.ok("DELETE", f"/api/jobs/{nxt}")


def test_batch_carries_on_after_the_worker_is_killed(eng, out):
    jid = eng.batch([SLOWER] * 12, label="Resumed")
    eng.wait_job(jid, lambda j: j["progress"]["processed"] >= 1)
    eng.worker.send_signal(signal.SIGKILL)
    eng.worker.wait()
    j = eng.ok("GET", f"/api/jobs/{jid}")
    assert j["state"] == "processing" and j["progress"]["processed"] < 12
    eng.start_worker()  # the host relaunches after any exit
    j = eng.wait_job(jid, lambda j: j["state"] in ("done", "failed"), timeout=90)
    assert j["state"] == "done" and j["progress"]["ok"] == 12 and j["saved"]["count"] == 12
    assert len(os.listdir(j["saved"]["path"])) == 12


def test_stop_during_a_batch_is_quick_and_the_batch_carries_on(eng, out):
    jid = eng.batch([SLOWER] * 12, label="Stopped")
    eng.wait_job(jid, lambda j: j["progress"]["processed"] >= 1)
    assert eng.stop() < 5
    eng.start()
    j = eng.wait_job(jid, lambda j: j["state"] in ("done", "failed"), timeout=90)
    assert j["state"] == "done" and j["progress"]["ok"] == 12 and j["saved"]["count"] == 12


def test_restart_keeps_data_and_forgets_sessions(tmp_path):
    e = LaunchedEngine(engine_dir(), tmp_path)
    try:
        e.start()
        base = e.ok("GET", "/api/engines")["engines"][0]["extras"][0]["choices"][1]["label"]
        film = e.ok("POST", "/api/myfilms", json={"name": "Kept", "base": base, "look": {"warmth": 5},
                                                  "defaults": {"texture": 7}})
        e.ok("PUT", "/api/local/settings", json={"open_when_done": False})
        jid = e.ok("POST", "/api/jobs", json={"extras": {}, "label": "Filling"})["id"]
        old_token = e.token
        took = e.stop()
        assert took < 5
        e.start()
        assert e.raw("GET", "/api/myfilms", token=old_token).status_code == 401
        assert e.ok("GET", "/api/myfilms")["films"] == [film]
        assert e.ok("GET", "/api/local/settings")["open_when_done"] is False
        assert [(j["id"], j["state"]) for j in e.ok("GET", "/api/jobs")["jobs"]] == [(jid, "uploading")]
    finally:
        e.cleanup()


def test_private_data_under_a_wide_umask(tmp_path):
    """The engine's store, previews and socket are the user's alone; saved pictures follow the user's umask."""
    previous = os.umask(0o022)
    try:
        e = LaunchedEngine(engine_dir(), tmp_path / "home")
        (e.data / "previews").mkdir()
        (e.data / "older.json").write_text("{}")
        for p in (e.data, e.data / "previews", e.data / "run"):
            p.chmod(0o755)
        e.start()
    finally:
        os.umask(previous)
    try:
        e.ok("PUT", "/api/local/settings", json={"save_to": str(tmp_path / "Pictures" / "Converted")})
        sid = e.ok("POST", "/api/previews", params={"name": "small.kdc", "path": SMALL})["id"]
        key = e.ok("POST", f"/api/previews/{sid}/render", json={"extras": {"save_as": "jpg"}})["key"]
        jid = e.batch([SMALL], label="Modes")
        j = e.wait_job(jid, lambda j: j["state"] in ("done", "failed"))
        deadline = time.monotonic() + 60
        while e.call("GET", f"/api/previews/{sid}/render/{key}").status_code == 202 and time.monotonic() < deadline:
            time.sleep(0.1)
        mode = lambda p: os.lstat(p).st_mode & 0o777  # noqa: E731
        for folder in (e.data, e.data / "previews", e.data / "run"):
            assert mode(folder) == 0o700, folder
        private = [e.data / n for n in ("engine.sqlite3", "engine.sqlite3-wal", "engine.sqlite3-shm", "older.json")]
        private += list((e.data / "previews").iterdir())
        assert len(private) >= 5
        for f in private:
            assert mode(f) == 0o600, f
        assert mode(e.socket) & 0o077 == 0
        saved = Path(j["saved"]["path"])
        assert mode(saved) == 0o755 and mode(saved.parent) == 0o755
        assert [mode(p) for p in saved.iterdir()] == [0o644]
    finally:
        e.cleanup()


def test_processes_end_with_their_parent(tmp_path):
    """A worker whose parent dies is told to stop by the kernel."""
    e = LaunchedEngine(engine_dir(), tmp_path)
    try:
        script = (f"import subprocess, sys\n"
                  f"p = subprocess.Popen([{str(e.engine_dir / 'python/bin/python3')!r}, '-B', "
                  f"{str(e.engine_dir / 'childwrap.py')!r}, 'filmapi.worker'], cwd={str(e.engine_dir / 'app')!r}, "
                  f"env={e.env!r}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
                  f"print(p.pid, flush=True)\n")
        # The parent lives long enough for the worker's interpreter to start and ask for the signal,
        # even on a busy machine; the worker then has its grace period and more to go.
        parent = subprocess.run(["/usr/bin/python3", "-c", script + "import time; time.sleep(5)"],
                                capture_output=True, text=True, timeout=60)
        pid = int(parent.stdout.split()[0])
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            # a zombie re-parented to us counts as gone
            try:
                if Path(f"/proc/{pid}/stat").read_text().split()[2] == "Z":
                    break
            except OSError:
                break
            time.sleep(0.1)
        else:
            os.kill(pid, signal.SIGKILL)
            pytest.fail("the worker outlived its parent")
    finally:
        e.cleanup()
