"""Film names in free text (the film notes) are read tolerantly against the real film list."""
from pathlib import Path

import pytest

from filmapi import stocks

CALIBRATION = Path(__file__).resolve().parents[2] / "engine" / "kordan" / "calibration.json"


@pytest.fixture(autouse=True)
def real_films(monkeypatch):
    monkeypatch.setenv("KORDAN_CALIBRATION", str(CALIBRATION))


@pytest.mark.parametrize("note,value", [
    ("Tri-X 400", "kodak-tri-x-400"),
    ("Portra 400", "kodak-portra-400"),
    ("Ektar", "kodak-ektar-100"),                   # the one Ektar, no speed needed
    ("Ilford HP5", "ilford-hp5-plus"),
    ("HP5 pushed to 1600", "ilford-hp5-plus"),      # a push is not the film's speed
    ("FP4+", "ilford-fp4-plus"),
    ("Portra 160NC", "kodak-portra-160"),
    ("shot on Porta 800 at the beach", "kodak-portra-800"),  # a letter missing
    ("superia x-tra 400", "fujifilm-superia-xtra-400"),
    ("Superia 400", "fujifilm-superia-400"),
    ("Portra", None),                               # three Portras, and no speed to tell them apart
    ("Portra 1600", None),                          # a speed must match whole
    ("HP4", None),                                  # nor may a digit of a name be another
    ("Kodak", None),
    ("400 speed film", None),
    ("", None),
])
def test_film_named_in_notes(note, value):
    s = stocks.film_from_note(note)
    assert (s and s["value"]) == value
