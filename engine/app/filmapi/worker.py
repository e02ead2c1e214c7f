"""The worker: renders previews and converts batches with the core's program, one thread for each."""
import errno
import json
import logging
import os
import secrets
import shutil
import signal
import sys
import threading
import time
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait

from . import config, db, develop, edge, jobs, stocks, wake

log = logging.getLogger("filmapi.worker")
stop = threading.Event()
PARALLEL = max(1, min(3, (os.cpu_count() or 2) // 2))
MAX_PREVIEW_BYTES = 7 * 1024 * 1024

# What the user reads when the engine's own disk has no room: a photo cannot be converted or recorded there.
FULL_PHOTO = "The converter's data folder is full."
FULL_BATCH = ("The converter's data folder is full. Free some space on its disk, then convert the photos "
              "again.")


class DataFolderFull(Exception):
    """The engine's own disk has no room left: the batch cannot go on."""


def _full(e: BaseException) -> bool:
    return isinstance(e, DataFolderFull) or db.is_full(e)


def _core_found_no_room(e: develop.DevelopError) -> bool:
    # The core writes only into the data folder, so a full disk in its words is ours.
    text = str(e).lower()
    return any(w in text for w in ("disk is full", os.strerror(errno.ENOSPC).lower(),
                                   os.strerror(errno.EDQUOT).lower()))


class Backoff:
    """Spaces out the retries of a loop step that keeps failing, and logs each run of failures once."""
    FIRST, LONGEST = 1.0, 30.0

    def __init__(self, what: str):
        self.what, self.failures, self.delay = what, 0, 0.0

    def failed(self, e: BaseException) -> float:
        """Called in the except block; the seconds to wait before the next try."""
        self.failures += 1
        if self.failures == 1:
            if _full(e):
                log.warning("%s: the data folder is full; waiting for room", self.what)
            else:
                log.exception("%s failed", self.what)
        self.delay = min(self.LONGEST, self.delay * 2 if self.delay else self.FIRST)
        return self.delay

    def succeeded(self) -> None:
        if self.failures:
            log.info("%s: working again after %d failed tries", self.what, self.failures)
        self.failures, self.delay = 0, 0.0


# ---------------------------------------------------------------------------------------------------------
# Previews

def _preview_output_ok(path: str) -> None:
    """Keeps a preview under the transport's reply limit."""
    if os.path.getsize(path) <= MAX_PREVIEW_BYTES:
        return
    from PIL import Image
    with Image.open(path) as im:
        im = im.convert("RGB")
        im.thumbnail((1200, 1200))
        im.save(path + ".tmp", "JPEG", quality=80)
    os.replace(path + ".tmp", path)


def _is_before(req: dict) -> bool:
    # the Before picture carries only the basic settings
    return "save_as" not in req.get("extras", {})


def render_preview(row) -> None:
    key = row["key"]
    sample = db.one("SELECT * FROM samples WHERE id=?", (row["sample_id"],))
    req = jobs.load_json(row["request"], {})
    with db.tx() as c:
        n = c.execute("UPDATE renders SET state='rendering', started=? WHERE key=? AND state='queued'",
                      (db.now(), key)).rowcount
    if not n:
        return
    if config.mode("before-hang") and _is_before(req):
        return  # stays "rendering" for ever
    if sample is None:
        _finish_render(key, "failed", error="This photo is no longer open in the converter.", result=LASTING)
        return
    extras = req.get("extras", {})
    started = time.monotonic()
    config.PREVIEW_DIR.mkdir(parents=True, exist_ok=True)
    out = str(config.PREVIEW_DIR / f"{key}.jpg")
    film, look = stocks.resolve_film(extras.get("film", ""))
    try:
        if config.mode("render-fail"):
            raise develop.DevelopError("The preview could not be made (test mode).")
        cal = stocks.calibration()["path"]
        result = develop.render({
            "input": sample["path"], "output": out, "format": "jpg", "quality": config.PREVIEW_QUALITY,
            "max_side": config.PREVIEW_SIDE, "rotate": req.get("rotate", 0), "calibration": cal, "film": film,
            "settings": stocks.core_settings(extras, req.get("texture", 0), look, single_photo=True),
            "sample": str(config.sample_file(sample["id"])),
        }, should_stop=lambda: stop.is_set() or _render_cancelled(key), timeout=300)
        _preview_output_ok(out)
    except (develop.DevelopError, stocks.CalibrationError, OSError) as e:
        if stop.is_set():
            return  # left "rendering"; reset to "queued" at the next start
        ours = isinstance(e, develop.DevelopError)
        if (ours and _core_found_no_room(e)) or db.is_full(e):
            _finish_render(key, "failed", error=FULL_PHOTO)
            return
        _finish_render(key, "failed", error=str(e) if ours else "The preview could not be made.",
                       result=LASTING if ours and e.lasting else None)
        return
    if db.one("SELECT 1 FROM samples WHERE id=?", (sample["id"],)) is None:
        _unlink(config.sample_file(sample["id"]))  # deleted while the core was writing it
    read = result.get("edge")
    if read is None:  # a chosen film's render leaves the edge to be read after the picture
        read = _edges_read.get(sample["id"])
    unread = read is None and not _is_before(req) and edge.may_ask(extras)
    q = None if unread else edge.question(extras, read)
    took = time.monotonic() - started
    old = db.get_setting("preview_seconds", took)
    db.set_setting("preview_seconds", round(0.7 * float(old) + 0.3 * took, 2))
    _finish_render(key, "done", output=out, result={"detected": result.get("detected", ""),
                                                    "detected_by": result.get("detected_by", ""),
                                                    "film": result.get("film", ""), "question": q,
                                                    "question_pending": unread})
    if unread:
        _read_edge_for_question(key, sample, extras, film)


# What the core read on the edge of each sample's photo, read after a chosen film's picture: read once.
_edges_read: dict = {}


def _read_edge_for_question(key, sample, extras, film) -> None:
    """Reads the edge of a preview's photo in a core run of its own, then settles the render's question."""
    def gone():
        return stop.is_set() or db.one("SELECT 1 FROM samples WHERE id=?", (sample["id"],)) is None
    q = None
    try:
        a = develop.analyse(sample["path"], stocks.calibration()["path"], film=film, should_stop=gone)
        read = a.get("edge") if isinstance(a.get("edge"), dict) else {}
        _edges_read[sample["id"]] = read
        while len(_edges_read) > 500:  # samples of photos long closed
            del _edges_read[next(iter(_edges_read))]
        q = edge.question(extras, read)
    except (develop.DevelopError, stocks.CalibrationError) as e:
        if stop.is_set():
            return  # the render is kept; its question is asked again after a restart's next picture
        log.info("film edge not read: %s", e)
    with db.tx() as c:
        r = c.execute("SELECT result FROM renders WHERE key=?", (key,)).fetchone()
        if r is None:
            return
        result = jobs.load_json(r["result"], {})
        result.update(question=q, question_pending=False)
        c.execute("UPDATE renders SET result=? WHERE key=?", (json.dumps(result), key))


# A failed render's result when rendering the same request again cannot help.
LASTING = {"lasting": True}


def _render_cancelled(key: str) -> bool:
    r = db.one("SELECT state FROM renders WHERE key=?", (key,))
    return r is None or r["state"] == "cancelled"


def _finish_render(key, state, output="", error="", result=None):
    with db.tx() as c:
        n = c.execute("UPDATE renders SET state=?, finished=?, output=?, error=?, result=? "
                      "WHERE key=? AND state='rendering'",
                      (state, db.now(), output, error, json.dumps(result or {}), key)).rowcount
    if not n and output:
        try:
            os.unlink(output)
        except OSError:
            pass


def prune_previews() -> None:
    """Drops cancelled jobs and pictures nobody fetched for a while."""
    cutoff = db.now() - 1800
    rows = db.all_rows("SELECT key, output FROM renders WHERE (state IN ('done','failed') AND finished<?) "
                       "OR (state='cancelled' AND created<?)", (cutoff, db.now() - 60))
    with db.tx() as c:
        for r in rows:
            c.execute("DELETE FROM renders WHERE key=?", (r["key"],))
    for r in rows:
        if r["output"]:
            _unlink(r["output"])
    # samples of an application that went away without deleting them
    with db.tx() as c:
        c.execute("DELETE FROM samples WHERE created<? AND id NOT IN (SELECT sample_id FROM renders)",
                  (db.now() - 86400,))
    # and the files the core kept for samples that are gone
    known = {r["id"] for r in db.all_rows("SELECT id FROM samples")}
    try:
        kept = [e.path for e in os.scandir(config.PREVIEW_DIR)
                if e.name.endswith(".sample") and e.name[:-len(".sample")] not in known]
    except OSError:
        kept = []
    for path in kept:
        _unlink(path)


def _unlink(path) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def step_previews() -> bool:
    """Renders the oldest waiting preview; False when there was none."""
    row = db.one("SELECT * FROM renders WHERE state='queued' ORDER BY created, rowid LIMIT 1")
    if row is None:
        return False
    try:
        render_preview(row)
    except Exception as e:  # whatever it was, this preview ends: never "rendering" for ever
        if _full(e):  # said once by the loop, which renders it again when even this cannot be written
            _finish_render(row["key"], "failed", error=FULL_PHOTO)
            return True
        log.exception("preview failed")
        _finish_render(row["key"], "failed", error="The preview could not be made.")
    return True


def _requeue_cut_short_renders() -> None:
    # Between steps nothing renders: a preview still marked as rendering could not record its end.
    with db.tx() as c:
        c.execute("UPDATE renders SET state='queued', started=NULL WHERE state='rendering'")


def preview_loop() -> None:
    last_prune = 0.0
    waiter = wake.Waiter()
    retry = Backoff("preview step")
    requeue = True  # what a stop cut short, in case the start could not write either
    while not stop.is_set():
        try:
            if requeue:
                _requeue_cut_short_renders()
                requeue = False
            busy = step_previews()
            if not busy and time.monotonic() - last_prune > 60:
                last_prune = time.monotonic()
                prune_previews()
            retry.succeeded()
            if busy:
                continue
        except Exception as e:  # keep running: any exit restarts the whole engine
            requeue = True  # a preview whose end could not be written renders again
            stop.wait(retry.failed(e))
            continue
        waiter.wait(config.POLL)  # a submission wakes it at once


# ---------------------------------------------------------------------------------------------------------
# Batches

def _job_gone(job_id: str) -> bool:
    row = jobs.get(job_id)
    return row is None or row["deleted"] is not None


def _should_stop_file(job_id: str):
    def check():
        return stop.is_set() or _job_gone(job_id)
    return check


def _analyse(job_id, f, film: str) -> dict:
    cal = stocks.calibration()["path"]
    return develop.analyse(f["path"], cal, film=film, max_side=800, should_stop=_should_stop_file(job_id))


def _halted(job_id: str) -> bool:
    """Whether the batch's photos are no longer to be read: the engine stops, or the batch was cancelled."""
    now = jobs.get(job_id)
    return stop.is_set() or now is None or now["deleted"] is not None or now["cancel"] == "rest"


def _set_asked(job_id: str) -> None:
    with db.tx() as c:
        c.execute("UPDATE jobs SET asked=1 WHERE id=?", (job_id,))


def _measure_shown(row, f, film_value: str) -> dict:
    """Measures a photo that waits to be converted, its row saying "measuring" meanwhile and "measured" after
    (the measure kept): a roll's measuring takes a while and converts nothing. A photo that cannot be read
    waits again, for its conversion to say what is wrong with it."""
    with db.tx() as c:
        c.execute("UPDATE job_files SET state='measuring' WHERE job_id=? AND idx=? AND state='waiting'",
                  (row["id"], f["idx"]))
    measure = ""
    try:
        a = _analyse(row["id"], f, film_value)
        measure = json.dumps(a.get("measure", {}))
        return a
    finally:
        with db.tx() as c:
            c.execute("UPDATE job_files SET state='waiting', measure=? WHERE job_id=? AND idx=? AND state='measuring'",
                      (measure, row["id"], f["idx"]))


def _forget_measures(c, job_id: str) -> None:
    """The measures were taken with the film chosen, which the answer to the question may change."""
    c.execute("UPDATE job_files SET measure='' WHERE job_id=? AND state='waiting'", (job_id,))


def _ask_question(row, req, film_value: str, photo=None, forced: bool = False) -> bool:
    """Reads the edges of the photos (or the one given) in their order until one contradicts the film chosen;
    True when the batch now waits for an answer. Asked once per batch, before any photo converts."""
    forced = forced or config.mode("film-question")
    if photo is None and not edge.may_ask(req["extras"]) and not forced:
        _set_asked(row["id"])
        return False
    photos = [photo] if photo is not None else db.all_rows(
        "SELECT * FROM job_files WHERE job_id=? AND state='waiting' ORDER BY idx", (row["id"],))

    def analyse(f):
        if _halted(row["id"]):
            return None
        try:
            return _measure_shown(row, f, film_value)
        except develop.DevelopError:
            return None  # the conversion says what is wrong with it

    def first_question():
        with ThreadPoolExecutor(PARALLEL) as pool:
            for at in range(0, len(photos), PARALLEL):
                chunk = photos[at:at + PARALLEL]
                for f, a in zip(chunk, pool.map(analyse, chunk)):
                    if _halted(row["id"]):
                        return None
                    q = edge.question(req["extras"], a.get("edge"), forced=forced) if a is not None else None
                    if q is not None:
                        return dict(q, name=f["name"])
        return None

    q = first_question()  # the photos read alongside the one that asks have finished too
    if _halted(row["id"]):
        return False
    if q is None:
        _set_asked(row["id"])
        return False
    with db.tx() as c:
        asked = c.execute("UPDATE jobs SET asked=1, state='question', question=?, deadline=? "
                          "WHERE id=? AND state='processing' AND deleted IS NULL",
                          (json.dumps(q), db.now() + config.QUESTION_SECONDS, row["id"])).rowcount
        if asked and photo is None:  # asked before any photo converts: the roll is measured after the answer
            _forget_measures(c, row["id"])
    return True


def _measure_roll(row, film_value: str) -> None:
    def measure(f) -> None:
        if _halted(row["id"]):
            return
        try:
            _measure_shown(row, f, film_value)
        except develop.DevelopError as e:
            if stop.is_set() or _job_gone(row["id"]):
                return
            with db.tx() as c:
                c.execute("UPDATE job_files SET state='failed', error=? WHERE job_id=? AND idx=? "
                          "AND state='waiting'", (str(e), row["id"], f["idx"]))

    files = db.all_rows("SELECT * FROM job_files WHERE job_id=? AND state='waiting' AND measure='' "
                        "ORDER BY idx", (row["id"],))
    with ThreadPoolExecutor(PARALLEL) as pool:
        list(pool.map(measure, files))


def _convert_file(row, req, f, film_value, look, roll) -> None:
    fmt = jobs.out_format(req)
    wd = jobs.work_dir(row["id"])
    try:
        wd.mkdir(parents=True, exist_ok=True)
    except OSError as e:
        if db.is_full(e):
            raise DataFolderFull() from e
        _file_done(row["id"], f["idx"], "failed", "The converter's data folder cannot be written.", "")
        return
    # a name of its own per attempt: a conversion cut short by a kill may still be finishing
    out = str(wd / f"{f['idx']:04d}-{secrets.token_hex(4)}{'.tif' if fmt == 'tiff' else '.jpg'}")
    extras = req["extras"]
    request = {
        "input": f["path"], "output": out, "format": fmt, "quality": req.get("quality", 95),
        "rotate": f["rotate"], "calibration": stocks.calibration()["path"], "film": film_value,
        "settings": stocks.core_settings(extras, req.get("texture", 0), look, single_photo=False),
        "metadata": stocks.metadata(extras, req.get("texture", 0), film_value, f["taken"]),
    }
    if roll:
        request["roll"] = roll
    try:
        if config.mode("job-fail"):
            raise develop.DevelopError("The photo could not be converted (test mode).")
        develop.render(request, should_stop=_should_stop_file(row["id"]))
        state, error = "ok", ""
    except (develop.DevelopError, stocks.CalibrationError) as e:
        if stop.is_set() or _job_gone(row["id"]):
            return
        if isinstance(e, develop.DevelopError) and _core_found_no_room(e):
            raise DataFolderFull() from e
        state, error, out = "failed", str(e) or "The photo could not be converted.", ""
    except Exception:
        log.exception("conversion failed")
        state, error, out = "failed", "The photo could not be converted.", ""
    try:
        _file_done(row["id"], f["idx"], state, error, out)
    except Exception:
        if out:
            _unlink(out)  # not recorded, so never saved: the room is better free
        raise


def _file_done(job_id, idx, state, error, out) -> None:
    with db.tx() as c:
        c.execute("UPDATE job_files SET state=?, error=?, output=? WHERE job_id=? AND idx=? AND state='processing'",
                  (state, error, out, job_id, idx))


def _question_due(row, extras, f) -> bool:
    at = config.QUESTION_PHOTO
    return (at is not None and f["idx"] >= at and not row["asked"] and row["cancel"] != "rest"
            and not extras.get("film_answer"))


def _film_for(row, req):
    """The stock to convert with: the user's choice, or the edge's after an "edge" answer."""
    film_value, look = stocks.resolve_film(req["extras"].get("film", ""))
    answer = row["film_answer"] or req["extras"].get("film_answer", "")
    if answer == "edge":
        q = jobs.load_json(row["question"], {})
        if stocks.by_value(q.get("edge_value", "")):
            film_value = q["edge_value"]
    return film_value, look


def run_job(job_id: str) -> None:
    row = jobs.get(job_id)
    req = jobs.job_request(row)
    req.setdefault("extras", {})
    # Nothing of this batch converts or measures between its steps: a photo still marked so was cut short
    # (its result could not be recorded) and starts again.
    with db.tx() as c:
        c.execute("UPDATE job_files SET state='waiting', output='' WHERE job_id=? "
                  "AND state IN ('processing','measuring')", (job_id,))
    if row["state"] == "queued":
        with db.tx() as c:
            c.execute("UPDATE jobs SET state='processing', started=? WHERE id=? AND state='queued' "
                      "AND deleted IS NULL", (db.now(), job_id))
        row = jobs.get(job_id)
    extras = req["extras"]
    film_value, look = _film_for(row, req)
    asking = not row["asked"] and row["cancel"] != "rest" and not extras.get("film_answer")
    if asking and config.QUESTION_PHOTO is None:
        if _ask_question(row, req, film_value):
            return
        row = jobs.get(job_id)
    # The channel contrasts belong to the film: every batch of two or more photos is measured, and the core
    # pools the measures for each photo whatever the balance.
    measured = db.one("SELECT COUNT(*) AS n FROM job_files WHERE job_id=?", (job_id,))["n"] >= 2
    if measured and row["cancel"] != "rest":
        _measure_roll(row, film_value)
    roll = []
    if measured:
        roll = [json.loads(f["measure"]) for f in db.all_rows(
            "SELECT measure FROM job_files WHERE job_id=? AND measure<>'' ORDER BY idx", (job_id,))]

    with ThreadPoolExecutor(PARALLEL) as pool:
        running = set()
        while not stop.is_set():
            row = jobs.get(job_id)
            if row is None or row["deleted"] is not None:
                break
            due = None  # the test switch's photo is next: ask once the photos before it are done
            while row["cancel"] != "rest" and len(running) < PARALLEL:
                with db.tx() as c:
                    f = c.execute("SELECT * FROM job_files WHERE job_id=? AND state='waiting' ORDER BY idx LIMIT 1",
                                  (job_id,)).fetchone()
                    if f is not None and _question_due(row, extras, f):
                        due, f = f, None
                    elif f is not None:
                        c.execute("UPDATE job_files SET state='processing' WHERE job_id=? AND idx=?",
                                  (job_id, f["idx"]))
                if f is None:
                    break
                running.add(pool.submit(_convert_file, row, req, f, film_value, look, roll))
            if not running:
                if due is None:
                    break
                if _ask_question(row, req, film_value, photo=due, forced=True):
                    return
                continue
            done, running = wait(running, timeout=0.5, return_when=FIRST_COMPLETED)
            for fut in done:
                fut.result()
    if stop.is_set():
        return
    if _job_gone(job_id):
        shutil_rm(job_id)  # a picture may have landed after the deletion
        return
    finish_job(job_id)


def finish_job(job_id: str) -> None:
    row = jobs.get(job_id)
    with db.tx() as c:
        c.execute("UPDATE job_files SET state='skipped' WHERE job_id=? AND state IN ('waiting','measuring')",
                  (job_id,))
    p = jobs.progress(job_id)
    if p["ok"] == 0 and row["cancel"] != "rest":
        first = db.one("SELECT name, error FROM job_files WHERE job_id=? AND state='failed' ORDER BY idx LIMIT 1",
                       (job_id,))
        error = "None of the photos could be converted."
        if first is not None and first["error"]:
            error += f" “{first['name']}”: {first['error']}"
        with db.tx() as c:
            c.execute("UPDATE jobs SET state='failed', error=?, finished=? WHERE id=? AND deleted IS NULL",
                      (error, db.now(), job_id))
        shutil_rm(job_id)
        return
    saved = jobs.save(job_id)
    with db.tx() as c:
        n = c.execute("UPDATE jobs SET state='done', saved=?, finished=? WHERE id=? AND deleted IS NULL",
                      (json.dumps(saved), db.now(), job_id)).rowcount
    if not n:  # deleted while its last picture landed
        jobs.unsave(job_id)
        shutil_rm(job_id)


def shutil_rm(job_id: str) -> None:
    shutil.rmtree(jobs.work_dir(job_id), ignore_errors=True)


def expire_questions() -> None:
    for row in db.all_rows("SELECT id FROM jobs WHERE state='question' AND deleted IS NULL AND deadline<?",
                           (db.now(),)):
        log.info("batch question not answered in time; batch deleted")
        jobs.discard(row["id"], tombstone=True)


def step_batches() -> bool:
    """Moves the running batch on (converting or finishing it); False when there was nothing to do."""
    expire_questions()
    row = db.one("SELECT * FROM jobs WHERE deleted IS NULL AND state IN ('queued','processing') "
                 "ORDER BY created LIMIT 1")
    step = run_job
    if row is None:
        # a batch cancelled while it waited for an answer still has to be finished
        row = db.one("SELECT * FROM jobs WHERE deleted IS NULL AND state='question' AND cancel='rest' LIMIT 1")
        step = finish_job
    if row is None:
        return False
    if row["id"] in _out_of_room:
        step = end_full_batch
    try:
        step(row["id"])
    except Exception as e:  # this batch fails with a plain message; the next one is not held up by it
        if stop.is_set():
            raise
        if not _full(e):
            log.exception("batch failed")
            fail_job(row["id"], "The batch stopped: the converter ran into a problem with it.")
            return True
        if row["id"] not in _out_of_room:
            log.warning("batch %s: the data folder is full; the photos not converted yet fail", row["id"])
            _out_of_room.add(row["id"])
        end_full_batch(row["id"])  # when even that cannot be written, the loop waits for room and comes back
    return True


# Batches that ran out of room on the engine's disk and still have to be ended.
_out_of_room = set()


def end_full_batch(job_id: str) -> None:
    """Ends a batch that ran out of room: the photos not converted fail, the converted ones are saved."""
    with db.tx() as c:
        c.execute("UPDATE job_files SET state='failed', error=?, output='' WHERE job_id=? "
                  "AND state IN ('waiting','measuring','processing')", (FULL_PHOTO, job_id))
    if jobs.progress(job_id)["ok"]:
        finish_job(job_id)
    else:
        fail_job(job_id, FULL_BATCH)
        shutil_rm(job_id)
    _out_of_room.discard(job_id)


def fail_job(job_id: str, error: str) -> None:
    with db.tx() as c:
        c.execute("UPDATE job_files SET state='failed', error=? WHERE job_id=? "
                  "AND state IN ('waiting','measuring','processing')",
                  ("The photo was not converted: the batch stopped.", job_id))
        c.execute("UPDATE jobs SET state='failed', error=?, finished=? WHERE id=? AND deleted IS NULL "
                  "AND state NOT IN ('done','failed')", (error, db.now(), job_id))


def batch_loop() -> None:
    last_purge = 0.0
    retry = Backoff("batch step")
    while not stop.is_set():
        try:
            if time.monotonic() - last_purge > 60:
                last_purge = time.monotonic()  # tried once a minute, whether it can write or not
                jobs.purge_tombstones()
            busy = step_batches()
            retry.succeeded()
            if busy:
                continue
        except Exception as e:  # keep running: any exit restarts the whole engine
            stop.wait(retry.failed(e))
            continue
        stop.wait(config.POLL)


# ---------------------------------------------------------------------------------------------------------

def recover() -> None:
    """Work cut short by a kill carries on: half-done renders and photos start again, and the hidden
    temporary pictures of conversions that were killed go."""
    _requeue_cut_short_renders()
    with db.tx() as c:
        c.execute("UPDATE job_files SET state='waiting', output='' WHERE state IN ('processing','measuring')")
    folders = [config.PREVIEW_DIR] + ([p for p in config.WORK_DIR.iterdir() if p.is_dir() and not p.is_symlink()]
                                      if config.WORK_DIR.is_dir() else [])
    for folder in folders:
        try:
            leftovers = [e.path for e in os.scandir(folder) if e.name.startswith(".") and e.is_file()]
        except OSError:
            continue
        for path in leftovers:
            try:
                os.unlink(path)
            except OSError:
                pass


def main() -> None:
    logging.basicConfig(level=logging.INFO, format="%(asctime)s worker %(levelname)s %(message)s")

    def on_term(_sig, _frame):
        # gone before the host's SIGKILL, whatever a thread is still doing
        t = threading.Timer(4.0, os._exit, (0,))
        t.daemon = True
        t.start()
        stop.set()
        develop.kill_all()

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    try:
        recover()
    except Exception as e:  # a full disk: each loop starts its cut-short work again once it can write
        if not _full(e):
            raise
        log.warning("the data folder is full; work cut short by a stop starts again once there is room")
    log.info("worker ready (%d parallel conversions)", PARALLEL)
    threads = [threading.Thread(target=preview_loop, name="previews", daemon=True),
               threading.Thread(target=batch_loop, name="batches", daemon=True)]
    for t in threads:
        t.start()
    while not stop.is_set():
        stop.wait(1.0)
    develop.kill_all()
    for t in threads:
        t.join(timeout=3)
    log.info("worker stopped")
    sys.exit(0)


if __name__ == "__main__":
    main()
