"""The film-edge question: does the film printed on the edge contradict the film the user named?"""
import difflib

from . import config, stocks


def _user_film(extras: dict):
    """(stock value, label, "pick" or "notes") of the film the user chose or the notes name, or None."""
    film = extras.get("film") or ""
    value, _ = stocks.resolve_film(film)
    if value:
        own = stocks.own_film(film)
        return value, (own["name"] if own is not None else stocks.label_of(value)), "pick"
    s = stocks.film_from_note(extras.get("film_notes") or "")
    return (s["value"], s["label"], "notes") if s is not None else None


def may_ask(extras: dict) -> bool:
    """Whether the edge could contradict anything: a film chosen or named by the notes, not answered yet."""
    return extras.get("film_answer") not in ("edge", "mine") and _user_film(extras) is not None


def printed_line(value: str, read_lines=()) -> str:
    """How the film prints the name of the stock: its maker, then the stock's edge text that the read lines
    come nearest to ("KODAK EKTAR 100"); a reading garbles letters, and the user should see the film's name."""
    s = stocks.by_value(value)
    if s is None:
        return ""
    texts = [t for t in s.get("edge") or [] if isinstance(t, str) and t.strip()] or [s["label"].upper()]
    read = [ln.upper() for ln in read_lines if isinstance(ln, str)]

    def likeness(t):
        return max((difflib.SequenceMatcher(None, t, ln).ratio() for ln in read), default=0.0)
    text = max(texts, key=likeness)  # the first when nothing was read
    maker = s["label"].split()[0].upper()
    return text if text.startswith(maker[:4]) else f"{maker} {text}"


def shown_lines(value: str, read: dict) -> list:
    """What the question shows as read on the edge: the line that named the film, and the frame number
    ("frame 4"), which alone would say nothing."""
    lines = [printed_line(value, read.get("lines") or [])]
    frame = read.get("frame")
    if isinstance(frame, str) and frame:
        lines.append(f"frame {frame}")
    return lines


def question(extras: dict, read, forced: bool = False) -> dict | None:
    """The question for what the core read on the edge ({"stock", "lines", "frame"}), or None.

    forced (the stand-in's test switch) asks even where the edge names nothing or the same film."""
    if extras.get("film_answer") in ("edge", "mine"):
        return None
    forced = forced or config.mode("film-question")
    user = _user_film(extras)
    if user is None:
        return None
    user_value, user_label, source = user
    read = read if isinstance(read, dict) else {}
    named = read.get("stock") if isinstance(read.get("stock"), str) else ""
    if not (named and stocks.by_value(named) and named != user_value):
        if not forced:
            return None
        others = [s["value"] for s in stocks.stocks() if s["value"] != user_value]
        if not others:
            return None
        named, read = others[0], {}
    return {"edge_value": named, "edge_label": stocks.label_of(named), "user_label": user_label,
            "user_source": source, "edge_lines": shown_lines(named, read)}


def public(q: dict) -> dict:
    return {k: q[k] for k in ("edge_label", "user_label", "user_source", "edge_lines")}
