"""Runs one engine process: "filmapi.worker", or the uvicorn command line that follows.

The kernel ends the process when the application that started it dies, and a SIGTERM ends it
within a few seconds even if a request or a conversion is still under way.
"""
import ctypes
import os
import runpy
import signal
import sys
import threading

PR_SET_PDEATHSIG = 1
GRACE_SECONDS = 4.0


def die_with_parent() -> None:
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except (OSError, AttributeError):
        return
    if os.getppid() == 1:  # the parent died before we asked
        os.kill(os.getpid(), signal.SIGTERM)


def hard_exit_later() -> None:
    """Once asked to stop, make sure we are gone before the host's SIGKILL."""
    t = threading.Timer(GRACE_SECONDS, os._exit, (0,))
    t.daemon = True
    t.start()


def run_uvicorn(args) -> None:
    import uvicorn.main
    import uvicorn.server

    original = uvicorn.server.Server.handle_exit

    def handle_exit(self, sig, frame):
        hard_exit_later()
        return original(self, sig, frame)

    uvicorn.server.Server.handle_exit = handle_exit
    sys.argv = ["uvicorn"] + list(args)
    uvicorn.main.main()


def main(argv) -> None:
    if not argv:
        sys.stderr.write("usage: childwrap.py filmapi.worker | uvicorn <arguments>\n")
        sys.exit(2)
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "app"))
    die_with_parent()
    # What the engine keeps (store, previews, socket) is the user's alone; saved pictures follow the
    # user's own umask, which the engine remembers for them.
    os.environ["TONDRA_SAVE_UMASK"] = "%03o" % os.umask(0o077)
    if argv[0] == "uvicorn":
        run_uvicorn(argv[1:])
        return

    previous = signal.getsignal(signal.SIGTERM)

    def on_term(sig, frame):
        hard_exit_later()
        if callable(previous):
            previous(sig, frame)
        else:
            raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_term)
    sys.argv = [argv[0]] + list(argv[1:])
    runpy.run_module(argv[0], run_name="__main__", alter_sys=True)


if __name__ == "__main__":
    main(sys.argv[1:])
