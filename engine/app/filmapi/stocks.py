"""Film stocks from the calibration file, and how a request's settings become the core's settings."""
import json
import os
import re
import stat
import threading

from . import config, db, limits

_cache = {"key": None, "data": None}
_lock = threading.Lock()

LOOK_KEYS = ("warmth", "tint", "brightness", "contrast", "saturation", "shadows", "highlights")
BW_TONES = ("neutral", "warm", "cool")
CHOICES = {
    "balance": ("frame", "roll"),
    "exposure": ("frame", "roll"),
    "sharpen": ("off", "light", "medium", "strong"),
    "dust": ("off", "on"),
}


MAX_CALIBRATION_BYTES = 16 * 1024 * 1024


class CalibrationError(Exception):
    pass


def calibration() -> dict:
    """The parsed calibration file, re-read when it changes on disk."""
    path = config.calibration_path()
    try:
        st = os.stat(path)
    except OSError:
        raise CalibrationError("The film data of the converter is missing.")
    if not stat.S_ISREG(st.st_mode) or st.st_size > MAX_CALIBRATION_BYTES:
        raise CalibrationError("The film data of the converter cannot be read.")
    key = (str(path), st.st_mtime_ns, st.st_size)
    with _lock:
        if _cache["key"] == key:
            return _cache["data"]
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
            stocks = [s for s in data.get("stocks", []) if isinstance(s, dict)
                      and isinstance(s.get("value"), str) and s["value"] and isinstance(s.get("label"), str)]
        except (OSError, ValueError, AttributeError):
            raise CalibrationError("The film data of the converter cannot be read.")
        data = {"path": str(path), "stocks": stocks}
        _cache["key"], _cache["data"] = key, data
        return data


def stocks() -> list:
    try:
        return calibration()["stocks"]
    except CalibrationError:
        return []


def by_value(value: str):
    for s in stocks():
        if s["value"] == value:
            return s
    return None


def by_label(label: str):
    label = (label or "").strip()
    for s in stocks():
        if s["label"] == label:
            return s
    low = label.casefold()
    for s in stocks():
        if s["label"].casefold() == low:
            return s
    return None


def label_of(value: str) -> str:
    s = by_value(value)
    return s["label"] if s else value


def stock_defaults(s: dict) -> dict:
    d = s.get("defaults") if isinstance(s.get("defaults"), dict) else {}
    out = {}
    for k, allowed in CHOICES.items():
        if isinstance(d.get(k), str) and d[k] in allowed:
            out[k] = d[k]
    t = d.get("texture", 0)
    out["texture"] = int(t) if isinstance(t, (int, float)) and not isinstance(t, bool) else 0
    return out


def _tokens(text: str) -> list:
    """Lower-case words and numbers: "Tri-X" is "trix", "FP4+" is "fp4 plus", "160NC" is "160 nc"."""
    text = re.sub(r"(?<=[0-9a-z])[-.](?=[0-9a-z])", "", text.casefold()).replace("+", " plus ")
    out = []
    for w in re.findall(r"[0-9a-z]+", text):
        m = re.fullmatch(r"(\d+)([a-z]{2,})", w)  # a speed with a suffix
        out += [m.group(1), m.group(2)] if m else [w]
    return out


def _edits(a: str, b: str) -> int:
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def _alike(word: str, name: str) -> bool:
    """A word written for a film's name, allowing a slip or two in the letters but none in the digits."""
    if re.sub(r"\D", "", word) != re.sub(r"\D", "", name):
        return False
    allowed = 0 if len(name) <= 3 else 1 if len(name) <= 6 else 2
    return _edits(word, name) <= allowed


_OPTIONAL = {"plus", "super"}


def _name_of(s: dict):
    """(the words that name the stock besides its maker, its speed or "")."""
    words = _tokens(s["label"])
    group = _tokens(s.get("group") or "")
    if group and words[:len(group)] == group:
        words = words[len(group):]
    speed = words.pop() if len(words) > 1 and words[-1].isdigit() else ""
    return words, speed


def film_from_note(text: str):
    """The stock that a free text names, read tolerantly: its name without the maker ("Ektar",
    "Ilford HP5", "FP4+", "Portra 160NC"), and its speed where the text gives one right after the
    name. A name that several stocks share and no speed decides names none."""
    words = _tokens(text)
    found = {}
    for s in stocks():
        name, speed = _name_of(s)
        required = [w for w in name if w not in _OPTIONAL] or name
        if not required:
            continue
        at = [next((i for i, w in enumerate(words) if _alike(w, n)), None) for n in name]
        if any(i is None for n, i in zip(name, at) if n in required):
            continue
        after = max(i for i in at if i is not None) + 1
        given = words[after] if after < len(words) and words[after].isdigit() else ""
        if speed and given and given != speed:
            continue
        score = (sum(i is not None for i in at), bool(speed and given))
        found.setdefault(score, []).append(s)
    if not found:
        return None
    best = found[max(found)]
    return best[0] if len(best) == 1 else None


def own_film(value: str):
    """The stored own film that a "my:<id>" value names, or None."""
    if not value.startswith("my:"):
        return None
    n = limits.ascii_id(value[3:])
    if n is None:
        return None
    return db.one("SELECT * FROM films WHERE id=?", (n,))


def resolve_film(value: str):
    """(stock value or "", look of an own film) for a film choice; unknown values fall back to auto-detect."""
    value = value or ""
    row = own_film(value)
    if row is not None:
        try:
            look = json.loads(row["look"])
        except ValueError:
            look = {}
        return (row["base_value"] if by_value(row["base_value"]) else ""), look
    if by_value(value):
        return value, {}
    return "", {}


def _int_text(v, lo=-100, hi=100) -> int:
    f = limits.finite_text(v)
    return 0 if f is None else max(lo, min(hi, int(round(f))))


def core_settings(extras: dict, texture, look: dict, single_photo: bool) -> dict:
    """The core's "settings" object from the application's setting values and an own film's look."""
    s = {}
    for k in ("balance", "exposure"):
        v = extras.get(k)
        if v in CHOICES[k]:
            # a lone preview photo is its own roll
            s[k] = "frame" if single_photo else v
    for k in ("sharpen", "dust"):
        v = extras.get(k)
        if v in CHOICES[k]:
            s[k] = v
    # An own film's look is a starting point; the sliders of the run add to it.
    for k in LOOK_KEYS:
        base = look.get(k, 0) if isinstance(look.get(k, 0), (int, float)) else 0
        if k == "brightness":
            base = base * 50  # the look keeps stops (-2..2); the core takes -100..100
        val = _int_text(base) + (_int_text(extras.get(k, 0)) if k in ("warmth", "tint") else 0)
        val = max(-100, min(100, val))
        if val:
            s[k] = val
    if look.get("bw_tone") in ("warm", "cool"):
        s["bw_tone"] = look["bw_tone"]
    t = _int_text(texture)
    if t:
        s["texture"] = t
    return s


def is_on(extras: dict, key: str) -> bool:
    return extras.get(key) == "on"


SUMMARY_NAMES = {"frame": "per photo", "roll": "whole batch"}


def settings_summary(extras: dict, texture) -> str:
    parts = []
    for k, name in (("balance", "Colour balance"), ("exposure", "Exposure")):
        if extras.get(k) in SUMMARY_NAMES:
            parts.append(f"{name} {SUMMARY_NAMES[extras[k]]}")
    for k, name in (("warmth", "Warmth"), ("tint", "Tint")):
        v = _int_text(extras.get(k, 0))
        if v:
            parts.append(f"{name} {v:+d}")
    if extras.get("sharpen") in CHOICES["sharpen"]:
        parts.append(f"Sharpening {extras['sharpen']}")
    if extras.get("dust") == "on":
        parts.append("Dust removal")
    t = _int_text(texture)
    if t:
        parts.append(f"Texture {t:+d}")
    return ", ".join(parts)


TAKEN_RE = re.compile(r"^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2})?$")


def metadata(extras: dict, texture, film_value: str, taken: str) -> dict:
    """What the picture records about itself: the checks decide the film, notes, settings and date."""
    md = {}
    if is_on(extras, "print_film"):
        row = own_film(extras.get("film", ""))
        if row is not None:
            md["film"] = row["name"]
        elif film_value:
            md["film"] = label_of(film_value)
        else:
            md["film_detected"] = "on"  # the core records the film it detects
    notes = (extras.get("film_notes") or "").strip()
    if is_on(extras, "print_notes") and notes:
        md["notes"] = notes
    if is_on(extras, "print_settings"):
        summary = settings_summary(extras, texture)
        if summary:
            md["settings"] = summary
    if is_on(extras, "print_date") and taken and TAKEN_RE.match(taken):
        md["taken"] = taken
    for k in ("camera", "lens", "focal"):
        v = (extras.get(k) or "").strip()
        if v:
            md[k] = v
    return md
