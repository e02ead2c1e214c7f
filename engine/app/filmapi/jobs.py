"""Batch jobs as both processes see them: replies, saving into Save-to, deletion and tombstones."""
import errno
import json
import os
import re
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
        out["files"] = [{"index": f["idx"], "name": f["name"], "state": f["state"], "error": f["error"]}
                        for f in db.all_rows(
                            "SELECT idx, name, state, error FROM job_files WHERE job_id=? ORDER BY idx",
                            (row["id"],))]
    saved = load_json(row["saved"], {})
    if saved:
        out["saved"] = saved
    if row["state"] == "question":
        q = load_json(row["question"], {})
        left = int(max(0, (row["deadline"] or 0) - db.now()))
        out["question"] = {"edge_label": q.get("edge_label", ""), "user_label": q.get("user_label", ""),
                           "seconds_left": left}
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
    """Removes a job's pictures and rows; a tombstone keeps answering its poll for a while."""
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


def _plain_os_error(e: OSError, save_to: str) -> str:
    if config.mode("errno-save"):
        return f"[Errno {e.errno}] {e.strerror}: {save_to}"
    where = f"“{save_to}”"
    if e.errno in (errno.EACCES, errno.EPERM):
        return f"The pictures could not be saved: you may not write into {where}. Choose another Save-to folder."
    if e.errno == errno.ENOSPC:
        return f"The pictures could not be saved: the disk of {where} is full."
    if e.errno == errno.EROFS:
        return f"The pictures could not be saved: {where} is on a disk that cannot be written."
    if e.errno in (errno.ENOTDIR, errno.EEXIST):
        return f"The pictures could not be saved: part of {where} is a file, not a folder."
    if e.errno == errno.ENOENT:
        return f"The pictures could not be saved: {where} cannot be created."
    return f"The pictures could not be saved into {where}. Check that the folder exists and can be written."


def _new_folder(save_to: Path, label: str) -> Path:
    save_to.mkdir(parents=True, exist_ok=True)
    root = save_to.resolve()
    base = folder_name(label)
    for n in range(1, 10000):
        name = base if n == 1 else f"{base} ({n})"
        target = root / name
        try:
            target.mkdir()  # never reuses an existing entry, a link included
        except FileExistsError:
            continue
        if target.resolve().parent != root:
            raise OSError(errno.EINVAL, "folder outside Save-to")
        return target
    raise OSError(errno.EEXIST, "no free folder name")


def _unique_name(used: set, stem: str, ext: str) -> str:
    stem = folder_name(stem) if stem else "photo"
    name, n = stem + ext, 2
    while name.casefold() in used:
        name, n = f"{stem}-{n}{ext}", n + 1
    used.add(name.casefold())
    return name


def save(job_id: str) -> dict:
    """Moves a job's converted pictures into a new folder inside the current Save-to folder."""
    row = get(job_id)
    req = job_request(row)
    fmt = out_format(req)
    files = db.all_rows("SELECT idx, name, output FROM job_files WHERE job_id=? AND state='ok' ORDER BY idx",
                        (job_id,))
    files = [f for f in files if f["output"] and os.path.isfile(f["output"])]
    save_to = folders.get_settings()["save_to"]
    result = {"path": "", "count": 0, "format": fmt, "error": ""}
    if not files:
        return result
    try:
        if not os.path.isabs(save_to):
            raise OSError(errno.ENOENT, "not absolute")
        target = _new_folder(Path(save_to), row["label"])
        used = set()
        for f in files:
            dest = target / _unique_name(used, Path(f["name"]).stem, out_ext(fmt))
            try:
                os.rename(f["output"], dest)
            except OSError as e:
                if e.errno != errno.EXDEV:
                    raise
                shutil.copy2(f["output"], dest)
                os.unlink(f["output"])
        result.update(path=str(target), count=len(files))
        shutil.rmtree(work_dir(job_id), ignore_errors=True)
    except OSError as e:
        result["error"] = _plain_os_error(e, save_to)
    return result
