"""Paths, limits and test switches, read once from the environment the host gives us."""
import os
import stat
from pathlib import Path

# engine/app/filmapi/config.py -> engine/
ENGINE_DIR = Path(__file__).resolve().parent.parent.parent


def _data_dir() -> Path:
    d = os.environ.get("FILM_DATA_DIR")
    if d:
        return Path(d)
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return Path(base) / "Tondra Converter"


def _int(name: str, default: int) -> int:
    try:
        v = int(os.environ.get(name, ""))
        return v if v > 0 else default
    except ValueError:
        return default


def _float(name: str, default: float) -> float:
    try:
        v = float(os.environ.get(name, ""))
        return v if v > 0 else default
    except ValueError:
        return default


DATA_DIR = _data_dir()
DB_PATH = DATA_DIR / "engine.sqlite3"
WORK_DIR = DATA_DIR / "work"          # converted pictures waiting to be saved, one folder per batch
PREVIEW_DIR = DATA_DIR / "previews"   # rendered preview pictures

MAX_FILES = _int("FILM_MAX_FILES", 500)
MAX_JOB_MB = _int("FILM_MAX_JOB_MB", 102400)
POLL = _float("FILM_WORKER_POLL", 0.25)
BUILD = os.environ.get("FILM_BUILD", "").strip()[:40]

# Test switches for the application's own tests. The host strips FILM_* and PYTHON*, so they live
# under another prefix; unset means normal behaviour.
MODES = frozenset(m.strip() for m in os.environ.get("TONDRA_STANDIN_MODE", "").split(",") if m.strip())

# Seconds a batch waits for an answer to the film-edge question before it is deleted.
QUESTION_SECONDS = _int("TONDRA_STANDIN_QUESTION_SECONDS", 600)


def _index(name: str) -> int | None:
    try:
        v = int(os.environ.get(name, ""))
        return v if v >= 0 else None
    except ValueError:
        return None


# A batch that names a film stops with the film-edge question when it reaches this photo (0-based),
# whatever the edge reads; unset: asked as usual, on the first photo and only on a contradiction.
QUESTION_PHOTO = _index("TONDRA_STANDIN_QUESTION_PHOTO")

PREVIEW_SIDE = 1600
PREVIEW_QUALITY = 90


def sample_file(sample_id: str) -> Path:
    """Where the core keeps what it decoded and measured of one preview sample, for its next renders."""
    return PREVIEW_DIR / f"{sample_id}.sample"

# The engine keeps its files to the user (umask 077, set by childwrap.py); pictures saved into Save-to
# follow the user's own umask, as any other file they make.
SAVE_UMASK = int(os.environ.get("TONDRA_SAVE_UMASK", "022"), 8) & 0o777


def make_private() -> None:
    """Creates the data folder for the user alone and narrows what an older version left readable:
    folders 0700, files 0600 (links are left alone, never followed)."""
    DATA_DIR.mkdir(mode=0o700, parents=True, exist_ok=True)
    for top, dirs, files in os.walk(DATA_DIR):
        for name, mode in [(d, 0o700) for d in dirs] + [(f, 0o600) for f in files] + [("", 0o700)]:
            path = os.path.join(top, name) if name else top
            try:
                st = os.lstat(path)
                if not stat.S_ISLNK(st.st_mode) and st.st_mode & 0o077:
                    os.chmod(path, stat.S_IMODE(st.st_mode) & mode)
            except OSError:
                pass


def develop_program() -> str:
    return os.environ.get("TONDRA_DEVELOP") or str(ENGINE_DIR / "tondra-develop")


def calibration_path() -> Path:
    p = os.environ.get("KORDAN_CALIBRATION")
    if p and os.path.isfile(p):
        return Path(p)
    kd = os.environ.get("FILM_KORDAN_DIR")
    if kd and os.path.isfile(os.path.join(kd, "calibration.json")):
        return Path(kd) / "calibration.json"
    return ENGINE_DIR / "kordan" / "calibration.json"


def mode(name: str) -> bool:
    return name in MODES
