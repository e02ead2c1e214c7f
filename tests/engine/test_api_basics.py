"""Sign-in, the settings list, folder settings and listing, help pages, feedback and configuration."""
import io
import os
import zipfile

import pytest
from fastapi.testclient import TestClient

from conftest import fixtures_dir
from filmapi import app as app_module, config


def test_open_routes_and_sign_in(engine):
    anon = TestClient(app_module.app)
    assert anon.get("/health").status_code == 200
    v = anon.get("/api/version")
    assert v.status_code == 200 and isinstance(v.json()["build"], str) and v.json()["version"]
    r = anon.post("/api/local-session")
    assert r.status_code == 200
    token = r.json()["token"]
    assert isinstance(token, str) and len(token) >= 32
    assert token != anon.post("/api/local-session").json()["token"]

    for path in ("/api/engines", "/api/jobs", "/api/myfilms", "/guide-mac.html", "/api/local/settings"):
        for headers in ({}, {"Authorization": "Bearer wrong"}, {"Authorization": token}):
            r = anon.get(path, headers=headers)
            assert r.status_code == 401, path
            assert isinstance(r.json()["detail"], str)
        assert anon.get(path, headers={"Authorization": f"Bearer {token}"}).status_code == 200, path


def test_settings_list(engine):
    r = engine.client.get("/api/engines").json()
    extras = r["engines"][0]["extras"]
    ids = [e["id"] for e in extras]
    assert len(ids) >= 10 and len(ids) == len(set(ids))
    for needed in ("film", "balance", "exposure", "warmth", "tint", "sharpen", "dust", "film_notes", "camera",
                   "lens", "focal", "print_film", "print_notes", "print_settings", "print_date", "save_as"):
        assert needed in ids
    by_id = {e["id"]: e for e in extras}
    film = by_id["film"]["choices"]
    assert film[0] == {"value": "", "label": "Auto-detect"}
    assert [c["value"] for c in film[1:]] == ["other-mono-400", "other-slide-50", "test-colour-100",
                                              "test-colour-400"]  # grouped by maker
    assert all(c["group"] for c in film[1:])
    warmth = by_id["warmth"]["range"]
    assert (warmth["min"], warmth["max"], warmth["step"], warmth["default"]) == (-100, 100, 1, 0)
    # The settings read as the My films editor names them.
    for per_photo in ("balance", "exposure"):
        assert by_id[per_photo]["choices"] == [{"value": "frame", "label": "Adjust each photo"},
                                               {"value": "roll", "label": "Consistent across the roll"}]
    assert warmth["ends"] == ["cooler", "warmer"]
    assert by_id["tint"]["range"]["ends"] == ["greener", "redder"]
    assert [c["label"] for c in by_id["sharpen"]["choices"]] == ["Off", "Light", "Medium", "Strong"]
    assert [c["value"] for c in by_id["save_as"]["choices"]] == ["jpg", "tiff"]
    assert by_id["film_notes"]["text"] is True
    for k in ("print_film", "print_notes", "print_settings", "print_date"):
        assert by_id[k]["check"] is True and {c["value"] for c in by_id[k]["choices"]} == {"on", "off"}
    assert r["limits"]["max_files"] == 500 and r["limits"]["max_job_mb"] == 102400
    exts = r["limits"]["extensions"]
    assert ".arw" in exts
    for f in fixtures_dir().joinpath("raw").iterdir():
        if f.suffix != ".md":
            assert f.suffix.lower() in exts, f.name
    assert r["quality"]["min"] <= r["quality"]["default"] <= r["quality"]["max"]
    assert r["texture"] == {"min": -100, "max": 100, "default": 0}


@pytest.mark.parametrize("modes, check", [
    ({"settings-9"}, lambda ids, film: len(ids) == 9),
    ({"settings-film-4"}, lambda ids, film: len(film) == 4),
    ({"settings-no-film"}, lambda ids, film: "film" not in ids),
    ({"settings-no-warmth"}, lambda ids, film: "warmth" not in ids),
    ({"settings-film-first-usable"}, lambda ids, film: film[0]["value"] != ""),
])
def test_settings_list_test_modes(engine, monkeypatch, modes, check):
    monkeypatch.setattr(config, "MODES", frozenset(modes))
    extras = engine.client.get("/api/engines").json()["engines"][0]["extras"]
    ids = [e["id"] for e in extras]
    film = next((e["choices"] for e in extras if e["id"] == "film"), [])
    assert check(ids, film)


def test_stock_defaults_and_film_from_notes(engine):
    d = engine.client.get("/api/calibration/defaults").json()["by_value"]
    assert d["test-colour-400"] == {"balance": "roll", "exposure": "frame", "sharpen": "medium", "dust": "on",
                                    "texture": 10}
    cases = [("Shot on testa colour 400, pushed one stop", "test-colour-400"),
             ("COLOUR 100 from the fridge", "test-colour-100"),
             ("Othermaker Mono 400 in D76", "other-mono-400"),
             ("400 speed film", None), ("", None)]
    for text, value in cases:
        film = engine.client.post("/api/films/from-note", json={"text": text}).json()["film"]
        assert (film and film["value"]) == value, text
        if film:
            assert film["label"]


def test_folder_settings(engine, tmp_path):
    c = engine.client
    c.put("/api/local/settings", json={"save_to": ""})
    s = c.get("/api/local/settings").json()
    home = str(tmp_path / "home")
    assert s == {"photos_dir": os.path.join(home, "Pictures"),
                 "save_to": os.path.join(home, "Pictures", "Tondra Converter"), "open_when_done": True}

    r = c.put("/api/local/settings", json={"save_to": "/tondra-no-such-root/Converted", "open_when_done": False})
    assert r.json() == dict(s, save_to="/tondra-no-such-root/Converted", open_when_done=False)
    assert c.get("/api/local/settings").json() == r.json()
    for bad in ({"save_to": "relative/path"}, {"photos_dir": "photos"}, {"open_when_done": "yes"},
                {"save_to": 5}, {"colour": "red"}):
        r = c.put("/api/local/settings", json=bad)
        assert r.status_code == 400 and isinstance(r.json()["detail"], str), bad
    assert c.get("/api/local/settings").json()["save_to"] == "/tondra-no-such-root/Converted"
    # "" is the way back to the default
    assert c.put("/api/local/settings", json={"save_to": ""}).json()["save_to"] == s["save_to"]


def test_pictures_folder_from_user_dirs(engine, tmp_path):
    conf = tmp_path / "home" / ".config"
    conf.mkdir(parents=True)
    (conf / "user-dirs.dirs").write_text('XDG_PICTURES_DIR="$HOME/Bilder"\n')
    engine.client.put("/api/local/settings", json={"save_to": ""})
    s = engine.client.get("/api/local/settings").json()
    assert s["photos_dir"] == str(tmp_path / "home" / "Bilder")
    assert s["save_to"] == str(tmp_path / "home" / "Bilder" / "Tondra Converter")


def test_folder_listing(engine, tmp_path):
    folder = tmp_path / "film+ test 1A2B3C4D"
    (folder / "inner").mkdir(parents=True)
    for name in ("b.ARW", "a.dng", "c.jpg", "notes.txt", ".hidden.dng", "inner/deep.dng"):
        (folder / name).write_bytes(b"x" * 10)
    r = engine.client.get("/api/local/folder", params={"path": str(folder)})
    assert r.status_code == 200
    body = r.json()
    assert body["name"] == "film+ test 1A2B3C4D"
    assert [(f["name"], f["size"]) for f in body["files"]] == [("a.dng", 10), ("b.ARW", 10)]
    assert body["files"][0]["path"] == str(folder / "a.dng")
    r = engine.client.get("/api/local/folder", params={"path": str(tmp_path / "missing")})
    assert r.status_code == 404 and r.json() == {"detail": "Folder not found"}
    r = engine.client.get("/api/local/folder", params={"path": "relative"})
    assert r.status_code == 400 and isinstance(r.json()["detail"], str)


def test_help_pages(engine):
    c = engine.client
    start = c.get("/guide-mac.html")
    assert start.status_code == 200 and b"<html" in start.content
    assert c.get("/style.css").status_code == 200
    # every link of the guide leads to a page that exists
    import re
    for page in re.findall(r'href="([^"]+\.html)"', start.text):
        assert c.get("/" + page).status_code == 200, page
    for path in ("/api/nothing", "/api/", "/health/x", "/../app.py", "/filmapi/app.py", "/guide/../../x.html",
                 "/missing.html"):
        r = c.get(path)
        assert r.status_code == 404, path
        assert isinstance(r.json()["detail"], str)
    assert c.get("/").status_code == 200


def test_update_check_config_diagnostics(engine):
    c = engine.client
    assert c.get("/api/update-check").json()["enabled"] is False
    assert c.get("/api/config").json() == {"feedback_send": False, "support_email": ""}
    token = c.headers["Authorization"].split()[1]
    d = c.get("/api/feedback/diagnostics")
    assert d.status_code == 200 and d.text.strip()
    assert token not in d.text and "4 stocks" in d.text


def test_feedback_report_and_bundle(engine):
    import base64
    c = engine.client
    jpeg = b"\xff\xd8\xff\xe0" + b"0" * 100
    r = c.post("/api/feedback", json={"kind": "bug", "description": "  The preview stays grey. ",
                                      "module": "Converter", "path": "classic-mac-app",
                                      "screenshot": base64.b64encode(jpeg).decode()})
    assert r.status_code == 200 and isinstance(r.json()["id"], int)
    rid = r.json()["id"]
    send = c.post(f"/api/feedback/{rid}/send", json={"contact": ""})
    assert send.status_code >= 400 and isinstance(send.json()["detail"], str)
    b = c.get(f"/api/feedback/{rid}/bundle")
    assert b.status_code == 200
    z = zipfile.ZipFile(io.BytesIO(b.content))
    assert set(z.namelist()) == {"report.json", "diagnostics.txt", "screenshot.jpg"}
    assert "The preview stays grey." in z.read("report.json").decode()
    assert z.read("screenshot.jpg") == jpeg
    for bad in ({"kind": "rant", "description": "x"}, {"kind": "bug", "description": "  "},
                {"kind": "bug", "description": "x", "screenshot": "not base64!"},
                {"kind": "bug", "description": "x", "screenshot": base64.b64encode(b"PNG").decode()}):
        r = c.post("/api/feedback", json=bad)
        assert r.status_code == 400 and isinstance(r.json()["detail"], str), bad
    assert c.get("/api/feedback/999/bundle").status_code == 404
    assert c.get("/api/feedback/../bundle").status_code == 404
