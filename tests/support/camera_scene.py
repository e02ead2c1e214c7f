"""Camera photos of scenes with no film in view, written as the camera's raw values (linear DNGs): what the core
must not take for film although it takes every photo for a negative.

A facade seen square on: a sunlit wall with rows of windows of dark glass, evenly spaced, one row per floor,
the sky above it beyond the sensor's clip; or the same at dusk or at night, its windows lit. A page of print under a lamp, with the camera balanced between daylight and lamplight: its white
warm, but not as orange as a colour negative's mask.
"""
import numpy as np

import make_negative


def facade(path, width=2400, height=1600, floors=5, per_floor=12, floor_pitch=2.4, light="day"):
    """Windows 1.2 m wide, 1.5 m high, 2.5 m apart; floors `floor_pitch` windows' sizes apart (3.2 m at 2.4).
    light: "day" (a sunlit wall, dark glass, the sky clipped), "dusk" (the rooms' lamps clipped in the windows,
    the wall in the last daylight, lighter than the sky behind the building) or "night" (the lamps clipped in
    the windows of a dark wall, under clouds lit by the town)."""
    rng = np.random.default_rng(11)
    wall, glass, sky = {"day": (0.54, 0.05, 1.0), "dusk": (0.2, 1.5, 0.12), "night": (0.01, 1.5, 0.3)}[light]
    value = np.empty((height, width, 3))
    value[:] = wall * np.array([1.0, 0.97, 0.92])
    metre = width / (per_floor * 2.5 + 2)
    ww, wh = int(1.2 * metre), int(1.5 * metre)
    size = np.sqrt(1.2 * 1.5) * metre
    top = int(0.15 * height)
    value[:top] = sky
    for f in range(floors):
        y = int(top + 0.8 * metre + f * floor_pitch * size)
        if y + wh >= height:
            break
        for k in range(per_floor):
            x = int((1 + 2.5 * k + 0.65) * metre)
            value[y:y + wh, x:x + ww] = glass * (0.8 + 0.4 * rng.random())  # reflections, or rooms lit unlike
    make_negative.write_dng(str(path), np.clip(value, 0, 1), linear=True)


def lamp_page(path, width=1800, height=1200):
    """A page of print lit by a lamp: lines of words, and a column of small square bullets beside them."""
    rng = np.random.default_rng(5)
    white = 0.8 * np.array([1.0, 0.78, 0.56])  # a warm white: under a lamp, the camera half balanced for it
    value = np.empty((height, width, 3))
    value[:] = white
    line_h = 18
    for y in range(120, height - 120, 2 * line_h):
        value[y:y + line_h // 2, 90:102] = 0.05 * white  # the bullet
        x = 140
        while x < width - 200:
            word = int(rng.integers(30, 140))
            value[y:y + line_h // 2, x:x + word] = 0.08 * white
            x += word + 14
    make_negative.write_dng(str(path), np.clip(value, 0, 1), linear=True)
