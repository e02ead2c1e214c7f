"""Preview samples and render jobs, with the fake core."""
import io
import os
import time

import pytest
from PIL import Image

from conftest import REPO, develop_requests
from filmapi import config


def sample(engine, name="frame.dng"):
    path = engine.raw(name)
    r = engine.client.post("/api/previews", params={"name": name, "path": path})
    assert r.status_code == 200, r.text
    return r.json()["id"]


def submit(engine, sid, extras=None, **more):
    r = engine.client.post(f"/api/previews/{sid}/render",
                           json=dict({"engine": "kordan", "extras": extras or {"save_as": "jpg"}, "texture": 0},
                                     **more))
    assert r.status_code == 200, r.text
    return r.json()["key"]


def test_preview_waits_then_answers_with_a_picture(engine):
    sid = sample(engine)
    key = submit(engine, sid, {"film": "test-colour-100", "warmth": "25", "save_as": "jpg"}, rotate=90,
                 texture=-30, taken="2001-02-03")
    r = engine.client.get(f"/api/previews/{sid}/render/{key}")
    assert r.status_code == 202
    assert r.json()["phase"] == "queued" and r.json()["elapsed"] == 0 and r.json()["estimate"] > 0
    engine.drain()
    r = engine.client.get(f"/api/previews/{sid}/render/{key}")
    assert r.status_code == 200
    im = Image.open(io.BytesIO(r.content))
    assert im.format == "JPEG" and max(im.size) == config.PREVIEW_SIDE and im.size[0] < im.size[1]
    req = develop_requests(engine)[-1]
    assert req["max_side"] == config.PREVIEW_SIDE and req["rotate"] == 90 and req["film"] == "test-colour-100"
    assert req["settings"] == {"warmth": 25, "texture": -30}
    assert engine.client.get(f"/api/previews/{sid}/render/{key}/film").json() == {"question": None, "pending": False}


def test_rendering_phase_reports_elapsed(engine):
    from filmapi import db
    sid = sample(engine)
    key = submit(engine, sid)
    with db.tx() as c:
        c.execute("UPDATE renders SET state='rendering', started=? WHERE key=?", (db.now() - 3, key))
    body = engine.client.get(f"/api/previews/{sid}/render/{key}")
    assert body.status_code == 202
    assert body.json()["phase"] == "rendering" and body.json()["elapsed"] >= 3


def test_cancelled_and_unknown_jobs_are_404(engine):
    sid = sample(engine)
    old, new = submit(engine, sid), submit(engine, sid)
    r = engine.client.post(f"/api/previews/{sid}/cancel", json={"keys": [old]})
    assert r.status_code == 200
    engine.drain()
    assert len(develop_requests(engine)) == 1  # the cancelled job was never rendered
    assert engine.client.get(f"/api/previews/{sid}/render/{old}").status_code == 404
    assert engine.client.get(f"/api/previews/{sid}/render/{new}").status_code == 200
    other = sample(engine, "other.dng")
    # a key only belongs to its own sample
    assert engine.client.get(f"/api/previews/{other}/render/{new}").status_code == 404
    assert engine.client.delete(f"/api/previews/{sid}").status_code == 200
    assert engine.client.get(f"/api/previews/{sid}/render/{new}").status_code == 404
    r = engine.client.post(f"/api/previews/{sid}/render", json={"extras": {}})
    assert r.status_code == 404 and isinstance(r.json()["detail"], str)


@pytest.mark.parametrize("head, status, detail", [
    # The file itself cannot be read: 422, the same render would fail again.
    (b"BAD!", 422, "This file is not a raw photo the converter can read."),
    # The core's own trouble: another attempt may do better.
    (b"OOM!", 500, "Not enough memory to convert this photo"),
])
def test_failed_render_gives_plain_detail(engine, head, status, detail):
    path = engine.raw("broken.dng", head + b"\x00" * 100)
    sid = engine.client.post("/api/previews", params={"name": "broken.dng", "path": path}).json()["id"]
    key = submit(engine, sid)
    engine.drain()
    r = engine.client.get(f"/api/previews/{sid}/render/{key}")
    assert r.status_code == status
    assert r.json()["detail"] == detail


def test_base_colour_alone_asks_nothing(engine, monkeypatch):
    monkeypatch.setenv("FAKE_DEVELOP_DETECTED", "other-slide-50")  # no film edge in the photo
    sid = sample(engine)
    key = submit(engine, sid, {"film": "test-colour-100", "save_as": "jpg"})
    engine.drain()
    assert engine.client.get(f"/api/previews/{sid}/render/{key}/film").json()["question"] is None


def test_film_edge_question_and_answer(engine, monkeypatch):
    # As a reader garbles it: the line that named the film, print of the maker's own, a stray letter.
    monkeypatch.setenv("FAKE_DEVELOP_EDGE", "other-slide-50|0THERMAKFR SL1DE 50|S S ROBAN ERVAN 105|C#12A")
    sid = sample(engine)
    # auto-detect has nothing to contradict
    auto = submit(engine, sid, {"film": "", "save_as": "jpg"})
    picked = submit(engine, sid, {"film": "test-colour-100", "save_as": "jpg"})
    noted = submit(engine, sid, {"film": "", "film_notes": "testa colour 400", "save_as": "jpg"})
    engine.drain()
    q = lambda key: engine.client.get(f"/api/previews/{sid}/render/{key}/film").json()["question"]
    assert q(auto) is None
    assert q(picked)["edge_label"] == "Othermaker Slide 50" and q(picked)["user_label"] == "Testa Colour 100"
    # shown as the film prints the name, with the frame number
    assert q(picked)["user_source"] == "pick" and q(picked)["edge_lines"] == ["OTHERMAKER SLIDE 50", "frame 12A"]
    assert q(noted)["user_source"] == "notes" and q(noted)["user_label"] == "Testa Colour 400"

    r = engine.client.post(f"/api/previews/{sid}/film-answer", json={"answer": "edge", "key": picked})
    assert r.status_code == 200 and r.json()["film"] == "other-slide-50"
    r = engine.client.post(f"/api/previews/{sid}/film-answer", json={"answer": "mine", "key": picked})
    assert r.json()["film"] == "test-colour-100"
    assert engine.client.post(f"/api/previews/{sid}/film-answer", json={"answer": "maybe"}).status_code == 400
    # A render's own request decides: one that carries the answer is not asked again; one that carries none
    # (the film was chosen anew) or an empty one is asked like the batch would be.
    answered = submit(engine, sid, {"film": "test-colour-100", "film_answer": "mine", "save_as": "jpg"})
    unanswered = submit(engine, sid, {"film": "test-colour-100", "save_as": "jpg"})
    empty = submit(engine, sid, {"film": "test-colour-100", "film_answer": "", "save_as": "jpg"})
    engine.drain()
    assert q(answered) is None
    assert q(unanswered)["user_label"] == "Testa Colour 100" and q(empty)["user_label"] == "Testa Colour 100"


def test_own_film_and_before_form(engine):
    film = engine.client.post("/api/myfilms", json={
        "name": "Warm", "base": "Testa Colour 400", "look": {"warmth": 30, "brightness": 0.5},
        "defaults": {"sharpen": "strong"}}).json()
    sid = sample(engine)
    submit(engine, sid, {"film": f"my:{film['id']}", "warmth": "-10", "balance": "roll", "save_as": "jpg"})
    submit(engine, sid, {"film": "test-colour-400"})  # Before: basic settings only
    engine.drain()
    after, before = develop_requests(engine)
    assert after["film"] == "test-colour-400"
    # the film's look is the start; the run's warmth adds to it; one photo is its own roll
    assert after["settings"] == {"warmth": 20, "brightness": 25, "balance": "frame"}
    assert before["film"] == "test-colour-400" and before["settings"] == {}


def test_refused_preview_requests(engine, tmp_path):
    c = engine.client
    good = engine.raw("ok.dng")
    (tmp_path / "pic.jpg").write_bytes(b"\xff\xd8\xff" + b"0" * 100)
    disguised = engine.raw("fake.dng", b"\xff\xd8\xff\xe0" + b"0" * 100)
    for params, status in (({"name": "a", "path": "relative/ok.dng"}, 400),
                           ({"name": "a", "path": str(tmp_path / "pic.jpg")}, 415),
                           ({"name": "a", "path": disguised}, 415),
                           ({"name": "a", "path": str(tmp_path / "none.dng")}, 404),
                           ({"name": "a"}, 400)):
        r = c.post("/api/previews", params=params)
        assert r.status_code == status and isinstance(r.json()["detail"], str), params
    sid = c.post("/api/previews", params={"name": "ok.dng", "path": good}).json()["id"]
    for body in (b"not json", b"[1, 2]", b'{"extras": {"warmth": 5}}', b'{"rotate": 45}',
                 b'{"texture": 1000}', b'{"texture": "soft"}'):
        r = c.post(f"/api/previews/{sid}/render", content=body, headers={"Content-Type": "application/json"})
        assert r.status_code == 400 and isinstance(r.json()["detail"], str), body
    from filmapi import db
    assert db.one("SELECT COUNT(*) AS n FROM renders")["n"] == 0


def test_old_previews_are_pruned(engine):
    from filmapi import db, worker
    sid = sample(engine)
    old, cancelled, fresh = submit(engine, sid), submit(engine, sid), submit(engine, sid)
    engine.client.post(f"/api/previews/{sid}/cancel", json={"keys": [cancelled]})
    engine.drain()
    lost = sample(engine, "lost.dng")
    picture = db.one("SELECT output FROM renders WHERE key=?", (old,))["output"]
    with db.tx() as c:
        c.execute("UPDATE renders SET finished=finished-3600 WHERE key=?", (old,))
        c.execute("UPDATE renders SET created=created-120 WHERE key=?", (cancelled,))
        c.execute("UPDATE samples SET created=created-90000")
    worker.prune_previews()
    keys = {r["key"] for r in db.all_rows("SELECT key FROM renders")}
    assert keys == {fresh} and not os.path.exists(picture)
    assert engine.client.get(f"/api/previews/{sid}/render/{fresh}").status_code == 200
    assert {r["id"] for r in db.all_rows("SELECT id FROM samples")} == {sid}
    assert lost != sid


def test_a_submission_wakes_the_waiting_worker(engine):
    from filmapi import wake
    engine.data.mkdir(parents=True, exist_ok=True)
    waiter = wake.Waiter()
    assert waiter.sock is not None
    t = time.monotonic()
    waiter.wait(0.05)  # nothing queued: the whole pause passes
    assert time.monotonic() - t >= 0.05
    sid = sample(engine)
    submit(engine, sid)
    t = time.monotonic()
    waiter.wait(30)
    assert time.monotonic() - t < 30
    waiter.sock.close()


def test_each_sample_keeps_its_own_file_until_it_goes(engine):
    from filmapi import db, worker
    first, second, third = sample(engine), sample(engine, "other.dng"), sample(engine, "third.dng")
    for sid in (first, first, second, third):
        submit(engine, sid)
    engine.drain()
    kept = [r["sample"] for r in develop_requests(engine)]
    assert kept[0] == kept[1] and len(set(kept)) == 3
    assert {os.path.dirname(k) for k in kept} == {str(config.PREVIEW_DIR)}
    assert all(os.path.isfile(k) for k in kept)
    assert engine.client.delete(f"/api/previews/{first}").status_code == 200
    assert not os.path.exists(kept[0]) and os.path.exists(kept[2])
    # A file left by a sample deleted while it was rendering, and a sample that went stale, go at the prune.
    stray = config.sample_file("0123456789abcdef")
    stray.write_bytes(b"left over")
    with db.tx() as c:
        c.execute("DELETE FROM renders WHERE sample_id=?", (second,))
        c.execute("UPDATE samples SET created=created-90000 WHERE id=?", (second,))
    worker.prune_previews()
    assert not stray.exists() and not os.path.exists(kept[2]) and os.path.exists(kept[3])


def test_a_sample_deleted_while_rendering_leaves_no_file(engine, monkeypatch):
    from filmapi import develop
    sid = sample(engine)
    submit(engine, sid)
    real = develop.render

    def closed_meanwhile(request, **kw):
        assert engine.client.delete(f"/api/previews/{sid}").status_code == 200
        # The core writes the sample before the worker's next stop check sees the deletion.
        return real(request, **{**kw, "should_stop": None})

    monkeypatch.setattr(develop, "render", closed_meanwhile)
    engine.drain()
    assert develop_requests(engine)[-1]["sample"] == str(config.sample_file(sid))
    assert not config.sample_file(sid).exists()


@pytest.mark.parametrize("stock, read, shown", [
    ("kodak-ektar-100", ["KOBDAK EKYAR 100", "S S ROBAN ERVAN 105", "C", "1P"], "KODAK EKTAR 100"),
    ("kodak-ultramax-400", ["KODAK UL 40O"], "KODAK UL 400"),  # the one of the stock's texts read
    ("kodak-ultramax-400", [], "KODAK ULTRAMAX 400"),
    ("kodak-tri-x-400", ["K0DAK 4OOTX"], "KODAK 400TX"),
    ("fujifilm-c200", ["FUJ1 2OO"], "FUJI 200"),  # the maker's name is part of the print
    ("ilford-hp5-plus", ["HP5 PLU5"], "ILFORD HP5 PLUS"),
])
def test_edge_line_shown_as_the_film_prints_it(monkeypatch, stock, read, shown):
    from filmapi import edge
    monkeypatch.setenv("KORDAN_CALIBRATION", str(REPO / "engine" / "kordan" / "calibration.json"))
    assert edge.printed_line(stock, read) == shown


def test_chosen_film_shows_its_picture_before_the_edge_is_read(engine, monkeypatch, tmp_path):
    import threading
    gate = tmp_path / "read-the-edge"
    monkeypatch.setenv("FAKE_DEVELOP_EDGE", "other-slide-50|OTHERMAKER SLIDE 50")
    monkeypatch.setenv("FAKE_DEVELOP_EDGE_GATE", str(gate))  # the reading waits until the picture is seen
    sid = sample(engine)
    key = submit(engine, sid, {"film": "test-colour-100", "save_as": "jpg"})
    from filmapi import worker
    step = threading.Thread(target=worker.step_previews)
    step.start()
    try:
        for _ in range(3000):
            r = engine.client.get(f"/api/previews/{sid}/render/{key}")
            if r.status_code != 202:
                break
            time.sleep(0.02)
        assert r.status_code == 200 and r.headers["content-type"] == "image/jpeg"
        assert develop_requests(engine)[-1]["film"] == "test-colour-100"
        # a reading that outlasts the wait is said to be pending, to be asked about again
        import filmapi.app
        monkeypatch.setattr(filmapi.app, "QUESTION_WAIT", 0.1)
        assert engine.client.get(f"/api/previews/{sid}/render/{key}/film").json() == {"question": None,
                                                                                      "pending": True}
    finally:
        gate.touch()
        step.join(60)
    q = engine.client.get(f"/api/previews/{sid}/render/{key}/film").json()["question"]
    assert q["edge_label"] == "Othermaker Slide 50" and q["user_label"] == "Testa Colour 100"
    # read once: the next picture of the photo is asked about at once
    again = submit(engine, sid, {"film": "test-colour-100", "warmth": "10", "save_as": "jpg"})
    gate.unlink()
    engine.drain()
    assert engine.client.get(f"/api/previews/{sid}/render/{again}/film").json()["question"] == q
