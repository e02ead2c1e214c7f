"""Runs the conversion core's program: argument lists only, one child per photo, killable."""
import json
import os
import subprocess
import threading

from . import config


# The core's exit status for a photo or request it cannot take: the same request fails the same way again.
BAD_INPUT = 1


class DevelopError(Exception):
    """A photo the core could not convert; the text is plain words for the user. `lasting` when trying
    the same request again cannot help (a damaged or unreadable file)."""

    def __init__(self, text: str, lasting: bool = False):
        super().__init__(text)
        self.lasting = lasting


_children = set()
_children_lock = threading.Lock()
# A conversion asked to stop removes its temporary file and exits at once; one that does not is killed.
STOP_GRACE = 2.0


def _stop(proc: subprocess.Popen, wait: bool) -> None:
    """SIGTERM, then SIGKILL after the grace period: waits for that when asked, else leaves it to a timer."""
    try:
        proc.terminate()
    except OSError:
        return
    if not wait:
        t = threading.Timer(STOP_GRACE, _kill_if_running, (proc,))
        t.daemon = True
        t.start()
        return
    try:
        proc.wait(STOP_GRACE)
    except subprocess.TimeoutExpired:
        _kill_if_running(proc)


def _kill_if_running(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        try:
            proc.kill()
        except OSError:
            pass


def kill_all() -> None:
    """Asks every running conversion to stop (safe in a signal handler: it does not wait)."""
    with _children_lock:
        procs = list(_children)
    for p in procs:
        _stop(p, wait=False)


def _plain(stderr: bytes) -> str:
    lines = [ln.strip() for ln in stderr.decode("utf-8", "replace").splitlines() if ln.strip()]
    text = lines[-1] if lines else ""
    if not text or len(text) > 300 or "Traceback" in text:
        return "The photo could not be converted."
    return text


def _core_env() -> dict:
    """The core's OpenMP threads must wait passively (spinning costs a busy machine CPU for nothing); the runtime
    reads that only at start, so the program starts itself again unless it is set: set, it saves every render a
    start. Read at each start: the environment may change after this module is loaded."""
    return {**os.environ, "OMP_WAIT_POLICY": os.environ.get("OMP_WAIT_POLICY", "PASSIVE")}


def _run(args, stdin: bytes | None, timeout: float, should_stop=None) -> dict:
    try:
        proc = subprocess.Popen(args, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, close_fds=True, env=_core_env())
    except OSError:
        raise DevelopError("The converter's developing program is missing.")
    with _children_lock:
        _children.add(proc)
    result = {}
    done = threading.Event()

    def talk():
        try:
            result["out"], result["err"] = proc.communicate(stdin)
        except (OSError, ValueError):
            result["out"], result["err"] = b"", b""
        done.set()

    t = threading.Thread(target=talk, daemon=True)
    t.start()
    waited = 0.0
    try:
        while not done.wait(0.1):
            waited += 0.1
            if (should_stop is not None and should_stop()) or waited > timeout:
                _stop(proc, wait=True)
                done.wait(5)
                if waited > timeout:
                    raise DevelopError("Converting the photo took too long.")
                raise DevelopError("Stopped.")
    finally:
        with _children_lock:
            _children.discard(proc)
    if proc.returncode != 0:
        raise DevelopError(_plain(result.get("err", b"")), lasting=proc.returncode == BAD_INPUT)
    try:
        reply = json.loads(result.get("out", b"").decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise DevelopError("The photo could not be converted.")
    if not isinstance(reply, dict):
        raise DevelopError("The photo could not be converted.")
    return reply


def render(request: dict, should_stop=None, timeout: float = 600) -> dict:
    data = json.dumps(request).encode("utf-8")
    return _run([config.develop_program(), "render", "--request", "-"], data, timeout, should_stop)


def analyse(path: str, calibration: str, film: str = "", max_side: int = 0, should_stop=None,
            timeout: float = 300) -> dict:
    args = [config.develop_program(), "analyse", "--input", path, "--calibration", calibration]
    if film:
        args += ["--film", film]
    if max_side:
        args += ["--max-side", str(max_side)]
    return _run(args, None, timeout, should_stop)
