"""My films: the user's own named copies of a film stock, and their film files."""
import json
import unicodedata

from . import db, limits, stocks
from .folders import Refused

MAX_FILMS = 30
FILE_FORMAT = "tondra-film"
FILE_VERSION = 1
LOOK_RANGES = {"warmth": (-100, 100), "tint": (-100, 100), "brightness": (-2, 2), "contrast": (-100, 100),
               "saturation": (-100, 100), "shadows": (-100, 100), "highlights": (-100, 100)}


def record(row) -> dict:
    return {"id": row["id"], "name": row["name"], "base": row["base"], "base_value": row["base_value"],
            "bw": bool(row["bw"]), "look": json.loads(row["look"]), "defaults": json.loads(row["defaults"])}


def listing() -> dict:
    rows = db.all_rows("SELECT * FROM films ORDER BY name COLLATE NOCASE, id")
    return {"films": [record(r) for r in rows], "max": MAX_FILMS}


def start(base: str) -> dict:
    s = stocks.by_label(base)
    if s is None:
        raise Refused(404, f"There is no film stock called “{base}”.")
    bw = bool(s.get("bw"))
    look = {k: 0 for k in LOOK_RANGES}
    if bw:
        look["bw_tone"] = "neutral"
    return {"base": s["label"], "base_value": s["value"], "bw": bw, "look": look,
            "defaults": stocks.stock_defaults(s)}


def _name(body: dict) -> str:
    name = body.get("name")
    if not isinstance(name, str) or not name.strip():
        raise Refused(400, "Give the film a name.")
    name = " ".join(name.split())
    if any(unicodedata.category(ch) == "Cc" for ch in name):
        # a NUL or escape would cut or garble the film tag written into the pictures
        raise Refused(400, "The film's name cannot hold control characters. Type it again.")
    if len(name) > 80:
        raise Refused(400, "The film's name is too long (80 characters at most).")
    return name


def _look(value, bw: bool) -> dict:
    if value is None:
        value = {}
    if not isinstance(value, dict):
        raise Refused(400, "The film's look must be an object.")
    out = {}
    for k, v in value.items():
        if k == "bw_tone":
            if v not in stocks.BW_TONES:
                raise Refused(400, "The tone must be neutral, warm or cool.")
            if bw:
                out[k] = v
            continue
        if k not in LOOK_RANGES:
            raise Refused(400, f"Unknown look setting “{k}”.")
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise Refused(400, f"“{k}” must be a number.")
        lo, hi = LOOK_RANGES[k]
        if not lo <= v <= hi:  # NaN and infinities fail this too
            raise Refused(400, f"“{k}” must lie between {lo} and {hi}.")
        if v:
            out[k] = int(v) if float(v).is_integer() and k != "brightness" else round(float(v), 2)
    if bw and "bw_tone" not in out:
        out["bw_tone"] = "neutral"
    return out


def _defaults(value) -> dict:
    if value is None:
        value = {}
    if not isinstance(value, dict):
        raise Refused(400, "The film's starting settings must be an object.")
    out = {}
    for k, v in value.items():
        if k == "texture":
            out[k] = limits.whole(v, "texture", -100, 100)
        elif k in stocks.CHOICES:
            if v not in stocks.CHOICES[k]:
                raise Refused(400, f"“{v}” is not a choice for “{k}”.")
            out[k] = v
        else:
            raise Refused(400, f"Unknown starting setting “{k}”.")
    return out


def _stock(base) -> dict:
    if not isinstance(base, str) or not base.strip():
        raise Refused(400, "Choose the film stock it starts from.")
    s = stocks.by_label(base)
    if s is None:
        raise Refused(400, f"There is no film stock called “{base}”.")
    return s


def _insert(name: str, s: dict, look, defaults) -> dict:
    bw = bool(s.get("bw"))
    look, defaults = _look(look, bw), _defaults(defaults)
    with db.tx() as c:
        n = c.execute("SELECT COUNT(*) FROM films").fetchone()[0]
        if n >= MAX_FILMS:
            raise Refused(409, f"You already have {MAX_FILMS} films, the most the converter keeps. "
                               "Delete one to make room.")
        cur = c.execute("INSERT INTO films(name, base, base_value, bw, look, defaults, created) "
                        "VALUES(?,?,?,?,?,?,?)",
                        (name, s["label"], s["value"], int(bw), json.dumps(look), json.dumps(defaults), db.now()))
        fid = cur.lastrowid
    return record(db.one("SELECT * FROM films WHERE id=?", (fid,)))


def create(body: dict) -> dict:
    return _insert(_name(body), _stock(body.get("base")), body.get("look"), body.get("defaults"))


def _row(film_id: str):
    n = limits.ascii_id(film_id)
    row = db.one("SELECT * FROM films WHERE id=?", (n,)) if n is not None else None
    if row is None:
        raise Refused(404, "That film no longer exists.")
    return row


def update(film_id: str, body: dict) -> dict:
    row = _row(film_id)
    name = _name(body) if "name" in body else row["name"]
    look = _look(body["look"], bool(row["bw"])) if "look" in body else json.loads(row["look"])
    defaults = _defaults(body["defaults"]) if "defaults" in body else json.loads(row["defaults"])
    with db.tx() as c:
        c.execute("UPDATE films SET name=?, look=?, defaults=? WHERE id=?",
                  (name, json.dumps(look), json.dumps(defaults), row["id"]))
    return record(db.one("SELECT * FROM films WHERE id=?", (row["id"],)))


def delete(film_id: str) -> None:
    row = _row(film_id)
    with db.tx() as c:
        c.execute("DELETE FROM films WHERE id=?", (row["id"],))


def export_text(film_id: str) -> str:
    r = record(_row(film_id))
    data = {"format": FILE_FORMAT, "version": FILE_VERSION, "name": r["name"], "base": r["base"],
            "base_value": r["base_value"], "bw": r["bw"], "look": r["look"], "defaults": r["defaults"]}
    return json.dumps(data, ensure_ascii=False, indent=2) + "\n"


NOT_A_FILM = "That file is not a My film file."


def import_text(body: dict) -> dict:
    text = body.get("text")
    if not isinstance(text, str) or len(text.encode("utf-8", "surrogatepass")) > 20000:
        raise Refused(400, NOT_A_FILM)
    try:
        data = limits.parse_json(text.encode("utf-8"))
    except (Refused, UnicodeEncodeError):
        raise Refused(400, NOT_A_FILM)
    if not isinstance(data, dict) or data.get("format") != FILE_FORMAT:
        raise Refused(400, NOT_A_FILM)
    if not isinstance(data.get("version"), int) or data["version"] > FILE_VERSION:
        raise Refused(400, "This film file comes from a newer version of the converter.")
    s = stocks.by_value(data["base_value"]) if isinstance(data.get("base_value"), str) else None
    if s is None:
        s = _stock(data.get("base"))
    return _insert(_name(data), s, data.get("look"), data.get("defaults"))
