"""Stopping a conversion: asked with SIGTERM first (it removes its temporary file), killed only after a grace."""
import os
import sys

import pytest

from filmapi import develop

CHILD = """
import signal, sys, time
def term(*_):
    if sys.argv[2] == "obeys":
        open(sys.argv[1] + ".asked", "w").close()
        sys.exit(143)
signal.signal(signal.SIGTERM, term)
open(sys.argv[1], "w").close()
time.sleep(120)
"""


@pytest.mark.parametrize("kind", ["obeys", "ignores"])
def test_a_conversion_is_asked_to_stop_before_it_is_killed(tmp_path, monkeypatch, kind):
    monkeypatch.setattr(develop, "STOP_GRACE", 0.5)
    ready = tmp_path / "ready"
    with pytest.raises(develop.DevelopError, match="Stopped"):
        develop._run([sys.executable, "-c", CHILD, str(ready), kind], None, timeout=120,
                     should_stop=ready.exists)
    assert (tmp_path / "ready.asked").exists() == (kind == "obeys")
    assert not develop._children


def test_temporary_pictures_of_killed_conversions_go_at_the_next_start(engine):
    from filmapi import config, worker
    jid = engine.batch([engine.raw("a.dng")], start=False)
    work = config.WORK_DIR / jid
    for folder in (config.PREVIEW_DIR, work):
        folder.mkdir(parents=True)
        (folder / ".0000-ab12.jpg.Xy12Zq").write_bytes(b"half")
        (folder / "kept.jpg").write_bytes(b"whole")
    worker.recover()
    for folder in (config.PREVIEW_DIR, work):
        assert sorted(os.listdir(folder)) == ["kept.jpg"]
