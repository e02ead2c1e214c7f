#!/usr/bin/python3
"""A quick stand-in for the core's program in the engine's ASGI tests: same arguments, same replies.

It draws a flat picture instead of developing the raw; the end-to-end tests use the real program.
FAKE_DEVELOP_DETECTED names the stock it "detects" from the base colour; FAKE_DEVELOP_EDGE, "stock|line|line#frame",
what it "reads" on the film edge (the stock wins on auto-detect), unless the photo's first line is "EDGE " and the
same text for that photo alone. Like the real core it reads the edge in "analyse" and in a render on auto-detect
only; while FAKE_DEVELOP_EDGE_GATE names a file that does not exist yet, reading waits for it (a slow reading).
FAKE_DEVELOP_LOG, when set, gets each request; while the file FAKE_DEVELOP_FULL names exists, the output's disk is
full and the picture cannot be written.
"""
import errno
import json
import os
import sys
import time


def fail(text, status=1):
    sys.stderr.write(text + "\n")
    sys.exit(status)


def edge_read(path):
    text = os.environ.get("FAKE_DEVELOP_EDGE", "")
    with open(path, "rb") as f:
        head = f.readline(500)
    if head.startswith(b"EDGE "):
        text = head[5:].decode().strip()
    gate = os.environ.get("FAKE_DEVELOP_EDGE_GATE")
    for _ in range(6000):  # at most a minute: a test that never opens the gate fails, it does not hang
        if not gate or os.path.exists(gate):
            break
        time.sleep(0.01)
    else:
        fail("The edge reading was never let through.")
    text, _, frame = text.partition("#")
    stock, *lines = text.split("|")
    return {"stock": stock or None, "lines": lines, "frame": frame or None}


def detection(edge):
    stock = edge["stock"] if edge else None
    return stock or os.environ.get("FAKE_DEVELOP_DETECTED", ""), "edge" if stock else "base"


def main():
    args = sys.argv[1:]
    if args[:1] == ["analyse"]:
        opts = dict(zip(args[1::2], args[2::2]))
        if not os.path.isfile(opts.get("--input", "")):
            fail("The photo was not found.")
        edge = edge_read(opts["--input"])
        detected, by = detection(edge)
        print(json.dumps({"base": [0.8, 0.5, 0.3], "bw": False, "detected": detected, "detected_by": by,
                          "confidence": 0.9, "edge": edge, "measure": {"name": os.path.basename(opts["--input"])}}))
        return
    if args[:3] != ["render", "--request", "-"]:
        fail("usage: render --request - | analyse ...")
    req = json.load(sys.stdin)
    edge = None if req.get("film") else edge_read(req["input"])
    detected, by = detection(edge)
    if os.environ.get("FAKE_DEVELOP_LOG"):
        with open(os.environ["FAKE_DEVELOP_LOG"], "a") as f:
            f.write(json.dumps(req) + "\n")
    known = {"balance", "exposure", "warmth", "tint", "brightness", "contrast", "saturation", "shadows",
             "highlights", "texture", "sharpen", "dust", "bw_tone"}
    for k in req.get("settings", {}):
        if k not in known:
            fail(f"Unknown setting {k}.")
    with open(req["input"], "rb") as f:
        head = f.read(4)
    if head == b"BAD!":
        fail("This file is not a raw photo the converter can read.")
    if head == b"OOM!":  # the core's own fault, not the file's
        fail("Not enough memory to convert this photo", status=3)
    side = req.get("max_side") or 640
    w, h = side, side * 2 // 3
    if req.get("rotate") in (90, 270):
        w, h = h, w
    if os.path.exists(os.environ.get("FAKE_DEVELOP_FULL") or "/nonexistent"):
        fail("Cannot write the JPEG file: the disk is full")  # as the core words ENOSPC
    tmp = req["output"] + ".part"
    try:
        if req["format"] == "tiff":
            import numpy
            import tifffile
            tifffile.imwrite(tmp, numpy.full((h, w, 3), 30000, dtype=numpy.uint16))
        else:
            from PIL import Image
            Image.new("RGB", (w, h), (200, 150, 100)).save(tmp, "JPEG", quality=req.get("quality", 90))
        os.replace(tmp, req["output"])
    except OSError as e:
        if os.path.exists(tmp):
            os.unlink(tmp)
        # as the core words a full disk
        fail("Cannot write the JPEG file: the disk is full" if e.errno == errno.ENOSPC
             else "The picture could not be written.")
    if req.get("sample") and not os.path.exists(req["sample"]):
        with open(req["sample"], "wb") as s:  # the real core keeps the decoded photo here
            s.write(b"sample of " + req["input"].encode())
    print(json.dumps({"width": w, "height": h, "film": req.get("film") or detected, "detected": detected,
                      "detected_by": by, "confidence": 0.9, "edge": edge}))


main()
