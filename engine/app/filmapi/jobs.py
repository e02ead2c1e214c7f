"""Batch jobs as both processes see them: replies, saving into Save-to, deletion and tombstones."""
import errno
import json
import os
import re
import secrets
import shutil
import unicodedata
from pathlib import Path

from . import config, db, folders

RUNNING = ("queued", "processing", "question")
TOMBSTONE_SECONDS = 3600


def load_json(text, default):
    try:
        v = json.loads(text) if text else default
    except ValueError:
        return default
    return v if isinstance(v, type(default)) else default


def job_request(row) -> dict:
    return load_json(row["request"], {})


def out_format(req: dict) -> str:
    return "tiff" if (req.get("extras") or {}).get("save_as") == "tiff" else "jpg"


def out_ext(fmt: str) -> str:
    if fmt == "tiff":
        return ".tiff" if config.mode("tiff-long-ext") else ".tif"
    return ".jpg"


def work_dir(job_id: str) -> Path:
    # job ids are our own hex ids, looked up in the store before they get here
    return config.WORK_DIR / job_id


def progress(job_id: str) -> dict:
    counts = {r["state"]: r["n"] for r in db.all_rows(
        "SELECT state, COUNT(*) AS n FROM job_files WHERE job_id=? GROUP BY state", (job_id,))}
    total = sum(counts.values())
    ok, failed, skipped = counts.get("ok", 0), counts.get("failed", 0), counts.get("skipped", 0)
    return {"total": total, "processed": ok + failed + skipped, "ok": ok, "failed": failed}


def row_state(f) -> str:
    """A photo's state as its row shows it: one measured before the batch converts waits as "measured"."""
    return "measured" if f["state"] == "waiting" and f["measure"] else f["state"]


def reply(row, with_files: bool = True) -> dict:
    """The job as the application reads it while following a batch."""
    if row["deleted"] is not None:
        return {"id": row["id"], "label": row["label"], "state": "done", "deleted": True, "cancelled": True,
                "progress": progress(row["id"]), "files": []}
    req = job_request(row)
    out = {
        "id": row["id"], "label": row["label"], "state": row["state"], "created": row["created"],
        "format": out_format(req), "progress": progress(row["id"]),
        "cancelled": row["cancel"] == "rest" and row["state"] in ("done", "failed"),
        "cancelling": row["cancel"] == "rest" and row["state"] not in ("done", "failed"),
        "deleted": False, "discarding": False,
    }
    if with_files:
        out["files"] = [{"index": f["idx"], "name": f["name"], "state": row_state(f), "error": f["error"]}
                        for f in db.all_rows(
                            "SELECT idx, name, state, error, measure FROM job_files WHERE job_id=? ORDER BY idx",
                            (row["id"],))]
    saved = load_json(row["saved"], {})
    if saved:
        out["saved"] = saved
    if row["state"] == "question":
        q = load_json(row["question"], {})
        left = int(max(0, (row["deadline"] or 0) - db.now()))
        out["question"] = {"edge_label": q.get("edge_label", ""), "user_label": q.get("user_label", ""),
                           "seconds_left": left, "name": q.get("name", ""), "edge_lines": q.get("edge_lines", []),
                           "user_source": q.get("user_source", ""), "edge_value": q.get("edge_value", "")}
    if row["state"] == "failed":
        out["error"] = row["error"] or "The batch could not be converted."
    return out


def list_entry(row) -> dict:
    p = progress(row["id"])
    out = {"id": row["id"], "label": row["label"], "state": row["state"], "created": row["created"],
           "files": p["total"], "progress": {"ok": p["ok"], "total": p["total"], "failed": p["failed"]}}
    saved = load_json(row["saved"], {})
    if saved:
        out["saved"] = saved
    return out


def get(job_id: str):
    return db.one("SELECT * FROM jobs WHERE id=?", (job_id,))


def running_job(exclude: str = ""):
    return db.one("SELECT * FROM jobs WHERE deleted IS NULL AND state IN ('queued','processing','question') "
                  "AND id<>? ORDER BY created LIMIT 1", (exclude,))


def discard(job_id: str, tombstone: bool) -> None:
    """Removes a job's pictures and rows; a tombstone keeps answering its poll for a while. A batch that
    has not finished also takes back what its save has put into Save-to so far."""
    row = get(job_id)
    if row is not None and row["deleted"] is None and row["state"] in RUNNING:
        with db.tx() as c:
            c.execute("UPDATE jobs SET deleted=? WHERE id=?", (db.now(), job_id))  # stops the save first
        unsave(job_id)
    with db.tx() as c:
        if tombstone:
            c.execute("UPDATE jobs SET deleted=? WHERE id=?", (db.now(), job_id))
        else:
            c.execute("DELETE FROM jobs WHERE id=?", (job_id,))
            c.execute("DELETE FROM job_files WHERE job_id=?", (job_id,))
    shutil.rmtree(work_dir(job_id), ignore_errors=True)


def purge_tombstones() -> None:
    cutoff = db.now() - TOMBSTONE_SECONDS
    with db.tx() as c:
        ids = [r["id"] for r in c.execute("SELECT id FROM jobs WHERE deleted IS NOT NULL AND deleted<?",
                                          (cutoff,))]
        for i in ids:
            c.execute("DELETE FROM job_files WHERE job_id=?", (i,))
            c.execute("DELETE FROM jobs WHERE id=?", (i,))
    for i in ids:
        shutil.rmtree(work_dir(i), ignore_errors=True)


_UNSAFE = re.compile(r"[\x00-\x1f\x7f/\\:*?\"<>|]+")


def folder_name(label: str) -> str:
    """A batch label as one safe folder name."""
    name = unicodedata.normalize("NFC", label or "")
    name = _UNSAFE.sub(" ", name)
    name = re.sub(r"\s+", " ", name).strip(" .")
    name = name[:80].strip(" .")
    return name or "Converted photos"


def _plain_os_error(e: OSError, save_to: str) -> tuple:
    """(reason, words): why a save failed as the application tells causes apart, and the cause as one
    clause that the application puts into its own sentence."""
    if config.mode("errno-save"):
        return "other", f"[Errno {e.errno}] {e.strerror}: {save_to}"
    where = f"“{save_to}”"
    if e.errno in (errno.EACCES, errno.EPERM):
        return "permission", f"you may not write into {where}"
    if e.errno in (errno.ENOSPC, errno.EDQUOT):
        return "full", f"the disk is full ({where} has no room left)"
    if e.errno == errno.EROFS:
        return "permission", f"{where} is on a disk that cannot be written"
    if e.errno in (errno.ENOTDIR, errno.EEXIST):
        return "permission", f"part of {where} is a file, not a folder"
    if e.errno in (errno.ENOENT, errno.ENODEV, errno.ENXIO, errno.EIO):
        return "missing", f"{where} cannot be reached"
    return "other", f"{where} could not be written"


class PictureGone(Exception):
    """A converted picture that is no longer where the batch kept it: its own loss, never the folder's."""


def _user_folder(path: Path) -> None:
    """mkdir with the user's own umask (the engine's own is 077), missing parents included."""
    if path.is_dir():
        return
    if path.parent != path:
        _user_folder(path.parent)
    try:
        path.mkdir()
    except FileExistsError:
        if path.is_dir():
            return
        raise
    os.chmod(path, 0o777 & ~config.SAVE_UMASK)


def _new_folder(save_to: Path, label: str) -> Path:
    _user_folder(save_to)
    root = save_to.resolve()
    base = folder_name(label)
    for n in range(1, 10000):
        name = base if n == 1 else f"{base} ({n})"
        target = root / name
        try:
            target.mkdir()  # never reuses an existing entry, a link included
        except FileExistsError:
            continue
        os.chmod(target, 0o777 & ~config.SAVE_UMASK)
        if target.resolve().parent != root:
            raise OSError(errno.EINVAL, "folder outside Save-to")
        return target
    raise OSError(errno.EEXIST, "no free folder name")


def _unique_names(files, ext: str) -> dict:
    """idx -> file name; the same list always gives the same names, so a save that resumes finds them."""
    used, out = set(), {}
    for f in files:
        stem = folder_name(Path(f["name"]).stem) if Path(f["name"]).stem else "photo"
        name, n = stem + ext, 2
        while name.casefold() in used:
            name, n = f"{stem}-{n}{ext}", n + 1
        used.add(name.casefold())
        out[f["idx"]] = name
    return out


PARTIAL = ".partial-"  # hidden copies on their way into Save-to: ".<name>.partial-<random>"


def _is_partial(name: str) -> bool:
    return name.startswith(".") and PARTIAL in name


def _fsync_dir(path: Path) -> None:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def _copy_in(src: str, dest: Path, mode: int) -> None:
    """Copies src to dest under a hidden name, flushed to the disk, then renamed into place: whole or not at all."""
    try:
        fin = open(src, "rb")
    except FileNotFoundError:
        raise PictureGone(src) from None
    tmp = dest.parent / f".{dest.name}{PARTIAL}{secrets.token_hex(4)}"
    try:
        with fin, open(tmp, "xb") as fout:
            os.fchmod(fout.fileno(), mode)
            shutil.copyfileobj(fin, fout, 1 << 20)
            fout.flush()
            os.fsync(fout.fileno())
        os.rename(tmp, dest)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    _fsync_dir(dest.parent)


def _land(src: str, dest: Path) -> None:
    """Puts one converted picture at dest whole or not at all: renamed when on the same disk, otherwise
    copied in."""
    mode = 0o666 & ~config.SAVE_UMASK  # a picture of the user's, like any other file they make
    try:
        os.chmod(src, mode)
        os.rename(src, dest)
        return
    except FileNotFoundError:
        if not os.path.lexists(src):
            raise PictureGone(src) from None
        raise
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
    _copy_in(src, dest, mode)


def _target(row, save_to: str) -> Path:
    """The batch's folder in Save-to: the one an earlier save began, while it is still there in the
    current Save-to folder (a save cut short carries on in it), otherwise a new one."""
    begun = row["save_dir"]
    if begun:
        p = Path(begun)
        try:
            if not p.is_symlink() and p.is_dir() and p.parent.resolve() == Path(save_to).resolve():
                return p
        except OSError:
            pass
    target = _new_folder(Path(save_to), row["label"])
    with db.tx() as c:
        c.execute("UPDATE jobs SET save_dir=? WHERE id=?", (str(target), row["id"]))
    return target


def _record(job_id: str, idx: int, dest: Path) -> None:
    with db.tx() as c:
        c.execute("UPDATE job_files SET saved=? WHERE job_id=? AND idx=?", (str(dest), job_id, idx))


def _put(job_id: str, f, dest: Path) -> None:
    """Lands one picture at dest: its work copy is moved there, or, when an earlier save already moved it
    into another folder, that one is copied."""
    if f["saved"] == str(dest) and dest.is_file():
        return
    output = f["output"] if f["output"] and os.path.isfile(f["output"]) else ""
    earlier = f["saved"] if f["saved"] and f["saved"] != str(dest) and os.path.isfile(f["saved"]) else ""
    # Only whole pictures ever get this name, so one found there landed before a kill.
    if not os.path.lexists(dest):
        if output:
            # recorded before the move: a kill right after it still finds the picture when the save resumes
            _record(job_id, f["idx"], dest)
            _land(output, dest)
        elif earlier:
            _copy_in(earlier, dest, 0o666 & ~config.SAVE_UMASK)  # the earlier folder keeps its own
        else:
            raise PictureGone(dest)
    _record(job_id, f["idx"], dest)
    if output and os.path.exists(output):
        os.unlink(output)


def _wanted(job_id: str) -> bool:
    row = get(job_id)
    return row is not None and row["deleted"] is None


def unsave(job_id: str) -> None:
    """Takes back what the save of a batch deleted before it finished put into Save-to: its pictures and
    the folder it made (which stays when something else is in it)."""
    row = get(job_id)
    if row is None or not row["save_dir"]:
        return
    folder = Path(row["save_dir"])
    if folder.is_symlink() or not folder.is_dir():
        return
    for r in db.all_rows("SELECT saved FROM job_files WHERE job_id=? AND saved<>''", (job_id,)):
        if Path(r["saved"]).parent == folder:
            try:
                os.unlink(r["saved"])
            except OSError:
                pass
    try:
        for name in os.listdir(folder):
            if _is_partial(name):
                os.unlink(folder / name)
        os.rmdir(folder)
    except OSError:
        pass


def save(job_id: str) -> dict:
    """Lands a job's converted pictures in its folder inside the current Save-to folder.

    Each picture is recorded before it moves, so a save cut short by a kill carries on into the same folder
    without a duplicate or a loss; pictures an earlier save put into another folder are copied from there.
    The reply counts the pictures that are really there. A deletion of the batch stops the save, and an
    unfinished batch takes back what it saved."""
    row = get(job_id)
    req = job_request(row)
    fmt = out_format(req)
    files = db.all_rows("SELECT idx, name, output, saved FROM job_files WHERE job_id=? AND state='ok' "
                        "ORDER BY idx", (job_id,))
    names = _unique_names(files, out_ext(fmt))
    files = [f for f in files if (f["saved"] and os.path.isfile(f["saved"]))
             or (f["output"] and os.path.isfile(f["output"]))]
    save_to = folders.get_settings()["save_to"]
    result = {"path": "", "count": 0, "format": fmt, "error": ""}
    if not files:
        return result
    stopped = False
    try:
        if not os.path.isabs(save_to):
            raise OSError(errno.ENOENT, "not absolute")
        target = _target(row, save_to)
        for name in os.listdir(target):
            if _is_partial(name):  # a copy cut short
                try:
                    os.unlink(target / name)
                except OSError:
                    pass
        result["path"] = str(target)
        for f in files:
            if not _wanted(job_id):
                stopped = True
                break
            try:
                _put(job_id, f, target / names[f["idx"]])
            except PictureGone:
                continue  # lost with its batch's work folder; the count says so
    except OSError as e:
        result["reason"], result["error"] = _plain_os_error(e, save_to)
    if stopped or not _wanted(job_id):
        if row["state"] != "done":
            unsave(job_id)
        return result
    if result["path"]:
        there = db.all_rows("SELECT saved FROM job_files WHERE job_id=? AND state='ok' AND saved<>''", (job_id,))
        result["count"] = sum(1 for r in there if Path(r["saved"]).parent == Path(result["path"])
                              and os.path.isfile(r["saved"]))
    if not result["error"]:
        shutil.rmtree(work_dir(job_id), ignore_errors=True)
    return result
