"""My films: starting points, create, update, delete, the limit, film files."""
import json

import pytest

from filmapi import db, films


def create(engine, **body):
    body = dict({"name": "Soft 400", "base": "Testa Colour 400", "look": {}, "defaults": {}}, **body)
    return engine.client.post("/api/myfilms", json=body)


def test_start_from_a_stock(engine):
    r = engine.client.get("/api/myfilms/start", params={"base": "Othermaker Mono 400"}).json()
    assert r["bw"] is True and r["base_value"] == "other-mono-400"
    assert r["look"]["bw_tone"] == "neutral" and r["look"]["warmth"] == 0
    assert r["defaults"] == {"balance": "frame", "exposure": "roll", "sharpen": "strong", "dust": "off",
                             "texture": -20}
    colour = engine.client.get("/api/myfilms/start", params={"base": "Testa Colour 100"}).json()
    assert colour["bw"] is False and "bw_tone" not in colour["look"]
    r = engine.client.get("/api/myfilms/start", params={"base": "Nonexistent 200"})
    assert r.status_code == 404 and "Nonexistent 200" in r.json()["detail"]


def test_create_update_delete(engine):
    r = create(engine, name="  Warm   400 ", look={"warmth": 12, "brightness": 0.3, "tint": 0},
               defaults={"sharpen": "light", "texture": 20.0})
    assert r.status_code == 200, r.text
    f = r.json()
    assert f["name"] == "Warm 400" and f["base"] == "Testa Colour 400" and f["base_value"] == "test-colour-400"
    assert f["bw"] is False and f["look"] == {"warmth": 12, "brightness": 0.3}
    assert f["defaults"] == {"sharpen": "light", "texture": 20}
    assert type(f["defaults"]["texture"]) is int
    listing = engine.client.get("/api/myfilms").json()
    assert listing["films"] == [f] and listing["max"] == films.MAX_FILMS

    r = engine.client.put(f"/api/myfilms/{f['id']}", json={"name": "Warmer", "look": {"warmth": 40},
                                                           "defaults": {"texture": -5}})
    assert r.status_code == 200
    assert r.json() == dict(f, name="Warmer", look={"warmth": 40}, defaults={"texture": -5})
    assert engine.client.get("/api/myfilms").json()["films"][0]["name"] == "Warmer"
    # the stock it starts from cannot change
    r = engine.client.put(f"/api/myfilms/{f['id']}", json={"base": "Testa Colour 100"})
    assert r.status_code == 200 and r.json()["base"] == "Testa Colour 400"

    assert engine.client.delete(f"/api/myfilms/{f['id']}").status_code == 200
    assert engine.client.get("/api/myfilms").json()["films"] == []
    for method in ("put", "delete"):
        r = getattr(engine.client, method)(f"/api/myfilms/{f['id']}", **({"json": {}} if method == "put" else {}))
        assert r.status_code == 404 and isinstance(r.json()["detail"], str)


def test_black_and_white_tone(engine):
    f = create(engine, base="Othermaker Mono 400", look={"bw_tone": "warm", "contrast": 10}).json()
    assert f["bw"] is True and f["look"] == {"bw_tone": "warm", "contrast": 10}
    # a colour film has no tone
    f = create(engine, look={"bw_tone": "cool"}).json()
    assert "bw_tone" not in f["look"]


@pytest.mark.parametrize("body", [
    {"name": ""}, {"name": "   "}, {"name": 5}, {"name": "x" * 81}, {"name": "Roll\x007"}, {"name": "A\x1b[31m"},
    {"name": "Del\x7f"}, {"name": "C1\x9b"}, {"base": "Unknown"}, {"base": ""},
    {"look": {"warmth": 101}}, {"look": {"brightness": 3}}, {"look": {"warmth": "hot"}}, {"look": {"gloss": 1}},
    {"look": {"bw_tone": "sepia"}}, {"look": []}, {"defaults": {"sharpen": "extreme"}},
    {"defaults": {"texture": 5.5}}, {"defaults": {"texture": 101}}, {"defaults": {"texture": True}},
    {"defaults": {"colour": "frame"}},
])
def test_refused_films(engine, body):
    r = create(engine, **body)
    assert r.status_code == 400 and isinstance(r.json()["detail"], str)
    assert db.one("SELECT COUNT(*) AS n FROM films")["n"] == 0


def test_film_limit(engine, monkeypatch):
    monkeypatch.setattr(films, "MAX_FILMS", 2)
    assert create(engine, name="a").status_code == 200
    f = create(engine, name="b").json()
    r = create(engine, name="c")
    assert r.status_code == 409 and "2" in r.json()["detail"]
    text = engine.client.get(f"/api/myfilms/{f['id']}/export").text
    assert engine.client.post("/api/myfilms/import", json={"text": text}).status_code == 409
    engine.client.delete(f"/api/myfilms/{f['id']}")
    assert create(engine, name="c").status_code == 200


def test_export_and_import_round_trip(engine):
    f = create(engine, name="Grain — fine", base="Othermaker Mono 400",
               look={"contrast": 25, "bw_tone": "cool", "brightness": -0.5},
               defaults={"balance": "roll", "dust": "on", "texture": -40}).json()
    r = engine.client.get(f"/api/myfilms/{f['id']}/export")
    assert r.status_code == 200
    data = json.loads(r.content.decode("utf-8"))
    assert data["format"] == "tondra-film" and data["version"] == 1 and data["name"] == "Grain — fine"
    engine.client.delete(f"/api/myfilms/{f['id']}")
    r = engine.client.post("/api/myfilms/import", json={"text": r.text})
    assert r.status_code == 200
    g = r.json()
    assert g["id"] != f["id"] and {k: v for k, v in g.items() if k != "id"} == \
        {k: v for k, v in f.items() if k != "id"}
    assert engine.client.get("/api/myfilms").json()["films"] == [g]
    assert engine.client.get("/api/myfilms/999/export").status_code == 404
    assert engine.client.get("/api/myfilms/abc/export").status_code == 404


def test_import_refuses_what_is_not_a_film_file(engine):
    good = {"format": "tondra-film", "version": 1, "name": "X", "base": "Testa Colour 100", "look": {},
            "defaults": {}}
    texts = ["", "hello", "[]", json.dumps(dict(good, format="other")), json.dumps(dict(good, version=99)),
             json.dumps(dict(good, base="Nope", base_value="nope")), json.dumps(dict(good, name="")),
             json.dumps(dict(good, look={"warmth": 500})), json.dumps(dict(good, name="x" * 25000)),
             json.dumps(dict(good, name="X\u0000Y"))]
    for text in texts:
        r = engine.client.post("/api/myfilms/import", json={"text": text})
        assert r.status_code == 400 and isinstance(r.json()["detail"], str), text[:40]
    assert engine.client.post("/api/myfilms/import", json={"text": 5}).status_code == 400
    assert engine.client.get("/api/myfilms").json()["films"] == []
    # a file of an older engine that names the stock only by its label still imports
    r = engine.client.post("/api/myfilms/import", json={"text": json.dumps(good)})
    assert r.status_code == 200 and r.json()["base_value"] == "test-colour-100"


def test_a_rename_with_a_control_character_is_refused_plainly(engine):
    f = create(engine, name="Plain").json()
    r = engine.client.put(f"/api/myfilms/{f['id']}", json={"name": "Pla\x00in"})
    assert r.status_code == 400 and r.json()["detail"] == "The film's name cannot hold control characters. Type it again."
    assert engine.client.get("/api/myfilms").json()["films"][0]["name"] == "Plain"
