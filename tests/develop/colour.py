"""Colour maths for the core's tests: sRGB, CIELAB (D65) and CIEDE2000."""
import itertools

import numpy as np

SRGB_TO_XYZ = np.array([[0.4124564, 0.3575761, 0.1804375],
                        [0.2126729, 0.7151522, 0.0721750],
                        [0.0193339, 0.1191920, 0.9503041]])
WHITE_D65 = np.array([0.95047, 1.0, 1.08883])


def srgb_to_linear(e):
    e = np.asarray(e, dtype=np.float64)
    return np.where(e <= 0.04045, e / 12.92, ((e + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    v = np.clip(np.asarray(v, dtype=np.float64), 0, 1)
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)


def linear_to_lab(rgb):
    xyz = np.clip(rgb, 0, None) @ SRGB_TO_XYZ.T / WHITE_D65
    d = 6 / 29
    f = np.where(xyz > d ** 3, np.cbrt(xyz), xyz / (3 * d * d) + 4 / 29)
    L = 116 * f[..., 1] - 16
    a = 500 * (f[..., 0] - f[..., 1])
    b = 200 * (f[..., 1] - f[..., 2])
    return np.stack([L, a, b], axis=-1)


def ciede2000(lab1, lab2):
    L1, a1, b1 = np.moveaxis(lab1, -1, 0)
    L2, a2, b2 = np.moveaxis(lab2, -1, 0)
    C1, C2 = np.hypot(a1, b1), np.hypot(a2, b2)
    Cm = (C1 + C2) / 2
    G = 0.5 * (1 - np.sqrt(Cm ** 7 / (Cm ** 7 + 25.0 ** 7)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    C1p, C2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dLp = L2 - L1
    dCp = C2p - C1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    dh = np.where(C1p * C2p == 0, 0, dh)
    dHp = 2 * np.sqrt(C1p * C2p) * np.sin(np.radians(dh / 2))
    Lpm = (L1 + L2) / 2
    Cpm = (C1p + C2p) / 2
    hsum = h1p + h2p
    hpm = np.where(np.abs(h1p - h2p) > 180, (hsum + 360) / 2, hsum / 2) % 360
    hpm = np.where(C1p * C2p == 0, hsum, hpm)
    T = (1 - 0.17 * np.cos(np.radians(hpm - 30)) + 0.24 * np.cos(np.radians(2 * hpm))
         + 0.32 * np.cos(np.radians(3 * hpm + 6)) - 0.20 * np.cos(np.radians(4 * hpm - 63)))
    dtheta = 30 * np.exp(-(((hpm - 275) / 25) ** 2))
    Rc = 2 * np.sqrt(Cpm ** 7 / (Cpm ** 7 + 25.0 ** 7))
    Sl = 1 + 0.015 * (Lpm - 50) ** 2 / np.sqrt(20 + (Lpm - 50) ** 2)
    Sc = 1 + 0.045 * Cpm
    Sh = 1 + 0.015 * Cpm * T
    Rt = -np.sin(np.radians(2 * dtheta)) * Rc
    return np.sqrt((dLp / Sl) ** 2 + (dCp / Sc) ** 2 + (dHp / Sh) ** 2 + Rt * (dCp / Sc) * (dHp / Sh))


def best_gain_delta_e(result_linear, known_linear):
    """Mean CIEDE2000 of result vs known after the one overall gain (in linear light) that fits best."""
    ry = result_linear @ np.array([0.2126, 0.7152, 0.0722])
    ky = known_linear @ np.array([0.2126, 0.7152, 0.0722])
    ok = (ry > 1e-4) & (ky > 1e-4)
    start = np.exp(np.median(np.log(ky[ok] / ry[ok]))) if ok.any() else 1.0
    lab_known = linear_to_lab(known_linear)

    def score(g):
        return float(np.mean(ciede2000(linear_to_lab(result_linear * g), lab_known)))

    # Coarse steps over two stops each way, then a fine pass around the best.
    grid = start * 2.0 ** np.linspace(-2, 2, 17)
    best_g = min(grid, key=score)
    fine = best_g * 2.0 ** np.linspace(-0.25, 0.25, 11)
    return min(score(g) for g in fine)


def chroma_delta_e(result_linear, known_linear, per_channel=False):
    """Mean CIEDE2000 of chroma and hue (lightness left out) of result vs known, after the one overall gain
    that matches their median luminance, or (per_channel) the gain per channel that fits best."""
    weights = np.array([0.2126, 0.7152, 0.0722])
    ry, ky = result_linear @ weights, known_linear @ weights
    ok = (ry > 1e-4) & (ky > 1e-4)
    g = np.full(3, np.exp(np.median(np.log(ky[ok] / ry[ok]))) if ok.any() else 1.0)
    result = result_linear.reshape(-1, 3)
    lab_known = linear_to_lab(known_linear.reshape(-1, 3))

    def score(gains, every=1):
        lab = linear_to_lab(result[::every] * gains)
        lab[..., 0] = lab_known[::every, 0]  # lightness left out
        return float(np.mean(ciede2000(lab, lab_known[::every])))

    if not per_channel:
        return score(g)
    # Pattern search in log gains, halving the step, on every 7th pixel (the fit hardly changes; the score
    # is then taken on all). Moves along one channel alone stall where the best gains lie along a diagonal
    # (raising red and lowering blue together), so every direction is tried, one channel alone first.
    moves = sorted((np.array(m) for m in itertools.product((-1, 0, 1), repeat=3) if any(m)),
                   key=lambda m: np.abs(m).sum())
    best = score(g, 7)
    step = 0.2
    while step > 0.003:
        for m in moves:
            t = g * 2.0 ** (step * m)
            s = score(t, 7)
            if s < best:
                best, g = s, t
                break
        else:
            step /= 2
    return score(g)
