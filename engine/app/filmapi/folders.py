"""Folder settings (photos folder, Save-to, open when done) and the one-level raw listing."""
import json
import os
import re
from pathlib import Path

from . import config, db

RAW_EXTENSIONS = (
    ".3fr", ".ari", ".arw", ".bay", ".cap", ".cr2", ".cr3", ".crw", ".dcr", ".dcs", ".dng", ".drf", ".eip",
    ".erf", ".fff", ".iiq", ".k25", ".kdc", ".mdc", ".mef", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef",
    ".ptx", ".pxn", ".r3d", ".raf", ".raw", ".rw2", ".rwl", ".sr2", ".srf", ".srw", ".x3f",
)


def is_raw_name(name: str) -> bool:
    return os.path.splitext(name)[1].lower() in RAW_EXTENSIONS


def pictures_dir() -> str:
    home = os.path.expanduser("~")
    conf = Path(os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")) / "user-dirs.dirs"
    try:
        for line in conf.read_text(encoding="utf-8").splitlines():
            m = re.match(r'\s*XDG_PICTURES_DIR\s*=\s*"(.*)"\s*$', line)
            if m:
                p = m.group(1).replace("$HOME", home)
                if os.path.isabs(p) and os.path.normpath(p) != home:
                    return os.path.normpath(p)
    except OSError:
        pass
    return os.path.join(home, "Pictures")


def defaults() -> dict:
    pics = pictures_dir()
    return {"photos_dir": pics, "save_to": os.path.join(pics, "Tondra Converter"), "open_when_done": True}


def get_settings() -> dict:
    out = defaults()
    stored = db.get_setting("local", {})
    if isinstance(stored, dict):
        for k in out:
            if k in stored and type(stored[k]) is type(out[k]) and stored[k] != "":
                out[k] = stored[k]
    return out


MAX_PATH_BYTES = 4096


def _too_long(path: str) -> bool:
    return len(path.encode("utf-8", "surrogatepass")) > MAX_PATH_BYTES


class Refused(Exception):
    def __init__(self, status: int, detail: str):
        super().__init__(detail)
        self.status, self.detail = status, detail


def check_folder_path(key: str, value) -> str:
    name = "Save-to folder" if key == "save_to" else "photos folder"
    if not isinstance(value, str):
        raise Refused(400, f"The {name} must be a path.")
    if "\x00" in value:
        raise Refused(400, f"The {name} is not a valid path.")
    if value == "":
        return ""
    if _too_long(value):
        raise Refused(400, f"The {name}'s path is too long.")
    if not os.path.isabs(value) and not config.mode("relative-save-to"):
        raise Refused(400, f"The {name} must be a full path starting with “/”, not “{value}”.")
    return os.path.normpath(value) if os.path.isabs(value) else value


def put_settings(body: dict) -> dict:
    known = {"photos_dir", "save_to", "open_when_done"}
    unknown = sorted(set(body) - known)
    if unknown:
        raise Refused(400, f"Unknown setting “{unknown[0]}”.")
    update = {}
    for key in ("photos_dir", "save_to"):
        if key in body:
            update[key] = check_folder_path(key, body[key])  # "" resets to the default
    if "open_when_done" in body:
        if not isinstance(body["open_when_done"], bool):
            raise Refused(400, "“open_when_done” must be true or false.")
        update["open_when_done"] = body["open_when_done"]
    with db.tx() as c:
        row = c.execute("SELECT value FROM settings WHERE key='local'").fetchone()
        try:
            stored = json.loads(row["value"]) if row else {}
        except ValueError:
            stored = {}
        if not isinstance(stored, dict):
            stored = {}
        for k, v in update.items():
            if v == "":
                stored.pop(k, None)
            else:
                stored[k] = v
        db.set_setting("local", stored, c)
    return get_settings()


def listing(path: str) -> dict:
    if not isinstance(path, str) or not path or "\x00" in path or not os.path.isabs(path):
        raise Refused(400, "The folder must be given as a full path.")
    if _too_long(path):
        raise Refused(400, "The folder's path is too long.")
    path = os.path.normpath(path)
    if not os.path.isdir(path):
        raise Refused(404, "Folder not found")
    files = []
    try:
        with os.scandir(path) as it:
            for e in it:
                if e.name.startswith(".") or not is_raw_name(e.name):
                    continue
                try:
                    if not e.is_file():
                        continue
                    size = e.stat().st_size
                except OSError:
                    continue
                files.append({"path": os.path.join(path, e.name), "name": e.name, "size": size})
    except PermissionError:
        raise Refused(403, "The folder cannot be read.")
    except OSError:
        raise Refused(404, "Folder not found")
    files.sort(key=lambda f: f["name"].casefold())
    return {"name": os.path.basename(path) or path, "path": path, "files": files}


def check_raw_file(path: str, name_for_messages: str = "") -> int:
    """Validates a photo given by path and returns its size; reads a few bytes, never writes."""
    if not isinstance(path, str) or not path or "\x00" in path or not os.path.isabs(path):
        raise Refused(400, "The photo must be given as a full path.")
    if _too_long(path):
        raise Refused(400, "The photo's path is too long.")
    shown = name_for_messages or os.path.basename(path)
    if not is_raw_name(path):
        raise Refused(415, f"“{shown}” is not a raw photo this converter reads.")
    try:
        st = os.stat(path)
    except FileNotFoundError:
        raise Refused(404, f"“{shown}” was not found.")
    except OSError:
        raise Refused(403, f"“{shown}” cannot be read.")
    if not os.path.isfile(path):
        raise Refused(415, f"“{shown}” is not a file.")
    if st.st_size < 64:
        raise Refused(415, f"“{shown}” is too small to be a raw photo.")
    try:
        with open(path, "rb") as f:
            head = f.read(16)
    except OSError:
        raise Refused(403, f"“{shown}” cannot be read.")
    if head.startswith(b"\xff\xd8\xff") or head.startswith(b"\x89PNG") or head.lstrip()[:1] in (b"{", b"<"):
        raise Refused(415, f"“{shown}” is not a raw photo this converter reads.")
    return st.st_size
