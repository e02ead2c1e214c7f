"""Odd requests are refused where they enter, with a plain detail; none makes the server answer 500."""
import json

import pytest

from conftest import develop_requests
from filmapi import db, stocks, worker


def post_json(engine, path, body: bytes, method="POST"):
    return engine.client.request(method, path, content=body, headers={"Content-Type": "application/json"})


# Setting values, as the application sends them (texts), for a render and for a batch.
REFUSED_SETTINGS = [
    ({"warmth": "inf"}, "“Warmth” must be a number from -100 to 100"),
    ({"warmth": "1e999"}, "“Warmth” must be a number from -100 to 100"),
    ({"tint": "nan"}, "“Tint” must be a number from -100 to 100"),
    ({"tint": "101"}, "“Tint” must be a number from -100 to 100"),
    ({"warmth": "warm"}, "“Warmth” must be a number from -100 to 100"),
    ({"sharpen": "extreme"}, "“Sharpening” cannot be “extreme”"),
    ({"save_as": "png"}, "“Save as” cannot be “png”"),
    ({"film_notes": "n" * 201}, "“Film notes” is too long (200 characters at most)"),
    ({"camera": "c" * 81}, "“Camera” is too long (80 characters at most)"),
    ({"film_answer": "maybe"}, "The answer must be “edge” or “mine”"),
    ({"lens": "a\x00b"}, "“Lens” holds a character that is not allowed"),
    ({"x" * 65: "1"}, "A setting's name is too long"),
    ({"warmth": 5}, "The settings must be an object of texts"),
]


@pytest.mark.parametrize("extras,detail", REFUSED_SETTINGS, ids=[d for _, d in REFUSED_SETTINGS])
def test_setting_values_are_checked_where_they_enter(engine, extras, detail):
    sid = engine.client.post("/api/previews", params={"name": "a.dng", "path": engine.raw("a.dng")}).json()["id"]
    for path in (f"/api/previews/{sid}/render", "/api/jobs"):
        r = engine.client.post(path, json={"extras": extras})
        assert r.status_code == 400, (path, r.text)
        assert r.json()["detail"].startswith(detail), (path, r.json())
    assert db.one("SELECT COUNT(*) AS n FROM renders")["n"] == 0 and engine.client.get("/api/jobs").json()["jobs"] == []


def test_values_within_their_ends_still_pass(engine):
    sid = engine.client.post("/api/previews", params={"name": "a.dng", "path": engine.raw("a.dng")}).json()["id"]
    extras = {"warmth": "-100", "tint": "12.0", "sharpen": "", "film_notes": "n" * 200, "film": "my:7",
              "something_new": "kept"}
    assert engine.client.post(f"/api/previews/{sid}/render", json={"extras": extras}).status_code == 200


def nested(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value


REFUSED_REQUESTS = [
    # (method, path, body or None, status, detail)
    ("POST", "/api/jobs", json.dumps({"texture": 1e999}).encode(), 400, "“texture” must be a whole number."),
    ("POST", "/api/jobs", b'{"quality": ' + b"9" * 400 + b"}", 400, "“quality” must lie between 1 and 100."),
    ("POST", "/api/jobs", b"[" * 100000 + b"]" * 100000, 400, "The request is nested too deeply."),
    ("POST", "/api/jobs", json.dumps({"label": "x", "more": nested(25)}).encode(), 400,
     "The request is nested too deeply."),
    ("POST", "/api/jobs", b'{"label": "\\ud800"}', 400, "The request holds text that is not valid Unicode."),
    ("POST", "/api/jobs", b'{"label": "' + b"x" * (1024 * 1024) + b'"}', 413,
     "The request is too large for the converter."),
    ("PUT", "/api/local/settings", json.dumps({"save_to": "/" + "s" * 4096}).encode(), 400,
     "The Save-to folder's path is too long."),
    ("PUT", "/api/local/settings", json.dumps({"save_to": "/" + "s" * 50 * 1024 * 1024}).encode(), 413,
     "The request is too large for the converter."),
    ("POST", "/api/myfilms/import", json.dumps({"text": "[" * 5000 + "]" * 5000}).encode(), 400,
     "That file is not a My film file."),
    ("PUT", "/api/myfilms/1", json.dumps({"defaults": {"texture": 10 ** 400}}).encode(), 400,
     "“texture” must lie between -100 and 100."),
    ("GET", "/api/myfilms/²/export", None, 404, "That film no longer exists."),
    ("GET", "/api/myfilms/１/export", None, 404, "That film no longer exists."),
    ("GET", "/api/myfilms/١/export", None, 404, "That film no longer exists."),
    ("DELETE", "/api/myfilms/" + "9" * 40, None, 404, "That film no longer exists."),
    ("GET", "/api/feedback/١/bundle", None, 404, "There is no such report."),
    ("GET", "/api/feedback/" + "1" * 40 + "/bundle", None, 404, "There is no such report."),
    ("GET", "/guide%00.html", None, 404, "There is no such help page."),
    ("GET", "/api/local/folder?path=/" + "d" * 4100, None, 400, "The folder's path is too long."),
]


@pytest.mark.parametrize("method,path,body,status,detail", REFUSED_REQUESTS,
                         ids=[f"{m} {p[:30]} {s}" for m, p, _, s, _ in REFUSED_REQUESTS])
def test_refused_requests(engine, method, path, body, status, detail):
    base = stocks.stocks()[0]["label"]
    film = engine.client.post("/api/myfilms", json={"name": "Mine", "base": base}).json()
    assert film["id"] == 1
    engine.client.post("/api/feedback", json={"kind": "bug", "description": "report one"})
    r = post_json(engine, path, body, method) if body is not None else engine.client.request(method, path)
    assert (r.status_code, r.json()["detail"]) == (status, detail)
    # the film and the report stay as they were: other scripts' digits never address id 1
    assert engine.client.get("/api/myfilms").json()["films"] == [film]
    assert engine.client.get("/api/feedback/1/bundle").status_code == 200


def test_job_file_index_is_ascii_digits(engine):
    jid = engine.batch([], start=False)
    for index in ("١", "²", "1" * 40):
        r = engine.client.put(f"/api/jobs/{jid}/files/{index}", params={"name": "a", "path": engine.raw("a.dng")})
        assert r.status_code == 400 and "digits" in r.json()["detail"], index
    assert engine.job(jid)["progress"]["total"] == 0


def test_a_worker_error_fails_that_one_job(engine, monkeypatch):
    # A fault the worker did not foresee ends the preview and the batch with a plain message.
    def broken(*a, **kw):
        raise OverflowError("cannot convert float infinity to integer")

    fine = worker._film_for, worker.stocks.resolve_film
    monkeypatch.setattr(worker, "_film_for", broken)
    monkeypatch.setattr(worker.stocks, "resolve_film", broken)
    sid = engine.client.post("/api/previews", params={"name": "a.dng", "path": engine.raw("a.dng")}).json()["id"]
    key = engine.client.post(f"/api/previews/{sid}/render", json={"extras": {}}).json()["key"]
    jid = engine.batch([engine.raw("b.dng"), engine.raw("c.dng")])
    engine.drain()
    r = engine.client.get(f"/api/previews/{sid}/render/{key}")
    # Another attempt may do better: not the damaged-file status.
    assert r.status_code == 500 and r.json()["detail"] == "The preview could not be made."
    j = engine.job(jid)
    assert j["state"] == "failed" and j["error"] == "The batch stopped: the converter ran into a problem with it."
    assert {f["state"] for f in j["files"]} == {"failed"}
    assert develop_requests(engine) == []
    # the next batch is not held up
    monkeypatch.setattr(worker, "_film_for", fine[0])
    monkeypatch.setattr(worker.stocks, "resolve_film", fine[1])
    nxt = engine.batch([engine.raw("d.dng")])
    engine.drain()
    assert engine.job(nxt)["state"] == "done"
