"""Starts the engine from the build tree exactly as the application does, and talks to it over its socket."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import httpx


def host_environment(engine_dir: Path, data_dir: Path, modes: str = "") -> dict:
    env = {k: v for k, v in os.environ.items() if not k.startswith(("FILM_", "PYTHON"))}
    env.pop("TONDRA_DEVELOP", None)
    env.pop("TONDRA_STANDIN_MODE", None)
    env.update({
        "PATH": str(engine_dir / "tesseract") + "/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        "TESSDATA_PREFIX": str(engine_dir / "tesseract" / "share" / "tessdata"),
        "PYTHONDONTWRITEBYTECODE": "1", "PYTHONUNBUFFERED": "1",
        "FILM_LOCAL": "1", "FILM_CLASSIC": "1", "FILM_ENGINES": "kordan", "FILM_LEARN": "off",
        "FILM_DATA_DIR": str(data_dir), "FILM_KORDAN_DIR": str(engine_dir / "kordan"),
        "FILM_PYTHON": str(engine_dir / "python" / "bin" / "python3"),
        "KORDAN_CALIBRATION": str(data_dir / "kordan-calibration.json"),
        "FILM_WORKER_POLL": "0.25", "FILM_MAX_FILES": "500", "FILM_MAX_JOB_MB": "102400",
    })
    try:
        env["FILM_BUILD"] = (engine_dir / "BUILD").read_text(encoding="utf-8").strip()[:40]
    except OSError:
        pass
    if modes:
        env["TONDRA_STANDIN_MODE"] = modes
    return env


class LaunchedEngine:
    def __init__(self, engine_dir: Path, home: Path, modes: str = ""):
        self.engine_dir = engine_dir
        # short, so that the socket path stays well under the 100-byte limit
        self.root = Path(tempfile.mkdtemp(prefix="te-"))
        self.data = self.root / "data"
        self.logs = self.root / "logs"
        self.run = self.data / "run"
        for d in (self.data, self.logs, self.run):
            d.mkdir(parents=True, exist_ok=True)
        self.run.chmod(0o700)
        self.socket = str(self.run / "engine.sock")
        shutil.copyfile(engine_dir / "kordan" / "calibration.json", self.data / "kordan-calibration.json")
        env = host_environment(engine_dir, self.data, modes)
        env["HOME"] = str(home)
        env.pop("XDG_CONFIG_HOME", None)
        self.env = env
        self.worker = self.api = None
        self.token = None

    def _spawn(self, args, log_name):
        with open(self.logs / log_name, "ab") as log:
            return subprocess.Popen(
                [str(self.engine_dir / "python" / "bin" / "python3"), "-B", str(self.engine_dir / "childwrap.py")]
                + args, cwd=str(self.engine_dir / "app"), env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)

    def start_worker(self):
        self.worker = self._spawn(["filmapi.worker"], "worker.log")

    def start(self, timeout=30):
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self.start_worker()
        self.api = self._spawn(["uvicorn", "filmapi.app:app", "--uds", self.socket, "--log-level", "info"],
                               "api.log")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.raw("GET", "/health").status_code == 200:
                    return
            except httpx.TransportError:
                pass
            assert self.api.poll() is None and self.worker.poll() is None, self.log_text()
            time.sleep(0.1)
        raise AssertionError("the engine did not become ready\n" + self.log_text())

    def stop(self) -> float:
        """SIGTERM to both, as the host does; returns the seconds until both were gone."""
        t0 = time.monotonic()
        procs = [p for p in (self.worker, self.api) if p is not None and p.poll() is None]
        for p in procs:
            p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(timeout=max(0.1, 5 - (time.monotonic() - t0)))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        return time.monotonic() - t0

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def log_text(self) -> str:
        out = []
        for name in ("worker.log", "api.log"):
            p = self.logs / name
            if p.exists():
                out.append(f"--- {name}\n" + p.read_text(errors="replace")[-4000:])
        return "\n".join(out)

    def raw(self, method, path, token=None, **kw) -> httpx.Response:
        headers = kw.pop("headers", {})
        headers.setdefault("Connection", "close")
        headers.setdefault("Accept", "application/json")
        if token:
            headers["Authorization"] = f"Bearer {token}"
        with httpx.Client(transport=httpx.HTTPTransport(uds=self.socket), base_url="http://localhost",
                          timeout=30) as c:
            return c.request(method, path, headers=headers, **kw)

    def call(self, method, path, **kw) -> httpx.Response:
        """As the application's client: signs in when needed and resends once after a 401."""
        for _ in range(2):
            if self.token is None:
                r = self.raw("POST", "/api/local-session")
                assert r.status_code == 200
                self.token = r.json()["token"]
            r = self.raw(method, path, token=self.token, **kw)
            if r.status_code != 401:
                return r
            self.token = None
        return r

    def ok(self, method, path, **kw):
        r = self.call(method, path, **kw)
        assert 200 <= r.status_code < 300, (r.status_code, r.text, self.log_text())
        return r.json() if r.content else None

    def wait_job(self, jid, until, timeout=60) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            j = self.ok("GET", f"/api/jobs/{jid}")
            if until(j):
                return j
            assert time.monotonic() < deadline, (j, self.log_text())
            time.sleep(0.1)

    def batch(self, paths, extras=None, label="Roll") -> str:
        jid = self.ok("POST", "/api/jobs", json={"engine": "kordan", "quality": 90, "texture": 0,
                                                 "extras": extras or {}, "output": "jpg", "label": label})["id"]
        for i, p in enumerate(paths):
            self.ok("PUT", f"/api/jobs/{jid}/files/{i}", params={"name": os.path.basename(p), "path": p})
        self.ok("POST", f"/api/jobs/{jid}/start", json={"expected": len(paths)})
        return jid
