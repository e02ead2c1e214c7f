"""The film-edge question: does the stock the core detected contradict the film the user named?"""
from . import config, stocks


def question(extras: dict, detected: str, confidence, forced: bool = False) -> dict | None:
    if extras.get("film_answer") in ("edge", "mine"):
        return None
    forced = forced or config.mode("film-question")
    film = extras.get("film") or ""
    value, _ = stocks.resolve_film(film)
    own = stocks.own_film(film)
    if value:
        user_value, source = value, "pick"
        user_label = own["name"] if own is not None else stocks.label_of(value)
    else:
        s = stocks.film_from_note(extras.get("film_notes") or "")
        if s is None:
            return None
        user_value, user_label, source = s["value"], s["label"], "notes"
    try:
        confidence = float(confidence)
    except (TypeError, ValueError):
        confidence = 0.0
    if not (detected and stocks.by_value(detected)) or detected == user_value:
        if not forced:
            return None
        others = [s["value"] for s in stocks.stocks() if s["value"] != user_value]
        if not others:
            return None
        detected, confidence = others[0], 1.0
    elif confidence < config.EDGE_CONFIDENCE and not forced:
        return None
    edge_label = stocks.label_of(detected)
    return {"edge_value": detected, "edge_label": edge_label, "user_label": user_label, "user_source": source,
            "edge_lines": [edge_label.upper(), f"Read from the colour of the film base ({round(confidence * 100)}% sure)"]}


def public(q: dict) -> dict:
    return {k: q[k] for k in ("edge_label", "user_label", "user_source", "edge_lines")}
