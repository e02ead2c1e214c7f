"""Batch jobs with the fake core: conversion, saving, cancelling, questions, the job list."""
import os
from pathlib import Path

import numpy
import pytest
import tifffile
from PIL import Image

from conftest import develop_requests
from filmapi import config, db, jobs, worker


def test_jpeg_batch_into_new_folders(engine, tmp_path):
    paths = [engine.raw("IMG_1.dng"), engine.raw("IMG_2.CRW")]
    jid = engine.batch(paths, extras={"save_as": "jpg"}, label="Holiday/../../roll: 1")
    j = engine.job(jid)
    assert j["state"] == "queued" and j["progress"]["total"] == 2
    assert [f["state"] for f in j["files"]] == ["waiting", "waiting"]
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "done" and j["progress"] == {"total": 2, "processed": 2, "ok": 2, "failed": 0}
    assert [f["state"] for f in j["files"]] == ["ok", "ok"]
    saved = j["saved"]
    folder = Path(saved["path"])
    assert folder.parent == tmp_path / "out"  # the label cannot lead outside Save-to
    assert folder.name == "Holiday .. .. roll 1"
    assert saved == {"path": str(folder), "count": 2, "format": "jpg", "error": ""}
    assert sorted(os.listdir(folder)) == ["IMG_1.jpg", "IMG_2.jpg"]
    assert Image.open(folder / "IMG_1.jpg").format == "JPEG"
    assert all(r["quality"] == 90 for r in develop_requests(engine))
    # every photo's measure goes with each, whatever the balance: the contrasts belong to the film
    assert [len(r["roll"]) for r in develop_requests(engine)] == [2, 2]
    # the photos were only read
    assert Path(paths[0]).read_bytes() == b"II*\x00" + b"\x00" * 200
    # a second batch with the same label gets a folder of its own
    jid2 = engine.batch([paths[0]], extras={"save_as": "jpg"}, label="Holiday/../../roll: 1")
    engine.drain()
    assert engine.job(jid2)["saved"]["path"] == str(folder) + " (2)"
    # loose files have no label
    jid3 = engine.batch([paths[0]], label="")
    engine.drain()
    assert Path(engine.job(jid3)["saved"]["path"]).name == "Converted photos"


def test_a_link_in_save_to_is_never_followed(engine, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "Linked").symlink_to(elsewhere)
    jid = engine.batch([engine.raw("a.dng")], label="Linked")
    engine.drain()
    assert engine.job(jid)["saved"]["path"] == str(tmp_path / "out" / "Linked (2)")
    assert os.listdir(elsewhere) == []


@pytest.mark.parametrize("mode, ext", [(frozenset(), ".tif"), (frozenset({"tiff-long-ext"}), ".tiff")])
def test_tiff_batch(engine, monkeypatch, mode, ext):
    monkeypatch.setattr(config, "MODES", mode)
    jid = engine.batch([engine.raw("a.dng"), engine.raw("a.nef")], extras={"save_as": "tiff"}, label="T")
    engine.drain()
    saved = engine.job(jid)["saved"]
    assert saved["format"] == "tiff" and saved["count"] == 2
    names = sorted(os.listdir(saved["path"]), key=len)
    assert names == ["a" + ext, "a-2" + ext]
    assert tifffile.imread(os.path.join(saved["path"], names[0])).dtype == numpy.uint16


def test_save_error_and_save_again(engine, tmp_path):
    blocker = tmp_path / "plain-file"
    blocker.write_text("not a folder")
    engine.save_to(str(blocker / "Converted"))
    jid = engine.batch([engine.raw("x.dng"), engine.raw("y.dng")], label="Again")
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "done" and j["progress"]["ok"] == 2
    err = j["saved"]["error"]
    assert err and "Errno" not in err and "Traceback" not in err and str(blocker) in err
    assert j["saved"]["count"] == 0 and j["saved"]["path"] == ""
    entry = engine.client.get("/api/jobs").json()["jobs"][0]
    assert entry["saved"]["error"] == err
    # still failing: nothing lost
    r = engine.client.post(f"/api/local/jobs/{jid}/save")
    assert r.status_code == 200 and r.json()["error"]
    engine.save_to(str(tmp_path / "fixed" / "deeper"))
    r = engine.client.post(f"/api/local/jobs/{jid}/save").json()
    assert r["error"] == "" and r["count"] == 2 and r["format"] == "jpg"
    assert sorted(os.listdir(r["path"])) == ["x.jpg", "y.jpg"]
    assert Path(r["path"]).parent == tmp_path / "fixed" / "deeper"
    assert engine.job(jid)["saved"] == r
    assert not (config.WORK_DIR / jid).exists()


def test_errno_text_test_mode(engine, tmp_path, monkeypatch):
    monkeypatch.setattr(config, "MODES", frozenset({"errno-save"}))
    (tmp_path / "f").write_text("")
    engine.save_to(str(tmp_path / "f" / "sub"))
    jid = engine.batch([engine.raw("x.dng")])
    engine.drain()
    assert "Errno" in engine.job(jid)["saved"]["error"]


def test_failed_photos_and_failed_batch(engine):
    good, bad = engine.raw("good.dng"), engine.raw("bad.dng", b"BAD!" + b"\x00" * 100)
    jid = engine.batch([good, bad])
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "done" and j["progress"]["ok"] == 1 and j["progress"]["failed"] == 1
    assert j["files"][1]["error"] == "This file is not a raw photo the converter can read."
    assert j["saved"]["count"] == 1
    jid = engine.batch([bad])
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "failed" and j["error"].startswith("None of the photos could be converted.")
    assert "not a raw photo" in j["error"]


def test_one_batch_at_a_time(engine):
    first = engine.batch([engine.raw("a.dng")])
    r = engine.client.post("/api/jobs", json={"extras": {}, "label": "b"})
    assert r.status_code == 409 and isinstance(r.json()["detail"], str)
    engine.drain()
    second = engine.batch([engine.raw("a.dng")], start=False)
    third = engine.client.post("/api/jobs", json={"extras": {}}).json()["id"]  # uploading jobs do not block
    engine.client.put(f"/api/jobs/{third}/files/0", params={"name": "a", "path": engine.raw("a.dng")})
    assert engine.client.post(f"/api/jobs/{second}/start", json={"expected": 1}).status_code == 200
    r = engine.client.post(f"/api/jobs/{third}/start", json={"expected": 1})
    assert r.status_code == 409
    assert first != second


def test_start_checks_the_photo_count(engine):
    jid = engine.batch([engine.raw("a.dng"), engine.raw("b.dng")], start=False)
    for body in ({"expected": 3}, {"expected": "2"}):
        r = engine.client.post(f"/api/jobs/{jid}/start", json=body)
        assert r.status_code == 400 and isinstance(r.json()["detail"], str)
    assert engine.job(jid)["state"] == "uploading"
    assert engine.client.post(f"/api/jobs/{jid}/start", json={"expected": 2}).status_code == 200
    assert engine.client.post(f"/api/jobs/{jid}/start", json={"expected": 2}).status_code == 409
    r = engine.client.put(f"/api/jobs/{jid}/files/2", params={"name": "c", "path": engine.raw("c.dng")})
    assert r.status_code == 409


def test_cancel_the_rest_keeps_converted_photos(engine):
    jid = engine.batch([engine.raw(f"p{i}.dng") for i in range(4)], label="Rest")
    with db.tx() as c:  # as if the worker had converted the first photo
        c.execute("UPDATE jobs SET state='processing' WHERE id=?", (jid,))
    row = db.one("SELECT * FROM jobs WHERE id=?", (jid,))
    f = db.one("SELECT * FROM job_files WHERE job_id=? AND idx=0", (jid,))
    with db.tx() as c:
        c.execute("UPDATE job_files SET state='processing' WHERE job_id=? AND idx=0", (jid,))
    worker._convert_file(row, {"extras": {}, "quality": 90}, f, "", {}, [])
    r = engine.client.post(f"/api/jobs/{jid}/cancel", json={})
    assert r.status_code == 200 and r.json()["cancelling"] is True and r.json()["state"] == "processing"
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "done" and j["cancelled"] is True and j["cancelling"] is False
    assert [f["state"] for f in j["files"]] == ["ok", "skipped", "skipped", "skipped"]
    assert j["saved"]["count"] == 1 and os.listdir(j["saved"]["path"]) == ["p0.jpg"]
    assert len(develop_requests(engine)) == 1


def test_cancel_all_leaves_a_tombstone(engine):
    jid = engine.batch([engine.raw("a.dng"), engine.raw("b.dng")])
    r = engine.client.post(f"/api/jobs/{jid}/cancel", json={"all": True})
    assert r.status_code == 200 and r.json()["deleted"] is True
    engine.drain()
    assert develop_requests(engine) == []
    for _ in range(2):
        j = engine.job(jid)
        assert j["deleted"] is True and j["state"] in ("done", "failed")
    assert engine.client.get("/api/jobs").json()["jobs"] == []
    assert not os.path.exists(engine.root / "out")
    # a tombstone goes after a while
    with db.tx() as c:
        c.execute("UPDATE jobs SET deleted=deleted-7200")
    from filmapi import jobs
    jobs.purge_tombstones()
    assert engine.client.get(f"/api/jobs/{jid}").status_code == 404


def test_job_list_and_deletion(engine):
    done = engine.batch([engine.raw("a.dng")], label="First")
    engine.drain()
    running = engine.batch([engine.raw("b.dng")], label="Second", start=False)
    filling = engine.client.post("/api/jobs", json={"extras": {}, "label": "Third"}).json()["id"]
    assert engine.client.post(f"/api/jobs/{running}/start", json={"expected": 1}).status_code == 200
    jobs = engine.client.get("/api/jobs").json()["jobs"]
    assert [j["id"] for j in jobs] == [filling, running, done]  # newest first
    first = jobs[2]
    assert first["label"] == "First" and first["state"] == "done" and first["files"] == 1
    assert first["progress"]["ok"] == 1 and first["saved"]["count"] == 1 and first["created"] > 0
    r = engine.client.delete(f"/api/jobs/{running}", params={"finished": "1"})
    assert r.status_code == 409 and isinstance(r.json()["detail"], str)
    assert engine.client.delete(f"/api/jobs/{done}", params={"finished": "1"}).status_code == 200
    assert engine.client.delete(f"/api/jobs/{filling}").status_code == 200
    assert engine.client.delete(f"/api/jobs/{running}").status_code == 200  # abandon, whatever its state
    engine.drain()
    assert engine.client.get("/api/jobs").json()["jobs"] == []
    assert engine.client.get(f"/api/jobs/{done}").status_code == 404
    assert develop_requests(engine) != [] and len(develop_requests(engine)) == 1


def test_batch_film_question(engine, monkeypatch):
    monkeypatch.setenv("FAKE_DEVELOP_EDGE", "other-slide-50|OTHERMAKER SLIDE 50|12A")
    jid = engine.batch([engine.raw("a.dng"), engine.raw("b.dng")], extras={"film": "test-colour-100"})
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "question"
    q = j["question"]
    assert q["edge_label"] == "Othermaker Slide 50" and q["user_label"] == "Testa Colour 100"
    assert config.QUESTION_SECONDS - 5 <= q["seconds_left"] <= config.QUESTION_SECONDS
    assert engine.client.get("/api/jobs").json()["jobs"][0]["state"] == "question"
    assert engine.client.post("/api/jobs", json={"extras": {}}).status_code == 409
    r = engine.client.post(f"/api/jobs/{jid}/film-answer", json={"answer": "edge"})
    assert r.status_code == 200 and r.json()["state"] == "processing"
    engine.drain()
    assert engine.job(jid)["state"] == "done"
    assert {r["film"] for r in develop_requests(engine)} == {"other-slide-50"}
    assert engine.client.post(f"/api/jobs/{jid}/film-answer", json={"answer": "edge"}).status_code == 409


@pytest.mark.parametrize("edges, asked", [
    # a leader's frame with nothing legible, then the contradicting one, then one more
    (["", "other-slide-50|OTHERMAKER SLIDE 50#2", "other-slide-50|OTHERMAKER SLIDE 50#3"], True),
    (["", "test-colour-100|TESTA COLOUR 100#2", ""], False),
], ids=["second-photo-contradicts", "none-contradicts"])
def test_batch_asks_when_any_photo_contradicts_before_converting(engine, edges, asked):
    paths = [engine.raw(f"{i}.dng", b"EDGE " + e.encode() + b"\n" + b"\x00" * 200) for i, e in enumerate(edges)]
    jid = engine.batch(paths, extras={"film": "test-colour-100"})
    engine.drain()
    j = engine.job(jid)
    if not asked:
        assert j["state"] == "done" and j["progress"]["ok"] == 3
        return
    assert j["state"] == "question" and j["question"]["edge_label"] == "Othermaker Slide 50"
    # the card names the photo that asks and what its edge reads
    assert j["question"]["name"] == "1.dng"
    assert j["question"]["edge_lines"] == ["OTHERMAKER SLIDE 50", "frame 2"]
    # the film an "edge" answer converts as, for the application's film choice to follow
    assert j["question"]["edge_value"] == "other-slide-50" and j["question"]["user_source"] == "pick"
    # measured with the film the answer may change: the photos wait to be measured again
    assert [f["state"] for f in j["files"]] == ["waiting"] * 3 and develop_requests(engine) == []
    assert engine.client.post(f"/api/jobs/{jid}/film-answer", json={"answer": "mine"}).status_code == 200
    engine.drain()
    j = engine.job(jid)  # asked once: the third photo's edge does not ask again
    assert j["state"] == "done" and j["progress"]["ok"] == 3
    assert [r["film"] for r in develop_requests(engine)] == ["test-colour-100"] * 3


def test_rows_say_a_roll_is_being_measured(engine, monkeypatch, tmp_path):
    import threading
    import time
    gate = tmp_path / "measured"
    monkeypatch.setenv("FAKE_DEVELOP_EDGE_GATE", str(gate))  # the measuring waits until the rows were seen
    jid = engine.batch([engine.raw(f"{i}.dng") for i in range(4)])
    step = threading.Thread(target=worker.step_batches)
    step.start()
    try:
        for _ in range(3000):
            j = engine.job(jid)
            if "measuring" in [f["state"] for f in j["files"]]:
                break
            time.sleep(0.02)
        # measuring converts nothing: no row says it is being converted
        assert {f["state"] for f in j["files"]} == {"measuring", "waiting"} and j["progress"]["processed"] == 0
        assert develop_requests(engine) == []
    finally:
        gate.touch()
        step.join(60)
    engine.drain()
    assert engine.job(jid)["state"] == "done"


def test_measured_rows_wait_as_measured(engine):
    paths = [engine.raw("a.dng"), engine.raw("b.dng"), engine.raw("c.dng")]
    jid = engine.batch(paths)
    os.remove(paths[2])
    worker._measure_roll(jobs.get(jid), "")
    j = engine.job(jid)
    # measured, then waiting to be converted; the photo that cannot be read fails with its reason
    assert [f["state"] for f in j["files"]] == ["measured", "measured", "failed"]
    assert j["progress"] == {"total": 3, "processed": 1, "ok": 0, "failed": 1}
    engine.drain()
    assert [f["state"] for f in engine.job(jid)["files"]] == ["ok", "ok", "failed"]


def test_question_on_a_chosen_photo(engine, monkeypatch):
    monkeypatch.setattr(config, "QUESTION_PHOTO", 1)
    paths = [engine.raw(n) for n in ("a.dng", "b.dng", "c.dng")]
    jid = engine.batch(paths, extras={"film": "test-colour-100"})
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "question" and j["question"]["user_label"] == "Testa Colour 100"
    assert j["question"]["edge_label"] != "Testa Colour 100"
    assert [f["state"] for f in j["files"]] == ["ok", "measured", "measured"]  # the roll was measured first
    assert engine.client.post(f"/api/jobs/{jid}/film-answer", json={"answer": "mine"}).status_code == 200
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "done" and j["progress"]["ok"] == 3
    assert {r["film"] for r in develop_requests(engine)} == {"test-colour-100"}
    # without a film named nothing is asked
    jid = engine.batch(paths)
    engine.drain()
    assert engine.job(jid)["state"] == "done"


def test_unanswered_question_deletes_the_batch(engine, monkeypatch):
    monkeypatch.setenv("FAKE_DEVELOP_EDGE", "other-slide-50|OTHERMAKER SLIDE 50|12A")
    jid = engine.batch([engine.raw("a.dng")], extras={"film": "test-colour-100"})
    engine.drain()
    with db.tx() as c:
        c.execute("UPDATE jobs SET deadline=? WHERE id=?", (db.now() - 1, jid))
    engine.drain()
    j = engine.job(jid)
    assert j["deleted"] is True and j["state"] == "done"
    assert engine.client.get("/api/jobs").json()["jobs"] == []


def test_cancel_the_rest_while_the_question_waits(engine, monkeypatch):
    monkeypatch.setenv("FAKE_DEVELOP_EDGE", "other-slide-50|OTHERMAKER SLIDE 50|12A")
    jid = engine.batch([engine.raw("a.dng")], extras={"film": "test-colour-100"})
    engine.drain()
    assert engine.job(jid)["state"] == "question"
    r = engine.client.post(f"/api/jobs/{jid}/cancel", json={}).json()
    assert r["state"] != "question" and r["cancelling"] is True
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "done" and j["cancelled"] is True and j["saved"]["count"] == 0
    assert develop_requests(engine) == []


@pytest.mark.parametrize("extras,film", [
    ({"film": ""}, {"film_detected": "on"}),  # the core records the film it detects, and how
    ({"film": "test-colour-100"}, {"film": "Testa Colour 100"}),
])
def test_recorded_film(engine, extras, film):
    jid = engine.batch([engine.raw("a.dng")], extras=dict(extras, print_film="on"))
    engine.drain()
    assert engine.job(jid)["state"] == "done"
    assert develop_requests(engine)[0]["metadata"] == film


def test_answered_film_skips_the_question(engine, monkeypatch):
    monkeypatch.setenv("FAKE_DEVELOP_EDGE", "other-slide-50|OTHERMAKER SLIDE 50|12A")
    jid = engine.batch([engine.raw("a.dng")], extras={"film": "test-colour-100", "film_answer": "mine"})
    engine.drain()
    assert engine.job(jid)["state"] == "done"
    assert develop_requests(engine)[0]["film"] == "test-colour-100"


def test_settings_reach_the_core(engine):
    extras = {"film": "test-colour-400", "balance": "roll", "exposure": "frame", "warmth": "15", "tint": "-5",
              "sharpen": "medium", "dust": "on", "film_notes": "Pushed one stop", "camera": "Nikon F3",
              "lens": "50mm f/1.8", "focal": "50 mm", "print_film": "on", "print_notes": "on",
              "print_settings": "on", "print_date": "on", "save_as": "jpg"}
    jid = engine.client.post("/api/jobs", json={"engine": "kordan", "quality": 88, "texture": 40,
                                                 "extras": extras, "label": "All"}).json()["id"]
    for i, (rot, taken) in enumerate((("90", "2001-02-03"), (None, None))):
        params = {"name": f"f{i}.dng", "path": engine.raw(f"f{i}.dng")}
        if rot:
            params.update(rotate=rot, taken=taken)
        assert engine.client.put(f"/api/jobs/{jid}/files/{i}", params=params).status_code == 200
    engine.client.post(f"/api/jobs/{jid}/start", json={"expected": 2})
    engine.drain()
    first, second = sorted(develop_requests(engine), key=lambda r: r["input"])
    assert first["quality"] == 88 and first["format"] == "jpg" and first["rotate"] == 90
    assert first["film"] == "test-colour-400"
    assert first["settings"] == {"balance": "roll", "exposure": "frame", "sharpen": "medium", "dust": "on",
                                 "warmth": 15, "tint": -5, "texture": 40}
    assert len(first["roll"]) == 2  # every photo's measure, for the whole-batch balance
    md = first["metadata"]
    assert md["film"] == "Testa Colour 400" and md["notes"] == "Pushed one stop" and md["taken"] == "2001-02-03"
    assert md["camera"] == "Nikon F3" and md["lens"] == "50mm f/1.8" and md["focal"] == "50 mm"
    assert "Warmth +15" in md["settings"] and "Texture +40" in md["settings"]
    assert second["rotate"] == 0 and "taken" not in second["metadata"]
    # the checks switched off record nothing
    off = dict(extras, print_film="off", print_notes="off", print_settings="off", print_date="off",
               camera="", lens="", focal="")
    jid = engine.client.post("/api/jobs", json={"extras": off, "label": "Off"}).json()["id"]
    engine.client.put(f"/api/jobs/{jid}/files/0",
                      params={"name": "g.dng", "path": engine.raw("g.dng"), "taken": "2001-02-03T10:20"})
    engine.client.post(f"/api/jobs/{jid}/start", json={"expected": 1})
    engine.drain()
    assert develop_requests(engine)[-1]["metadata"] == {}


def test_refused_batch_requests(engine, tmp_path):
    c = engine.client
    jid = engine.batch([], start=False)
    (tmp_path / "notes.txt").write_text("hello")
    good = engine.raw("ok.dng")
    cases = [
        ({"name": "a", "path": "relative/a.dng"}, "0", 400),
        ({"name": "a", "path": str(tmp_path / "notes.txt")}, "0", 415),
        ({"name": "a", "path": str(tmp_path / "gone.dng")}, "0", 404),
        ({"name": "a", "path": str(tmp_path)}, "0", 415),
        ({"name": "a", "path": good}, "-1", 400),
        ({"name": "a", "path": good}, "500", 400),
        ({"name": "a", "path": good, "rotate": "45"}, "0", 400),
        ({"name": "a", "path": good, "taken": "yesterday"}, "0", 400),
    ]
    for params, index, status in cases:
        r = c.put(f"/api/jobs/{jid}/files/{index}", params=params)
        assert r.status_code == status and isinstance(r.json()["detail"], str), (params, index)
    assert engine.job(jid)["progress"]["total"] == 0
    for body in (b"", b"not json", b"[]", b'{"extras": {"warmth": 3}}', b'{"quality": 0}',
                 b'{"label": 5}'):
        r = c.post("/api/jobs", content=body, headers={"Content-Type": "application/json"})
        assert r.status_code == 400 and isinstance(r.json()["detail"], str), body
    for method, path in (("get", "/api/jobs/0123456789abcdef"), ("get", "/api/jobs/..%2F..%2Fetc"),
                         ("post", "/api/local/jobs/nope/save"), ("delete", "/api/jobs/nope"),
                         ("post", "/api/jobs/nope/start")):
        r = getattr(c, method)(path)
        assert r.status_code == 404 and isinstance(r.json()["detail"], str), path
    assert [j["id"] for j in c.get("/api/jobs").json()["jobs"]] == [jid]
    assert not (engine.root / "out").exists() and not config.WORK_DIR.exists()


def test_refused_photo_test_mode(engine, monkeypatch):
    monkeypatch.setattr(config, "MODES", frozenset({"refuse-file", "busy-start"}))
    jid = engine.batch([engine.raw("a.dng")], start=False)
    r = engine.client.put(f"/api/jobs/{jid}/files/1", params={"name": "b", "path": engine.raw("b.dng")})
    assert r.status_code == 415
    assert engine.client.post(f"/api/jobs/{jid}/start", json={"expected": 1}).status_code == 409


def test_unwritable_data_folder_fails_the_photos_in_plain_words(engine):
    jid = engine.batch([engine.raw("a.dng")])
    config.WORK_DIR.write_text("in the way")
    engine.drain()
    j = engine.job(jid)
    assert j["state"] == "failed" and j["files"][0]["state"] == "failed"
    assert j["files"][0]["error"] == "The converter's data folder cannot be written."
