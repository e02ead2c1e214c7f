"""The help pages name only controls the application shows: each emphasised name is one of its own texts."""
import html
import re

from conftest import REPO

GUIDE = REPO / "engine" / "app" / "filmapi" / "guide"


def shown_texts():
    """Every whole string literal of the window's sources and the engine's setting labels."""
    texts = set()
    sources = list((REPO / "src").rglob("*.cpp")) + [REPO / "engine" / "app" / "filmapi" / "catalogue.py"]
    for source in sources:
        for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', source.read_text(encoding="utf-8")):
            texts.add(literal.replace("&&", "&"))
    return texts


def test_every_named_control_exists():
    texts = shown_texts()
    missing = []
    for page in sorted(GUIDE.glob("*.html")):
        for name in re.findall(r"<em>(.*?)</em>", page.read_text(encoding="utf-8"), re.S):
            name = " ".join(html.unescape(name).split())
            if name not in texts:
                missing.append((page.name, name))
    assert not missing, missing


def test_problems_page_says_how_to_send_a_report():
    # The engine cannot send: the way is the report file saved from Feedback.
    names = re.findall(r"<em>(.*?)</em>", (GUIDE / "guide-problems.html").read_text(encoding="utf-8"))
    assert "Save the report file…" in names and "Feedback" in names
