"""Wakes the worker when the API server queues work, so a new job does not wait out the polling pause.

The worker binds a datagram socket in the data folder and waits on it between its polls; the server
sends one byte to it after queueing a job. Either side quietly falls back to plain polling (the pause
stays the upper bound) when the socket cannot be made or reached.
"""
import os
import select
import socket

from . import config



def _path() -> str:
    return str(config.DATA_DIR / ".worker-wake")


class Waiter:
    """The worker's end: wait(timeout) returns early when a job arrives."""

    def __init__(self):
        self.sock = None
        try:
            path = _path()
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC)
            s.bind(path)
            s.setblocking(False)
            self.sock = s
        except OSError:
            self.sock = None

    def wait(self, timeout: float) -> None:
        if self.sock is None:
            select.select([], [], [], timeout)
            return
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if ready:
            try:
                while self.sock.recv(64):
                    pass
            except OSError:
                pass


def notify() -> None:
    """The server's end: never blocks, never fails."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC) as s:
            s.setblocking(False)
            s.sendto(b"1", _path())
    except OSError:
        pass
