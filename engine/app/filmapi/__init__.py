"""The stand-in conversion engine: an HTTP API server and a worker sharing one SQLite store."""

VERSION = "0.1.0"
