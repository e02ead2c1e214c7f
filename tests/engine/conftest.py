"""Shared fixtures: the engine's ASGI app on a private data folder, and raw files to hand over."""
import os
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
sys.path.insert(0, str(REPO / "engine" / "app"))

from fastapi.testclient import TestClient  # noqa: E402

from filmapi import app as app_module, config, db, worker  # noqa: E402

FAKE_DEVELOP = HERE / "fake_develop.py"
TEST_CALIBRATION = HERE / "calibration.json"


def fixtures_dir() -> Path:
    return Path(os.environ.get("TONDRA_FIXTURES") or REPO.parent / "shared" / "fixtures")


def engine_dir() -> Path:
    return Path(os.environ.get("TONDRA_ENGINE_DIR") or REPO / "build" / "share" / "tondra-converter" / "engine")


class Engine:
    def __init__(self, client, root: Path):
        self.client, self.root = client, root
        self.data = root / "data"

    def raw(self, name: str, content: bytes = b"II*\x00" + b"\x00" * 200) -> str:
        """A file with a raw extension; the fake core draws a flat picture for it."""
        p = self.root / "photos" / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(content)
        return str(p)

    def drain(self, limit: int = 200) -> None:
        """Does what the worker would do until nothing is left to do."""
        for _ in range(limit):
            if not (worker.step_previews() or worker.step_batches()):
                return
        raise AssertionError("the worker never ran out of work")

    def batch(self, paths, extras=None, label="Roll", quality=90, start=True) -> str:
        r = self.client.post("/api/jobs", json={"engine": "kordan", "quality": quality, "texture": 0,
                                                "extras": extras or {}, "output": "jpg", "label": label})
        assert r.status_code == 200, r.text
        jid = r.json()["id"]
        for i, p in enumerate(paths):
            r = self.client.put(f"/api/jobs/{jid}/files/{i}", params={"name": os.path.basename(p), "path": p})
            assert r.status_code == 200, r.text
        if start:
            r = self.client.post(f"/api/jobs/{jid}/start", json={"expected": len(paths)})
            assert r.status_code == 200, r.text
        return jid

    def job(self, jid: str) -> dict:
        r = self.client.get(f"/api/jobs/{jid}")
        assert r.status_code == 200, r.text
        return r.json()

    def save_to(self, path: str) -> None:
        r = self.client.put("/api/local/settings", json={"save_to": path})
        assert r.status_code == 200, r.text


@pytest.fixture
def engine(tmp_path, monkeypatch):
    data = tmp_path / "data"
    monkeypatch.setattr(config, "DATA_DIR", data)
    monkeypatch.setattr(config, "DB_PATH", data / "engine.sqlite3")
    monkeypatch.setattr(config, "WORK_DIR", data / "work")
    monkeypatch.setattr(config, "PREVIEW_DIR", data / "previews")
    monkeypatch.setattr(config, "MODES", frozenset())
    monkeypatch.setenv("TONDRA_DEVELOP", str(FAKE_DEVELOP))
    monkeypatch.setenv("KORDAN_CALIBRATION", str(TEST_CALIBRATION))
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "home" / ".config"))
    monkeypatch.setenv("FAKE_DEVELOP_LOG", str(tmp_path / "develop.log"))
    monkeypatch.delenv("FAKE_DEVELOP_DETECTED", raising=False)
    monkeypatch.delenv("FAKE_DEVELOP_EDGE", raising=False)
    client = TestClient(app_module.app)
    token = client.post("/api/local-session").json()["token"]
    client.headers["Authorization"] = f"Bearer {token}"
    e = Engine(client, tmp_path)
    e.save_to(str(tmp_path / "out"))
    yield e
    client.close()


def develop_requests(engine: Engine) -> list:
    import json
    log = engine.root / "develop.log"
    return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []
