"""What a request may hold: sizes, depth, ids, numbers and setting values, each refused in plain words."""
import json
import math
import re

from .folders import Refused

MiB = 1024 * 1024
MAX_BODY = 1 * MiB
# A feedback report carries a picture of the window (1,400,000 bytes before Base64) and its text.
BODY_LIMITS = {"/api/feedback": 2 * MiB + 256 * 1024}
MAX_DEPTH = 20
MAX_KEY = 64
MAX_VALUE = 2000  # a setting the list does not declare
_ID = re.compile(r"[0-9]{1,18}")  # fits SQLite's integers; other scripts' digits are not ids


def body_limit(path: str) -> int:
    return BODY_LIMITS.get(path, MAX_BODY)


def too_large() -> Refused:
    return Refused(413, "The request is too large for the converter.")


def parse_json(raw: bytes):
    """A request body: valid UTF-8 JSON, at most MAX_DEPTH levels deep, every text valid Unicode."""
    try:
        data = json.loads(raw.decode("utf-8"))
    except RecursionError:
        raise Refused(400, "The request is nested too deeply.")
    except (UnicodeDecodeError, ValueError):
        raise Refused(400, "The request body is not valid JSON.")
    check_plain(data)
    return data


def check_plain(data) -> None:
    todo = [(data, 1)]
    while todo:
        value, depth = todo.pop()
        if depth > MAX_DEPTH:
            raise Refused(400, "The request is nested too deeply.")
        if isinstance(value, dict):
            todo += [(k, depth + 1) for k in value] + [(v, depth + 1) for v in value.values()]
        elif isinstance(value, list):
            todo += [(v, depth + 1) for v in value]
        elif isinstance(value, str):
            try:
                value.encode("utf-8")
            except UnicodeEncodeError:
                raise Refused(400, "The request holds text that is not valid Unicode.")


def ascii_id(text: str):
    """The number an id in a path names, or None: ASCII digits only ("١" or "²" name nothing)."""
    return int(text) if isinstance(text, str) and _ID.fullmatch(text) else None


def whole(value, name: str, lo: int, hi: int) -> int:
    """A JSON whole number within [lo, hi]; 3.0 counts, true and 1e999 do not."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise Refused(400, f"“{name}” must be a whole number.")
    if isinstance(value, float) and not (math.isfinite(value) and value.is_integer()):
        raise Refused(400, f"“{name}” must be a whole number.")
    if not lo <= value <= hi:
        raise Refused(400, f"“{name}” must lie between {lo} and {hi}.")
    return int(value)


def finite_text(text: str):
    """The number a setting's text holds, or None when it holds none (or an infinite one)."""
    try:
        v = float(text)
    except (TypeError, ValueError, OverflowError):
        return None
    return v if math.isfinite(v) else None


def check_extras(extras, declared: list) -> dict:
    """The setting values of a render or a batch, checked against the settings list: ranges hold finite
    numbers within their ends, choices one of their values, texts at most their length."""
    if not isinstance(extras, dict) or not all(isinstance(v, str) for v in extras.values()):
        raise Refused(400, "The settings must be an object of texts.")
    by_id = {d["id"]: d for d in declared}
    for key, value in extras.items():
        if len(key) > MAX_KEY:
            raise Refused(400, "A setting's name is too long.")
        d = by_id.get(key)
        label = d["label"] if d else key
        if "\x00" in value:
            raise Refused(400, f"“{label}” holds a character that is not allowed.")
        if d is None:
            if key == "film_answer" and value not in ("", "edge", "mine"):
                raise Refused(400, "The answer must be “edge” or “mine”.")
            if len(value) > MAX_VALUE:
                raise Refused(400, f"The value of “{label}” is too long.")
        elif d.get("text"):
            limit = int(d.get("max", 120))
            if len(value) > limit:
                raise Refused(400, f"“{label}” is too long ({limit} characters at most).")
        elif d.get("range") and not d.get("check"):
            r = d["range"]
            v = finite_text(value) if value.strip() else r["default"]
            if v is None or not r["min"] <= v <= r["max"]:
                raise Refused(400, f"“{label}” must be a number from {r['min']} to {r['max']}, not “{value[:40]}”.")
        elif key == "film":
            if len(value) > 100 or any(ord(ch) < 32 for ch in value):
                raise Refused(400, "The film is not one the converter knows.")
        elif d.get("choices") and value and value not in {c["value"] for c in d["choices"]}:
            raise Refused(400, f"“{label}” cannot be “{value[:40]}”.")
    return extras

