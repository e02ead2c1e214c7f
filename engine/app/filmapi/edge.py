"""The film-edge question: does the film printed on the edge contradict the film the user named?"""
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
    lines = [ln for ln in read.get("lines") or [] if isinstance(ln, str)]
    if not (named and stocks.by_value(named) and named != user_value):
        if not forced:
            return None
        others = [s["value"] for s in stocks.stocks() if s["value"] != user_value]
        if not others:
            return None
        named = others[0]
        lines = [stocks.label_of(named).upper()]
    return {"edge_value": named, "edge_label": stocks.label_of(named), "user_label": user_label,
            "user_source": source, "edge_lines": lines}


def public(q: dict) -> dict:
    return {k: q[k] for k in ("edge_label", "user_label", "user_source", "edge_lines")}
