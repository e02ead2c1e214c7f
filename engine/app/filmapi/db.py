"""The SQLite store shared by the API server and the worker (WAL, so readers never block the writer)."""
import errno
import json
import os
import sqlite3
import tempfile
import threading
import time
from contextlib import contextmanager

from . import config

SCHEMA = """
CREATE TABLE IF NOT EXISTS samples (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, path TEXT NOT NULL, created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS renders (
  key TEXT PRIMARY KEY, sample_id TEXT NOT NULL, state TEXT NOT NULL,
  request TEXT NOT NULL, created REAL NOT NULL, started REAL, finished REAL,
  output TEXT NOT NULL DEFAULT '', error TEXT NOT NULL DEFAULT '', result TEXT NOT NULL DEFAULT '{}');
CREATE INDEX IF NOT EXISTS renders_state ON renders(state, created);
CREATE TABLE IF NOT EXISTS jobs (
  id TEXT PRIMARY KEY, label TEXT NOT NULL, state TEXT NOT NULL, request TEXT NOT NULL,
  created REAL NOT NULL, started REAL, finished REAL,
  cancel TEXT NOT NULL DEFAULT '', film_answer TEXT NOT NULL DEFAULT '', asked INTEGER NOT NULL DEFAULT 0,
  question TEXT NOT NULL DEFAULT '', deadline REAL, error TEXT NOT NULL DEFAULT '',
  saved TEXT NOT NULL DEFAULT '', deleted REAL, save_dir TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS job_files (
  job_id TEXT NOT NULL, idx INTEGER NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL,
  size INTEGER NOT NULL, rotate INTEGER NOT NULL DEFAULT 0, taken TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT 'waiting', error TEXT NOT NULL DEFAULT '',
  output TEXT NOT NULL DEFAULT '', measure TEXT NOT NULL DEFAULT '', saved TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (job_id, idx));
CREATE TABLE IF NOT EXISTS films (
  id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, base TEXT NOT NULL, base_value TEXT NOT NULL,
  bw INTEGER NOT NULL, look TEXT NOT NULL, defaults TEXT NOT NULL, created REAL NOT NULL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS feedback (
  id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, description TEXT NOT NULL,
  module TEXT NOT NULL, client TEXT NOT NULL, screenshot BLOB, created REAL NOT NULL);
"""

# Columns added since the first release: a store made before them gets them at first use.
ADDED_COLUMNS = (("jobs", "save_dir"), ("job_files", "saved"))

_local = threading.local()
_init_lock = threading.Lock()
_initialised = set()


def connect() -> sqlite3.Connection:
    """One connection per thread; the schema is created on first use."""
    conn = getattr(_local, "conn", None)
    path = str(config.DB_PATH)
    if conn is not None and getattr(_local, "path", None) == path:
        return conn
    config.DATA_DIR.mkdir(mode=0o700, parents=True, exist_ok=True)
    conn = sqlite3.connect(path, timeout=15, isolation_level=None, check_same_thread=False)
    conn.row_factory = sqlite3.Row
    conn.execute("PRAGMA busy_timeout=15000")
    conn.execute("PRAGMA journal_mode=WAL")
    conn.execute("PRAGMA synchronous=NORMAL")
    with _init_lock:
        if path not in _initialised:
            conn.executescript(SCHEMA)
            _add_columns(conn)
            config.make_private()  # the store's files included (its log and index take its mode)
            _initialised.add(path)
    _local.conn = conn
    _local.path = path
    return conn


def _add_columns(conn: sqlite3.Connection) -> None:
    for table, column in ADDED_COLUMNS:
        have = {r[1] for r in conn.execute(f"PRAGMA table_info({table})")}
        if column not in have:
            try:
                conn.execute(f"ALTER TABLE {table} ADD COLUMN {column} TEXT NOT NULL DEFAULT ''")
            except sqlite3.OperationalError:  # the other process added it meanwhile
                pass


@contextmanager
def tx():
    """A write transaction that takes the lock at once, so read-then-write steps stay consistent."""
    conn = connect()
    conn.execute("BEGIN IMMEDIATE")
    try:
        yield conn
        conn.execute("COMMIT")
    except BaseException:
        _rollback(conn)
        raise


def _rollback(conn: sqlite3.Connection) -> None:
    # SQLite may have rolled back already (a full disk does that): the caller's error is the one to see,
    # and the connection must be free for the next transaction.
    if conn.in_transaction:
        try:
            conn.execute("ROLLBACK")
        except sqlite3.Error:
            pass


def is_full(e: BaseException) -> bool:
    """True when the error says the data folder's disk (or the user's quota on it) has no room left."""
    if isinstance(e, sqlite3.Error):
        return getattr(e, "sqlite_errorcode", 0) & 0xFF == sqlite3.SQLITE_FULL or "disk is full" in str(e)
    return isinstance(e, OSError) and e.errno in (errno.ENOSPC, errno.EDQUOT)


# Room the worker needs to record a render's or a photo's end: a few of the store's pages.
ROOM_TO_RECORD = 64 * 1024


def has_room(nbytes: int = ROOM_TO_RECORD) -> bool:
    """Whether the data folder's disk can still give the store `nbytes`: that much is set aside for a file of no
    name, then given back. (On a full disk a write to the store can still succeed while its log has pages to
    reuse, so a write that changes nothing tells nothing.) Any other failure tells nothing either: room is
    assumed, and the store's own writes say the rest."""
    try:
        with tempfile.TemporaryFile(dir=config.DATA_DIR) as f:
            os.posix_fallocate(f.fileno(), 0, nbytes)
    except OSError as e:
        return not is_full(e)
    return True


def one(sql: str, args=()):
    return connect().execute(sql, args).fetchone()


def all_rows(sql: str, args=()):
    return connect().execute(sql, args).fetchall()


def get_setting(key: str, default=None):
    row = one("SELECT value FROM settings WHERE key=?", (key,))
    if row is None:
        return default
    try:
        return json.loads(row["value"])
    except ValueError:
        return default


def set_setting(key: str, value, conn=None) -> None:
    (conn or connect()).execute(
        "INSERT INTO settings(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        (key, json.dumps(value)))


def now() -> float:
    return time.time()
