"""An independent NumPy model of the DNG colour model for LinearRaw files:
camera RGB -> XYZ D50 at the white balance, written from the format's
description, and synthetic LinearRaw DNGs to hold dng.develop to it."""

from __future__ import annotations

from fractions import Fraction

import numpy as np

import dng
from fixtures.dngfile import make_dng
from fixtures.tiffwriter import ASCII, BYTE, RATIONAL, SHORT, SRATIONAL, Tag

D50_XY = np.array([0.3457, 0.3585])
BRAD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])
# mired, u, v, slope of the isotemperature lines
LINES = np.array([
    [0, .18006, .26352, -.24341], [10, .18066, .26589, -.25479], [20, .18133, .26846, -.26876],
    [30, .18208, .27119, -.28539], [40, .18293, .27407, -.30470], [50, .18388, .27709, -.32675],
    [60, .18494, .28021, -.35156], [70, .18611, .28342, -.37915], [80, .18740, .28668, -.40955],
    [90, .18880, .28997, -.44278], [100, .19032, .29326, -.47888], [125, .19462, .30141, -.58204],
    [150, .19962, .30921, -.70471], [175, .20525, .31647, -.84901], [200, .21142, .32312, -1.0182],
    [225, .21807, .32909, -1.2168], [250, .22511, .33439, -1.4512], [275, .23247, .33904, -1.7298],
    [300, .24010, .34308, -2.0637], [325, .24792, .34655, -2.4681], [350, .25591, .34951, -2.9641],
    [375, .26400, .35200, -3.5814], [400, .27218, .35407, -4.3633], [425, .28039, .35577, -5.3762],
    [450, .28863, .35714, -6.7262], [475, .29685, .35823, -8.5955], [500, .30505, .35907, -11.324],
    [525, .31320, .35968, -15.628], [550, .32129, .36011, -23.325], [575, .32931, .36038, -40.770],
    [600, .33724, .36051, -116.45]])
KELVIN = {17: 2850, 21: 6500, 23: 5000, 20: 5500, 24: 3200, 14: 4150}


def xyz(xy):
    x, y = xy
    return np.array([x / y, 1.0, (1 - x - y) / y])


D50 = xyz(D50_XY)


def cct(xy):
    x, y = xy
    u, v = 2 * x / (1.5 - x + 6 * y), 3 * y / (1.5 - x + 6 * y)
    norm = np.sqrt(1 + LINES[:, 3] ** 2)
    dist = ((v - LINES[:, 2]) - (u - LINES[:, 1]) * LINES[:, 3]) / norm  # signed, per line
    k = next((i for i in range(1, 31) if dist[i] <= 0), 30)
    d1 = max(-dist[k], 0.0)
    f = 0.0 if k == 1 else d1 / (dist[k - 1] + d1)
    return 1e6 / (LINES[k - 1, 0] * f + LINES[k, 0] * (1 - f))


def model_camera_to_xyz(p):
    """p: the case's parameters; returns (CameraToXYZ, camera white)."""
    ab = np.diag(np.asarray(p.get("ab", [1, 1, 1]), float) / min(p.get("ab", [1, 1, 1])))

    def prep_cm(cm):
        cm = np.asarray(cm, float)
        s = (cm @ D50).max()
        return np.round(cm / s if not 0.99 <= s <= 1.01 else cm, 4)

    def prep_fm(fm):
        fm = np.round(np.asarray(fm, float), 4)
        return fm * (D50 / fm.sum(1))[:, None]

    cms = [ab @ np.asarray(p.get(f"cc{i}", np.eye(3))) @ prep_cm(p[f"cm{i}"]) for i in (1, 2) if f"cm{i}" in p]
    fms = [prep_fm(p[f"fm{i}"]) for i in (1, 2) if f"fm{i}" in p]
    ccs = [np.asarray(p.get(f"cc{i}", np.eye(3))) for i in (1, 2) if f"cm{i}" in p]
    temps = [KELVIN[p[f"ill{i}"]] for i in (1, 2) if f"cm{i}" in p]
    if len(cms) == 2 and temps[0] > temps[1]:
        cms, temps, ccs = cms[::-1], temps[::-1], ccs[::-1]
        fms = fms[::-1]

    def g_of(xy):
        if len(cms) == 1:
            return 1.0
        t = cct(xy)
        return float(np.clip((1 / t - 1 / temps[1]) / (1 / temps[0] - 1 / temps[1]), 0, 1))

    def mix(ms, g):
        return ms[0] if len(ms) == 1 else g * ms[0] + (1 - g) * ms[1]

    if "neutral" in p:
        n = np.asarray(p["neutral"], float)
        n = n / n.max()
        xy = D50_XY.copy()
        for k in range(30):
            w = np.linalg.solve(mix(cms, g_of(xy)), n)
            new = w[:2] / w.sum()
            if np.abs(new - xy).sum() < 1e-7:
                xy = new
                break
            xy = (new + xy) / 2 if k == 29 else new
    else:
        xy = np.asarray(p.get("white_xy", (0.3324, 0.3474)), float)
    g = g_of(xy)
    cm = mix(cms, g)
    w = xyz(xy)
    c = np.clip(cm @ w / (cm @ w).max(), 0.001, 1)
    rho = np.clip((BRAD @ w) / (BRAD @ D50), 0.1, 10)
    pm = cm @ np.linalg.inv(BRAD) @ np.diag(rho) @ BRAD
    pm = pm / (pm @ D50).max()
    if fms:
        q = ab @ mix(ccs, g)
        r = np.linalg.solve(q, c)
        return mix(fms, g) @ np.diag(1 / r) @ np.linalg.inv(q), c
    return np.linalg.inv(pm), c


def srational(m):
    return [(Fraction(float(v)).limit_denominator(10000).numerator,
             Fraction(float(v)).limit_denominator(10000).denominator) for v in np.ravel(m)]


def case_dng(p, pixels, raw_tags=(), ifd0_tags=()):
    """A LinearRaw DNG of pixels (H, W, 3) in [0, 1] with the case's tags."""
    tags = [Tag(50706, BYTE, bytes([1, 6, 0, 0])), Tag(50708, ASCII, b"Model\0")]
    for i, (cm_tag, fm_tag, cc_tag, ill_tag) in enumerate(((50721, 50964, 50723, 50778),
                                                             (50722, 50965, 50724, 50779)), 1):
        if f"cm{i}" in p:
            tags += [Tag(cm_tag, SRATIONAL, srational(p[f"cm{i}"])), Tag(ill_tag, SHORT, [p[f"ill{i}"]])]
        if f"fm{i}" in p:
            tags.append(Tag(fm_tag, SRATIONAL, srational(p[f"fm{i}"])))
        if f"cc{i}" in p:
            tags.append(Tag(cc_tag, SRATIONAL, srational(p[f"cc{i}"])))
    if "ab" in p:
        tags.append(Tag(50727, RATIONAL, srational(p["ab"])))
    if "neutral" in p:
        tags.append(Tag(50728, RATIONAL, srational(p["neutral"])))
    if "white_xy" in p:
        tags.append(Tag(50729, RATIONAL, srational(p["white_xy"])))
    tags = sorted(tags + list(ifd0_tags), key=lambda t: t.tag)
    samples = np.round(np.clip(pixels, 0, 1) * 65535).astype(np.uint16)
    return make_dng(samples, ifd0_tags=tags, raw_tags=[Tag(50717, SHORT, [65535] * 3), *raw_tags])


CM_A = [[0.6722, -0.0635, -0.0963], [-0.4287, 1.2460, 0.2028], [-0.0908, 0.2162, 0.5668]]
CM_D65 = [[0.6347, -0.0479, -0.0972], [-0.8297, 1.5954, 0.2480], [-0.1968, 0.2131, 0.7649]]
FM_A = [[0.7978, 0.1352, 0.0313], [0.2880, 0.7119, 0.0001], [0.0, 0.0, 0.8249]]
FM_D65 = [[0.7100, 0.1900, 0.0642], [0.2600, 0.7300, 0.0100], [0.0200, 0.0400, 0.7649]]
CC = [[1.02, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 0.97]]
CASES = {
    "single, neutral": {"cm1": CM_D65, "ill1": 21, "neutral": [0.5, 1.0, 0.7]},
    "single, white xy": {"cm1": CM_D65, "ill1": 21, "white_xy": [0.3127, 0.3290]},
    "single, no white": {"cm1": CM_A, "ill1": 17},
    "dual, neutral": {"cm1": CM_A, "ill1": 17, "cm2": CM_D65, "ill2": 21, "neutral": [0.45, 1.0, 0.62]},
    "dual swapped, warm white": {"cm1": CM_D65, "ill1": 21, "cm2": CM_A, "ill2": 17, "neutral": [0.8, 1.0, 0.35]},
    "dual, forward matrices": {"cm1": CM_A, "ill1": 17, "cm2": CM_D65, "ill2": 21, "fm1": FM_A, "fm2": FM_D65,
                               "neutral": [0.5, 1.0, 0.6]},
    "single forward matrix, calibration": {"cm1": CM_D65, "ill1": 21, "fm1": FM_D65, "cc1": CC,
                                           "neutral": [0.5, 1.0, 0.7]},
    "dual, calibration, analog balance": {"cm1": CM_A, "ill1": 17, "cm2": CM_D65, "ill2": 21, "cc1": CC, "cc2": CC,
                                          "ab": [1.1, 1.0, 0.9], "neutral": [0.5, 1.0, 0.66]},
    "dual, white xy between": {"cm1": CM_A, "ill1": 17, "cm2": CM_D65, "ill2": 21, "white_xy": [0.38, 0.38]},
}


def test_pixels(seed=0):
    rng = np.random.default_rng(seed)
    return rng.uniform(0.02, 0.6, (4, 6, 3))


def develop_and_model(p):
    pixels = np.round(test_pixels() * 65535) / 65535
    got = dng.develop(case_dng(p, pixels), space="xyz-d50", look="linear")
    m, c = model_camera_to_xyz(p)
    want = np.einsum("ij,hwj->hwi", m, np.minimum(pixels, c))
    return got, want


def check_cases():
    diffs = {name: float(np.abs(np.subtract(*develop_and_model(p))).max()) for name, p in CASES.items()}
    return max(diffs.values()), diffs


# -- CIEDE2000 on a chart ------------------------------------------------------
def lab(xyz_d50):
    t = xyz_d50 / D50
    f = np.where(t > (6 / 29) ** 3, np.cbrt(t), t / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def ciede2000(lab1, lab2):
    L1, a1, b1 = np.moveaxis(lab1, -1, 0)
    L2, a2, b2 = np.moveaxis(lab2, -1, 0)
    C1, C2 = np.hypot(a1, b1), np.hypot(a2, b2)
    Cm = (C1 + C2) / 2
    G = 0.5 * (1 - np.sqrt(Cm ** 7 / (Cm ** 7 + 25 ** 7)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    C1p, C2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p, h2p = np.degrees(np.arctan2(b1, a1p)) % 360, np.degrees(np.arctan2(b2, a2p)) % 360
    dLp, dCp = L2 - L1, C2p - C1p
    dh = h2p - h1p
    dh = np.where(C1p * C2p == 0, 0, np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh)))
    dHp = 2 * np.sqrt(C1p * C2p) * np.sin(np.radians(dh / 2))
    Lm, Cmp = (L1 + L2) / 2, (C1p + C2p) / 2
    hs = h1p + h2p
    hm = np.where(C1p * C2p == 0, hs, np.where(np.abs(h1p - h2p) <= 180, hs / 2,
                                              np.where(hs < 360, (hs + 360) / 2, (hs - 360) / 2)))
    T = (1 - 0.17 * np.cos(np.radians(hm - 30)) + 0.24 * np.cos(np.radians(2 * hm))
         + 0.32 * np.cos(np.radians(3 * hm + 6)) - 0.20 * np.cos(np.radians(4 * hm - 63)))
    SL = 1 + 0.015 * (Lm - 50) ** 2 / np.sqrt(20 + (Lm - 50) ** 2)
    SC, SH = 1 + 0.045 * Cmp, 1 + 0.015 * Cmp * T
    RT = -2 * np.sqrt(Cmp ** 7 / (Cmp ** 7 + 25 ** 7)) * np.sin(np.radians(60 * np.exp(-((hm - 275) / 25) ** 2)))
    return np.sqrt((dLp / SL) ** 2 + (dCp / SC) ** 2 + (dHp / SH) ** 2 + RT * (dCp / SC) * (dHp / SH))


# The 24 patches of a ColorChecker, CIE L*a*b* D50 (published averages).
CHART_LAB = np.array([
    [37.99, 13.56, 14.06], [65.71, 18.13, 17.81], [49.93, -4.88, -21.93], [43.14, -13.10, 21.91],
    [55.11, 8.84, -25.40], [70.72, -33.40, -0.20], [62.66, 36.07, 57.10], [40.02, 10.41, -45.96],
    [51.12, 48.24, 16.25], [30.33, 22.98, -21.59], [72.53, -23.71, 57.26], [71.94, 19.36, 67.86],
    [28.78, 14.18, -50.30], [55.26, -38.34, 31.37], [42.10, 53.38, 28.19], [81.73, 4.04, 79.82],
    [51.94, 49.99, -14.57], [51.04, -28.63, -28.64], [96.54, -0.43, 1.19], [81.26, -0.64, -0.34],
    [66.77, -0.73, -0.50], [50.87, -0.15, -0.27], [35.66, -0.42, -1.23], [20.46, -0.08, -0.97]])


def lab_to_xyz(L):
    fy = (L[:, 0] + 16) / 116
    f = np.stack([fy + L[:, 1] / 500, fy, fy - L[:, 2] / 200], -1)
    t = np.where(f > 6 / 29, f ** 3, 3 * (6 / 29) ** 2 * (f - 4 / 29))
    return t * D50


def chart_round_trip():
    """The chart written as camera values through the inverse model (dual
    illuminant, forward matrices), developed back to XYZ D50."""
    p = CASES["dual, forward matrices"]
    m, c = model_camera_to_xyz(p)
    camera = lab_to_xyz(CHART_LAB) @ np.linalg.inv(m).T * 0.9  # a little below the white
    got = dng.develop(case_dng(p, camera.reshape(4, 6, 3)), space="xyz-d50", look="linear").reshape(-1, 3) / 0.9
    de = ciede2000(CHART_LAB, lab(got))
    return float(de.mean()), float(de.max())
