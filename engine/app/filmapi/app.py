"""The API server the application talks to over its Unix socket."""
import base64
import hmac
import io
import json
import logging
import os
import platform
import re
import secrets
import shutil
import sqlite3
import sys
import threading
import time
import zipfile
from collections import OrderedDict

from fastapi import FastAPI, Request
from fastapi.exceptions import RequestValidationError
from fastapi.responses import JSONResponse, Response
from starlette.exceptions import HTTPException as StarletteHTTPException

from . import VERSION, catalogue, config, db, edge, films, folders, jobs, limits, stocks
from .folders import Refused
from .worker import FULL_BATCH, FULL_PHOTO
from . import wake

log = logging.getLogger("filmapi")


class _NoQuery(logging.Filter):
    """Access lines keep the path but not the query, which names the user's photos and folders."""

    def filter(self, record):
        args = record.args
        if isinstance(args, tuple) and len(args) >= 3 and isinstance(args[2], str) and "?" in args[2]:
            record.args = args[:2] + (args[2].split("?", 1)[0] + "?…",) + args[3:]
        return True


logging.getLogger("uvicorn.access").addFilter(_NoQuery())
app = FastAPI(title="Tondra conversion engine", docs_url=None, redoc_url=None, openapi_url=None)


class BodyLimit:
    """Refuses a body larger than its path allows before it is read (413), and stops reading one that
    grows past it without announcing its length."""

    def __init__(self, app):
        self.inner = app

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.inner(scope, receive, send)
        limit = limits.body_limit(scope.get("path", ""))
        length = dict(scope.get("headers") or []).get(b"content-length")
        if length is not None and (not length.isdigit() or int(length) > limit):
            status = 413 if length.isdigit() else 400
            detail = limits.too_large().detail if status == 413 else "The request's length is not understood."
            return await JSONResponse({"detail": detail}, status_code=status)(scope, receive, send)
        received = 0

        async def counted():
            nonlocal received
            message = await receive()
            if message.get("type") == "http.request":
                received += len(message.get("body", b""))
                if received > limit:
                    raise limits.too_large()
            return message

        return await self.inner(scope, counted, send)


app.add_middleware(BodyLimit)
STARTED = time.monotonic()
GUIDE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guide")
ID_RE = re.compile(r"[0-9a-f]{16}")

# ---------------------------------------------------------------------------------------------------------
# Sessions: random tokens in memory only; a restart forgets them and the client signs in again.

_tokens: "OrderedDict[str, None]" = OrderedDict()
_tokens_lock = threading.Lock()
MAX_TOKENS = 256
OPEN_PATHS = {"/health", "/api/version", "/api/local-session"}


def _valid_token(given: str) -> bool:
    with _tokens_lock:
        known = list(_tokens)
    ok = False
    for t in known:  # compare against every token so the time taken says nothing
        ok |= hmac.compare_digest(t.encode(), given.encode())
    return ok


@app.middleware("http")
async def require_session(request: Request, call_next):
    if request.url.path not in OPEN_PATHS:
        auth = request.headers.get("authorization", "")
        scheme, _, token = auth.partition(" ")
        if scheme.lower() != "bearer" or not token.strip() or not _valid_token(token.strip()):
            return JSONResponse({"detail": "Not signed in to the converter. Sign in again."}, status_code=401)
    return await call_next(request)


# ---------------------------------------------------------------------------------------------------------
# Refusals always carry a plain "detail" text.

@app.exception_handler(Refused)
async def refused(_request: Request, exc: Refused):
    return JSONResponse({"detail": exc.detail}, status_code=exc.status)


@app.exception_handler(RequestValidationError)
async def invalid(_request: Request, exc: RequestValidationError):
    return JSONResponse({"detail": "The request was not understood."}, status_code=400)


@app.exception_handler(StarletteHTTPException)
async def http_error(_request: Request, exc: StarletteHTTPException):
    detail = exc.detail if isinstance(exc.detail, str) else "The request was refused."
    if exc.status_code == 404:
        detail = "Not found."
    elif exc.status_code == 405:
        detail = "That request is not supported here."
    return JSONResponse({"detail": detail}, status_code=exc.status_code)


@app.exception_handler(stocks.CalibrationError)
async def no_calibration(_request: Request, exc: stocks.CalibrationError):
    return JSONResponse({"detail": str(exc)}, status_code=503)


@app.exception_handler(sqlite3.Error)
@app.exception_handler(OSError)
async def store_or_disk_failed(request: Request, exc: Exception):
    if db.is_full(exc):
        return _no_room(request.url.path)
    return await crashed(request, exc)


@app.exception_handler(Exception)
async def crashed(_request: Request, exc: Exception):
    log.error("request failed: %s", type(exc).__name__)
    return JSONResponse({"detail": "The converter ran into a problem with this request."}, status_code=500)


# What the application shows after "Preview failed: " when the data folder's disk is full.
FULL_PREVIEW = "The converter's data folder is full. Free some space on its disk, then try the preview again."
FULL_OTHER = "The converter's data folder is full. Free some space on its disk, then try again."


def _no_room(path: str) -> JSONResponse:
    # 507: another try may do once there is room. A batch's requests end with the words a batch ends with.
    if path.startswith("/api/previews"):
        detail = FULL_PREVIEW
    elif path.startswith(("/api/jobs", "/api/local/jobs")):
        detail = FULL_BATCH
    else:
        detail = FULL_OTHER
    return JSONResponse({"detail": detail}, status_code=507)


async def body_object(request: Request, allow_empty: bool = False) -> dict:
    raw = await request.body()
    if not raw.strip():
        if allow_empty:
            return {}
        raise Refused(400, "The request needs a JSON object as its body.")
    data = limits.parse_json(raw)
    if not isinstance(data, dict):
        raise Refused(400, "The request body must be a JSON object.")
    return data


whole = limits.whole


def extras_of(body: dict) -> dict:
    return limits.check_extras(body.get("extras", {}), catalogue.extras())


# ---------------------------------------------------------------------------------------------------------
# Readiness, version, sign-in

@app.get("/health")
def health():
    if config.mode("slow-health") and time.monotonic() - STARTED < 45:
        return JSONResponse({"detail": "Starting."}, status_code=503)
    return {"status": "ok"}


@app.get("/api/version")
def version():
    return {"build": config.BUILD or "stand-in", "version": VERSION}


@app.post("/api/local-session")
def local_session():
    token = secrets.token_hex(32)
    with _tokens_lock:
        _tokens[token] = None
        while len(_tokens) > MAX_TOKENS:
            _tokens.popitem(last=False)
    return {"token": token}


# ---------------------------------------------------------------------------------------------------------
# Settings list, folder settings, folder listing, film helpers

@app.get("/api/engines")
def engines():
    return catalogue.engines()


@app.get("/api/local/settings")
def local_settings():
    return folders.get_settings()


@app.put("/api/local/settings")
async def put_local_settings(request: Request):
    return folders.put_settings(await body_object(request))


@app.get("/api/local/folder")
def local_folder(request: Request):
    path = request.query_params.get("path")
    if path is None:
        raise Refused(400, "Which folder? The path is missing.")
    return folders.listing(path)


@app.get("/api/calibration/defaults")
def calibration_defaults():
    stocks.calibration()
    return {"by_value": {s["value"]: stocks.stock_defaults(s) for s in stocks.stocks()}}


@app.post("/api/films/from-note")
async def film_from_note(request: Request):
    body = await body_object(request)
    text = body.get("text")
    if not isinstance(text, str):
        raise Refused(400, "The notes must be a text.")
    s = stocks.film_from_note(text[:2000])
    return {"film": {"label": s["label"], "value": s["value"]} if s else None}


# ---------------------------------------------------------------------------------------------------------
# Previews: a sample is a photo by path; each render is a job the worker picks up.

def _sample(sample_id: str):
    row = db.one("SELECT * FROM samples WHERE id=?", (sample_id,))
    if row is None:
        raise Refused(404, "This photo is no longer open in the converter.")
    return row


def _render_row(sample_id: str, key: str):
    row = db.one("SELECT * FROM renders WHERE key=? AND sample_id=?", (key, sample_id))
    if row is None or row["state"] == "cancelled":
        raise Refused(404, "This preview is no longer being made.")
    return row


@app.post("/api/previews")
def new_preview(request: Request):
    path = request.query_params.get("path", "")
    name = request.query_params.get("name") or os.path.basename(path)
    folders.check_raw_file(path, name)
    sid = secrets.token_hex(8)
    with db.tx() as c:
        c.execute("INSERT INTO samples(id, name, path, created) VALUES(?,?,?,?)", (sid, name, path, db.now()))
    return {"id": sid}


@app.delete("/api/previews/{sample_id}")
def delete_preview(sample_id: str):
    row = _sample(sample_id)
    outputs = [r["output"] for r in db.all_rows("SELECT output FROM renders WHERE sample_id=?", (row["id"],))]
    with db.tx() as c:
        c.execute("DELETE FROM renders WHERE sample_id=?", (row["id"],))
        c.execute("DELETE FROM samples WHERE id=?", (row["id"],))
    for out in outputs + [str(config.sample_file(row["id"]))]:
        if out:
            try:
                os.unlink(out)
            except OSError:
                pass
    return {}


@app.post("/api/previews/{sample_id}/render")
async def submit_render(sample_id: str, request: Request):
    body = await body_object(request)
    row = _sample(sample_id)
    extras = extras_of(body)
    rotate = body.get("rotate", 0)
    if isinstance(rotate, bool) or rotate not in (0, 90, 180, 270):
        raise Refused(400, "A photo can only be turned by 90, 180 or 270 degrees.")
    req = {"extras": extras,
           "texture": whole(body.get("texture", 0), "texture", -100, 100),
           "rotate": int(rotate),
           "taken": body.get("taken", "")}
    if not isinstance(req["taken"], str) or len(req["taken"]) > 40:
        raise Refused(400, "The date taken must be a short text.")
    key = secrets.token_hex(8)
    with db.tx() as c:
        c.execute("INSERT INTO renders(key, sample_id, state, request, created) VALUES(?,?,?,?,?)",
                  (key, row["id"], "queued", json.dumps(req), db.now()))
    wake.notify()
    return {"key": key}


def _estimate() -> float:
    est = db.get_setting("preview_seconds", 4.0)
    return round(float(est), 1) if isinstance(est, (int, float)) else 4.0


@app.get("/api/previews/{sample_id}/render/{key}")
def poll_render(sample_id: str, key: str):
    row = _render_row(sample_id, key)
    where = f"/api/previews/{sample_id}"
    # On a full disk the worker can neither start nor end a render: it would wait or render for ever.
    if row["state"] in ("queued", "rendering") and not db.has_room():
        return _no_room(where)
    if row["state"] == "queued":
        busy = db.one("SELECT 1 FROM jobs WHERE deleted IS NULL AND state='processing'") is not None
        return JSONResponse({"phase": "waiting" if busy else "queued", "elapsed": 0, "estimate": _estimate()},
                            status_code=202)
    if row["state"] == "rendering":
        elapsed = round(max(0.0, db.now() - (row["started"] or db.now())), 1)
        return JSONResponse({"phase": "rendering", "elapsed": elapsed, "estimate": _estimate()},
                            status_code=202)
    if row["state"] == "done":
        try:
            with open(row["output"], "rb") as f:
                data = f.read()
        except OSError:
            raise Refused(404, "This preview is no longer available.")
        return Response(data, media_type="image/jpeg")
    if row["error"] == FULL_PHOTO:
        return _no_room(where)
    # 422 when the photo itself cannot be rendered (the application offers no retry); 500 when another
    # attempt may do better.
    lasting = jobs.load_json(row["result"], {}).get("lasting") is True
    raise Refused(422 if lasting else 500, row["error"] or "The preview could not be made.")


@app.post("/api/previews/{sample_id}/cancel")
async def cancel_renders(sample_id: str, request: Request):
    body = await body_object(request, allow_empty=True)
    keys = body.get("keys", [])
    if not isinstance(keys, list) or not all(isinstance(k, str) for k in keys):
        raise Refused(400, "“keys” must be a list of texts.")
    row = _sample(sample_id)
    n = 0
    with db.tx() as c:
        for k in keys[:1000]:
            n += c.execute("UPDATE renders SET state='cancelled' WHERE key=? AND sample_id=? "
                           "AND state IN ('queued','rendering')", (k, row["id"])).rowcount
    return {"cancelled": n}


# The application asks right after the picture, within 10 s a request: an edge still being read is waited for
# a while, then the reply says it is still pending and the application asks again, for as long as it shows
# that picture.
QUESTION_WAIT = 3.0


@app.get("/api/previews/{sample_id}/render/{key}/film")
def render_film_question(sample_id: str, key: str):
    row = _render_row(sample_id, key)
    until = time.monotonic() + QUESTION_WAIT
    while jobs.load_json(row["result"], {}).get("question_pending") is True and time.monotonic() < until:
        time.sleep(0.1)
        row = _render_row(sample_id, key)
    result = jobs.load_json(row["result"], {})
    q = result.get("question")
    return {"question": edge.public(q) if isinstance(q, dict) and row["state"] == "done" else None,
            "pending": result.get("question_pending") is True and row["state"] == "done"}


@app.post("/api/previews/{sample_id}/film-answer")
async def preview_film_answer(sample_id: str, request: Request):
    body = await body_object(request)
    answer, key = body.get("answer"), body.get("key", "")
    if answer not in ("edge", "mine"):
        raise Refused(400, "The answer must be “edge” or “mine”.")
    row = _sample(sample_id)
    film = ""
    if isinstance(key, str) and key:
        r = db.one("SELECT request, result FROM renders WHERE key=? AND sample_id=?", (key, row["id"]))
        if r is not None:
            q = jobs.load_json(r["result"], {}).get("question") or {}
            chosen = jobs.load_json(r["request"], {}).get("extras", {}).get("film", "")
            film = q.get("edge_value", "") if answer == "edge" else chosen
    # Nothing is kept on the sample: a later render says for itself whether it carries the answer.
    return {"film": film, "answer": answer}


# ---------------------------------------------------------------------------------------------------------
# Batches

BUSY = "Another batch is still running. Wait for it to finish, then try again."


def _job(job_id: str):
    row = jobs.get(job_id) if ID_RE.fullmatch(job_id) else None
    if row is None:
        raise Refused(404, "The converter has no such batch.")
    return row


@app.post("/api/jobs")
async def create_job(request: Request):
    body = await body_object(request)
    extras = extras_of(body)
    quality = whole(body.get("quality", 95), "quality", 1, 100)
    texture = whole(body.get("texture", 0), "texture", -100, 100)
    label = body.get("label", "")
    if not isinstance(label, str) or len(label) > 500:
        raise Refused(400, "The batch name must be a text.")
    if config.mode("busy-create") or jobs.running_job() is not None:
        raise Refused(409, BUSY)
    req = {"engine": str(body.get("engine", "kordan")), "quality": quality, "texture": texture,
           "extras": extras}
    jid = secrets.token_hex(8)
    with db.tx() as c:
        c.execute("INSERT INTO jobs(id, label, state, request, created) VALUES(?,?,?,?,?)",
                  (jid, label.strip(), "uploading", json.dumps(req), db.now()))
    return {"id": jid}


@app.put("/api/jobs/{job_id}/files/{index}")
def add_job_file(job_id: str, index: str, request: Request):
    row = _job(job_id)
    if row["deleted"] is not None or row["state"] != "uploading":
        raise Refused(409, "This batch has already started; no more photos can be added.")
    n = limits.ascii_id(index)
    if n is None:
        raise Refused(400, "The photo's place in the batch must be a number written in digits 0 to 9.")
    if n >= config.MAX_FILES:
        raise Refused(400, f"A batch holds at most {config.MAX_FILES} photos.")
    index = str(n)
    q = request.query_params
    path = q.get("path", "")
    name = q.get("name") or os.path.basename(path)
    if config.mode("refuse-file") and int(index) == 1:
        raise Refused(415, "The converter refused this photo (test mode).")
    rotate = q.get("rotate", "0")
    if rotate not in ("0", "90", "180", "270"):
        raise Refused(400, "A photo can only be turned by 90, 180 or 270 degrees.")
    taken = q.get("taken", "")
    if taken and not stocks.TAKEN_RE.match(taken):
        raise Refused(400, f"The date taken “{taken}” is not understood.")
    size = folders.check_raw_file(path, name)
    with db.tx() as c:
        used = c.execute("SELECT COALESCE(SUM(size),0) FROM job_files WHERE job_id=? AND idx<>?",
                         (row["id"], int(index))).fetchone()[0]
        if used + size > config.MAX_JOB_MB * 1024 * 1024:
            raise Refused(413, f"The batch is larger than {config.MAX_JOB_MB} MB.")
        c.execute("INSERT OR REPLACE INTO job_files(job_id, idx, name, path, size, rotate, taken) "
                  "VALUES(?,?,?,?,?,?,?)", (row["id"], int(index), name, path, size, int(rotate), taken))
    return {"index": int(index), "name": name}


@app.post("/api/jobs/{job_id}/start")
async def start_job(job_id: str, request: Request):
    body = await body_object(request, allow_empty=True)
    row = _job(job_id)
    if row["deleted"] is not None or row["state"] != "uploading":
        raise Refused(409, "This batch has already started.")
    if config.mode("busy-start") or jobs.running_job(exclude=row["id"]) is not None:
        raise Refused(409, BUSY)
    n = jobs.progress(row["id"])["total"]
    expected = body.get("expected", n)
    if isinstance(expected, bool) or not isinstance(expected, int) or expected != n:
        raise Refused(400, f"The converter received {n} photos, not {expected}.")
    if n == 0:
        raise Refused(400, "The batch has no photos.")
    idx = [r["idx"] for r in db.all_rows("SELECT idx FROM job_files WHERE job_id=? ORDER BY idx", (row["id"],))]
    if idx != list(range(n)):
        raise Refused(400, "Some photos of the batch are missing.")
    with db.tx() as c:
        c.execute("UPDATE jobs SET state='queued' WHERE id=? AND state='uploading'", (row["id"],))
    return jobs.reply(jobs.get(row["id"]))


@app.post("/api/jobs/{job_id}/cancel")
async def cancel_job(job_id: str, request: Request):
    body = await body_object(request, allow_empty=True)
    row = _job(job_id)
    if row["deleted"] is not None:
        return jobs.reply(row)
    if body.get("all") is True:
        jobs.discard(row["id"], tombstone=True)
        return jobs.reply(jobs.get(row["id"]))
    if row["state"] in ("done", "failed"):
        return jobs.reply(row)
    if row["state"] == "uploading":
        # nothing converted yet: the rest is everything
        jobs.discard(row["id"], tombstone=True)
        return jobs.reply(jobs.get(row["id"]))
    with db.tx() as c:
        # a batch waiting for an answer needs none now: it goes on to save what is converted
        c.execute("UPDATE jobs SET cancel='rest', state=CASE WHEN state='question' THEN 'processing' "
                  "ELSE state END, deadline=NULL WHERE id=? AND state IN ('queued','processing','question')",
                  (row["id"],))
        c.execute("UPDATE job_files SET state='skipped' WHERE job_id=? AND state='waiting'", (row["id"],))
    return jobs.reply(jobs.get(row["id"]))


@app.delete("/api/jobs/{job_id}")
def delete_job(job_id: str, request: Request):
    row = _job(job_id)
    if request.query_params.get("finished") == "1":
        if row["deleted"] is None and row["state"] not in ("done", "failed"):
            raise Refused(409, "This batch is still running. Cancel it first.")
        jobs.discard(row["id"], tombstone=False)
        return {}
    if row["state"] in jobs.RUNNING and row["deleted"] is None:
        # the worker sees the mark, stops, and the tombstone is purged later
        jobs.discard(row["id"], tombstone=True)
    else:
        jobs.discard(row["id"], tombstone=False)
    return {}


@app.get("/api/jobs/{job_id}")
def get_job(job_id: str):
    return jobs.reply(_job(job_id))


@app.get("/api/jobs")
def list_jobs():
    rows = db.all_rows("SELECT * FROM jobs WHERE deleted IS NULL ORDER BY created DESC, rowid DESC")
    return {"jobs": [jobs.list_entry(r) for r in rows]}


@app.post("/api/jobs/{job_id}/film-answer")
async def job_film_answer(job_id: str, request: Request):
    body = await body_object(request)
    answer = body.get("answer")
    if answer not in ("edge", "mine"):
        raise Refused(400, "The answer must be “edge” or “mine”.")
    row = _job(job_id)
    with db.tx() as c:
        n = c.execute("UPDATE jobs SET film_answer=?, state='processing', deadline=NULL "
                      "WHERE id=? AND state='question' AND deleted IS NULL", (answer, row["id"])).rowcount
    if not n:
        raise Refused(409, "This batch is not waiting for an answer.")
    return jobs.reply(jobs.get(row["id"]))


@app.post("/api/local/jobs/{job_id}/save")
def save_job(job_id: str):
    row = _job(job_id)
    if row["deleted"] is not None:
        raise Refused(404, "The converter has no such batch.")
    if row["state"] != "done":
        raise Refused(409, "This batch has not finished yet.")
    saved = jobs.load_json(row["saved"], {})
    if saved.get("path") and not saved.get("error"):
        return saved
    result = jobs.save(row["id"])
    if result["count"] == 0 and not result["error"]:
        raise Refused(409, "There are no converted pictures left to save.")
    with db.tx() as c:
        c.execute("UPDATE jobs SET saved=? WHERE id=?", (json.dumps(result), row["id"]))
    return result


# ---------------------------------------------------------------------------------------------------------
# My films

@app.get("/api/myfilms")
def my_films():
    return films.listing()


@app.get("/api/myfilms/start")
def my_film_start(request: Request):
    return films.start(request.query_params.get("base", ""))


@app.post("/api/myfilms")
async def my_film_create(request: Request):
    return films.create(await body_object(request))


@app.post("/api/myfilms/import")
async def my_film_import(request: Request):
    return films.import_text(await body_object(request))


@app.put("/api/myfilms/{film_id}")
async def my_film_update(film_id: str, request: Request):
    return films.update(film_id, await body_object(request))


@app.delete("/api/myfilms/{film_id}")
def my_film_delete(film_id: str):
    films.delete(film_id)
    return {}


@app.get("/api/myfilms/{film_id}/export")
def my_film_export(film_id: str):
    return Response(films.export_text(film_id).encode("utf-8"), media_type="text/plain; charset=utf-8")


# ---------------------------------------------------------------------------------------------------------
# Update check, configuration, diagnostics and feedback

@app.get("/api/update-check")
def update_check():
    # no network here: updates come with the application
    if config.mode("update-check-on"):
        return {"enabled": True, "available": False, "latest": VERSION, "notes": "", "url": ""}
    return {"enabled": False}


@app.get("/api/config")
def engine_config():
    return {"feedback_send": False, "support_email": ""}


def diagnostics_text() -> str:
    lines = [f"Tondra conversion engine {VERSION} (build {config.BUILD or 'stand-in'})",
             f"Python {platform.python_version()} on {platform.system()} {platform.release()} {platform.machine()}"]
    try:
        cal = stocks.calibration()
        lines.append(f"Film data: {len(cal['stocks'])} stocks")
    except stocks.CalibrationError as e:
        lines.append(f"Film data: {e}")
    prog = config.develop_program()
    lines.append("Developing program: " + ("present" if os.access(prog, os.X_OK) else "missing"))
    lines.append(f"Limits: {config.MAX_FILES} photos, {config.MAX_JOB_MB} MB per batch")
    counts = db.all_rows("SELECT state, COUNT(*) AS n FROM jobs WHERE deleted IS NULL GROUP BY state")
    lines.append("Batches: " + (", ".join(f"{r['n']} {r['state']}" for r in counts) or "none"))
    lines.append(f"My films: {db.one('SELECT COUNT(*) AS n FROM films')['n']}")
    try:
        du = shutil.disk_usage(config.DATA_DIR)
        lines.append(f"Free space for the converter's data: {du.free // (1024 * 1024)} MB")
    except OSError:
        pass
    lines.append(f"Running for {int(time.monotonic() - STARTED)} s")
    if config.MODES:
        lines.append("Test modes: " + ", ".join(sorted(config.MODES)))
    return "\n".join(lines) + "\n"


@app.get("/api/feedback/diagnostics")
def diagnostics():
    return Response(diagnostics_text().encode("utf-8"), media_type="text/plain; charset=utf-8")


KINDS = ("question", "bug", "suggestion")


@app.post("/api/feedback")
async def feedback(request: Request):
    body = await body_object(request)
    kind, desc = body.get("kind"), body.get("description")
    module, client = body.get("module", ""), body.get("path", "")
    if kind not in KINDS:
        raise Refused(400, "Say whether this is a question, a bug or a suggestion.")
    if not isinstance(desc, str) or not desc.strip():
        raise Refused(400, "Describe what happened.")
    if len(desc) > 20000:
        raise Refused(400, "The description is too long.")
    if not isinstance(module, str) or not isinstance(client, str):
        raise Refused(400, "The report is not complete.")
    shot = None
    if body.get("screenshot") is not None:
        try:
            shot = base64.b64decode(body["screenshot"], validate=True)
        except (ValueError, TypeError):
            raise Refused(400, "The screenshot could not be read.")
        if len(shot) > 1_400_000:
            raise Refused(413, "The screenshot is too large.")
        if not shot.startswith(b"\xff\xd8"):
            raise Refused(400, "The screenshot must be a JPEG picture.")
    with db.tx() as c:
        cur = c.execute("INSERT INTO feedback(kind, description, module, client, screenshot, created) "
                        "VALUES(?,?,?,?,?,?)", (kind, desc.strip(), module[:40], client[:40], shot, db.now()))
        fid = cur.lastrowid
    return {"id": fid}


def _report(report_id: str):
    n = limits.ascii_id(report_id)
    row = db.one("SELECT * FROM feedback WHERE id=?", (n,)) if n is not None else None
    if row is None:
        raise Refused(404, "There is no such report.")
    return row


@app.post("/api/feedback/{report_id}/send")
async def feedback_send(report_id: str, request: Request):
    await body_object(request, allow_empty=True)
    _report(report_id)
    raise Refused(503, "This converter cannot send reports itself. Save the report file and send it by e-mail.")


@app.get("/api/feedback/{report_id}/bundle")
def feedback_bundle(report_id: str):
    row = _report(report_id)
    buf = io.BytesIO()
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(row["created"]))
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("report.json", json.dumps({"id": row["id"], "kind": row["kind"], "module": row["module"],
                                              "client": row["client"], "created": created,
                                              "description": row["description"]}, ensure_ascii=False, indent=2))
        z.writestr("diagnostics.txt", diagnostics_text())
        if row["screenshot"]:
            z.writestr("screenshot.jpg", row["screenshot"])
    return Response(buf.getvalue(), media_type="application/zip")


# ---------------------------------------------------------------------------------------------------------
# Help pages: everything else that is not an API path. Declared last.

GUIDE_NAME = re.compile(r"[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}")
GUIDE_TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml",
               ".png": "image/png", ".js": "text/javascript; charset=utf-8"}


@app.get("/{page:path}")
def guide(page: str):
    if page == "api" or page.startswith("api/") or page == "health":
        raise Refused(404, "Not found.")
    page = page or "guide-mac.html"
    name = os.path.basename(page)
    if name != page or not GUIDE_NAME.fullmatch(name) or os.path.splitext(name)[1] not in GUIDE_TYPES:
        raise Refused(404, "There is no such help page.")
    path = os.path.join(GUIDE_DIR, name)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        raise Refused(404, "There is no such help page.")
    if config.mode("guide-no-html") and name.endswith(".html"):
        data = b"This help page is not available."
    return Response(data, media_type=GUIDE_TYPES[os.path.splitext(name)[1]])
