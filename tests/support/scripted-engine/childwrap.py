"""A scripted stand-in for the engine's process wrapper, for the host's tests.

Run as "childwrap.py filmapi.worker" it idles until SIGTERM; run as "childwrap.py uvicorn ... --uds PATH ..."
it answers HTTP on that Unix socket. Every process first records its arguments, working folder and
environment in FILM_DATA_DIR as "<role>-<pid>.json". The host strips FILM_* and PYTHON* from what it
passes on, so the test's knobs use the prefix TONDRA_SCRIPT_:

  TONDRA_SCRIPT_HEALTH        status of "/health" (default 200)
  TONDRA_SCRIPT_VERSION       body of "/api/version" (default {"build": "scripted"})
  TONDRA_SCRIPT_VERSION_STATUS  its status (default 200)
  TONDRA_SCRIPT_API_EXIT      the API server exits (code 3) this many seconds after its launch
  TONDRA_SCRIPT_IGNORE_TERM   "worker" or "api": that process ignores SIGTERM
"""
import ctypes
import http.server
import json
import os
import signal
import socketserver
import sys
import threading
import time


def die_with_parent():
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def record(role, argv):
    folder = os.environ.get("FILM_DATA_DIR")
    if not folder:
        return
    path = os.path.join(folder, "%s-%d.json" % (role, os.getpid()))
    with open(path + ".part", "w", encoding="utf-8") as f:
        json.dump({"argv": argv, "cwd": os.getcwd(), "env": dict(os.environ)}, f)
    os.replace(path + ".part", path)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/health":
            self.answer(int(os.environ.get("TONDRA_SCRIPT_HEALTH", "200")), b'{"status": "ok"}')
        elif self.path == "/api/version":
            body = os.environ.get("TONDRA_SCRIPT_VERSION", '{"build": "scripted"}').encode()
            self.answer(int(os.environ.get("TONDRA_SCRIPT_VERSION_STATUS", "200")), body)
        else:
            self.answer(404, b'{"detail": "Not Found"}')

    def answer(self, status, body):
        self.send_response(status)
        if status in (204, 304):
            body = b""
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def address_string(self):
        return "unix"

    def log_message(self, format, *args):
        sys.stderr.write("api: " + (format % args) + "\n")


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main(argv):
    role = "api" if argv and argv[0] == "uvicorn" else "worker"
    die_with_parent()
    record(role, argv)
    if os.environ.get("TONDRA_SCRIPT_IGNORE_TERM") == role:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if role == "worker":
        while True:
            time.sleep(3600)
    socket_path = argv[argv.index("--uds") + 1]
    exit_after = os.environ.get("TONDRA_SCRIPT_API_EXIT")
    if exit_after:
        threading.Timer(float(exit_after), os._exit, (3,)).start()
    with Server(socket_path, Handler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
