"""The DNG colour model: camera RGB to XYZ D50 from the file's matrices,
calibration, analog balance and forward matrices, interpolated between
its illuminants at the white balance; then the output spaces and curves."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np

from . import cmf_data as _cmf_data
from . import tone_data as _tone_data

XY_D50 = (0.3457, 0.3585)
XY_D55 = (0.3324, 0.3474)


def round_away(x: float, digits: int) -> float:
    """x to `digits` decimals, halves away from zero, as the reference rounds
    the numbers it reads before using them."""
    scale = 10.0 ** digits
    return math.copysign(math.floor(abs(x) * scale + 0.5) / scale, x)


def xy_to_xyz(xy: Sequence[float]) -> np.ndarray:
    x = min(max(float(xy[0]), 1e-6), 0.999999)
    y = min(max(float(xy[1]), 1e-6), 0.999999)
    if x + y > 0.999999:
        s = 0.999999 / (x + y)
        x, y = x * s, y * s
    return np.array([x / y, 1.0, (1 - x - y) / y])


def xyz_to_xy(xyz: np.ndarray) -> tuple[float, float]:
    s = float(np.sum(xyz))
    if s <= 0:
        return XY_D50
    return float(xyz[0] / s), float(xyz[1] / s)


D50 = xy_to_xyz(XY_D50)

# Robertson's isotemperature lines: mired, u, v, slope (CIE 1960 UCS). The
# row at 325 mired keeps the reference renderer's u = 0.24702 (the published
# table has 0.24792), so temperatures between ~2857 and 3333 K match it.
_ROBERTSON = np.array([
    (0, 0.18006, 0.26352, -0.24341), (10, 0.18066, 0.26589, -0.25479), (20, 0.18133, 0.26846, -0.26876),
    (30, 0.18208, 0.27119, -0.28539), (40, 0.18293, 0.27407, -0.30470), (50, 0.18388, 0.27709, -0.32675),
    (60, 0.18494, 0.28021, -0.35156), (70, 0.18611, 0.28342, -0.37915), (80, 0.18740, 0.28668, -0.40955),
    (90, 0.18880, 0.28997, -0.44278), (100, 0.19032, 0.29326, -0.47888), (125, 0.19462, 0.30141, -0.58204),
    (150, 0.19962, 0.30921, -0.70471), (175, 0.20525, 0.31647, -0.84901), (200, 0.21142, 0.32312, -1.0182),
    (225, 0.21807, 0.32909, -1.2168), (250, 0.22511, 0.33439, -1.4512), (275, 0.23247, 0.33904, -1.7298),
    (300, 0.24010, 0.34308, -2.0637), (325, 0.24702, 0.34655, -2.4681), (350, 0.25591, 0.34951, -2.9641),
    (375, 0.26400, 0.35200, -3.5814), (400, 0.27218, 0.35407, -4.3633), (425, 0.28039, 0.35577, -5.3762),
    (450, 0.28863, 0.35714, -6.7262), (475, 0.29685, 0.35823, -8.5955), (500, 0.30505, 0.35907, -11.324),
    (525, 0.31320, 0.35968, -15.628), (550, 0.32129, 0.36011, -23.325), (575, 0.32931, 0.36038, -40.770),
    (600, 0.33724, 0.36051, -116.45)])
_TINT_SCALE = -3000.0


def _line_direction(i: int) -> tuple[float, float]:
    t = _ROBERTSON[i, 3]
    n = math.hypot(1.0, t)
    return 1.0 / n, t / n


def temperature_tint(xy: Sequence[float]) -> tuple[float, float]:
    """Correlated colour temperature (K) and tint of a chromaticity."""
    x, y = float(xy[0]), float(xy[1])
    d = 1.5 - x + 6 * y
    u, v = 2 * x / d, 3 * y / d
    last_dt = last_du = last_dv = 0.0
    for i in range(1, len(_ROBERTSON)):
        du, dv = _line_direction(i)
        uu, vv = u - _ROBERTSON[i, 1], v - _ROBERTSON[i, 2]
        dt = -uu * dv + vv * du
        if dt <= 0 or i == len(_ROBERTSON) - 1:
            dt = -min(dt, 0.0)
            f = 0.0 if i == 1 else dt / (last_dt + dt)
            mired = _ROBERTSON[i - 1, 0] * f + _ROBERTSON[i, 0] * (1 - f)
            temperature = 1e6 / mired if mired > 0 else math.inf
            uu = u - (_ROBERTSON[i - 1, 1] * f + _ROBERTSON[i, 1] * (1 - f))
            vv = v - (_ROBERTSON[i - 1, 2] * f + _ROBERTSON[i, 2] * (1 - f))
            du, dv = du * (1 - f) + last_du * f, dv * (1 - f) + last_dv * f
            n = math.hypot(du, dv)
            return temperature, (uu * du + vv * dv) / n * _TINT_SCALE
        last_dt, last_du, last_dv = dt, du, dv
    raise AssertionError("unreachable")


def temperature_tint_to_xy(temperature: float, tint: float = 0.0) -> tuple[float, float]:
    """The chromaticity of a temperature (K) and tint, by the same lines."""
    mired = 1e6 / temperature
    for i in range(1, len(_ROBERTSON)):
        if mired < _ROBERTSON[i, 0] and i < len(_ROBERTSON) - 1:
            continue
        f = (_ROBERTSON[i, 0] - mired) / (_ROBERTSON[i, 0] - _ROBERTSON[i - 1, 0])
        u = _ROBERTSON[i - 1, 1] * f + _ROBERTSON[i, 1] * (1 - f)
        v = _ROBERTSON[i - 1, 2] * f + _ROBERTSON[i, 2] * (1 - f)
        du0, dv0 = _line_direction(i - 1)
        du1, dv1 = _line_direction(i)
        du, dv = du0 * f + du1 * (1 - f), dv0 * f + dv1 * (1 - f)
        n = math.hypot(du, dv)
        offset = tint / _TINT_SCALE
        u, v = u + du / n * offset, v + dv / n * offset
        d = 2 * u - 8 * v + 4
        return 3 * u / d, 2 * v / d
    raise AssertionError("unreachable")


# CalibrationIlluminant codes -> temperature (K); 0 and unknown codes -> 0.
_TEMPERATURES = {17: 2850, 3: 2850, 24: 3200, 23: 5000, 20: 5500, 1: 5500, 4: 5500, 9: 5500, 18: 5500,
                 21: 6500, 10: 6500, 19: 6500, 22: 7500, 11: 7500, 12: 6400, 13: 5050, 2: 4150, 14: 4150,
                 15: 3525, 16: 2925}
# ... and chromaticity, for the weights between three illuminants.
_LIGHT_XY = {17: (0.4476, 0.4074), 3: (0.4476, 0.4074), 18: (0.348483, 0.351747), 19: (0.310061, 0.316150),
             20: XY_D55, 1: XY_D55, 4: XY_D55, 9: XY_D55, 21: (0.3127, 0.3290), 10: (0.3127, 0.3290),
             22: (0.2990, 0.3149), 11: (0.2990, 0.3149), 12: (0.31310, 0.33727), 13: (0.34588, 0.35875),
             14: (0.37417, 0.37281), 2: (0.37208, 0.37529), 15: (0.40910, 0.39430), 16: (0.44018, 0.40329)}


_CMF = np.asarray(_cmf_data.CMF_1931)


def illuminant_data_xy(data: Any) -> tuple[float, float] | None:
    """The white of IlluminantData: its chromaticity, or its spectrum
    weighted by the CIE 1931 observer at 1 nm from 360 to 830 nm (held
    beyond its ends, linear between samples), each sum over its column's."""
    if data is None:
        return None
    if data["type"] == 0:
        return float(data["xy"][0]), float(data["xy"][1])
    samples = np.asarray(data["samples"], dtype=np.float64)
    at = data["first_nm"] + data["spacing_nm"] * np.arange(samples.size)
    nm = np.arange(_cmf_data.FIRST_NM, _cmf_data.FIRST_NM + len(_CMF), dtype=np.float64)
    power = np.interp(np.clip(nm, at[0], at[-1]), at, samples)
    xyz = (power[:, None] * _CMF).sum(0) / _CMF.sum(0)
    total = float(xyz.sum())
    if not total > 0 or not np.all(np.isfinite(xyz)):
        return None
    return float(xyz[0] / total), float(xyz[1] / total)


def illuminant_temperature(code: int | None) -> float:
    return float(_TEMPERATURES.get(code or 0, 0))


def illuminant_xy(code: int) -> tuple[float, float]:
    if code == 24:
        return temperature_tint_to_xy(3200.0, 0.0)
    return _LIGHT_XY.get(code, XY_D50)


BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])


def bradford(xyz_from: np.ndarray, xyz_to: np.ndarray = D50) -> np.ndarray:
    w = np.maximum(BRADFORD @ xyz_from, 0)
    d = np.maximum(BRADFORD @ xyz_to, 0)
    with np.errstate(divide="ignore", invalid="ignore"):
        rho = np.where(d > 0, np.clip(w / np.where(d > 0, d, 1), 0.1, 10.0), 10.0)
    out: np.ndarray = np.linalg.inv(BRADFORD) @ np.diag(rho) @ BRADFORD
    return out


@dataclass
class Illuminant:
    """One calibration set of the profile."""
    code: int
    temperature: float
    colour_matrix: np.ndarray           # CM' = AB CC CM (n x 3)
    forward_matrix: np.ndarray | None   # 3 x n
    calibration: np.ndarray             # CC (n x n)
    hue_sat: np.ndarray | None
    light_xy: tuple[float, float] | None = None  # of code 255: its IlluminantData's white
    reduction: np.ndarray | None = None          # 3 x n, more than 3 planes only

    @property
    def light(self) -> Any:
        """What tells two lights apart: the code, and for 255 its white."""
        return (self.code, self.light_xy) if self.code == 255 else self.code


def table_dims(dims: Any) -> tuple[int, int, int] | None:
    """A HueSatMap or LookTable's (hues, saturations, values); values default to 1."""
    if not dims or len(dims) < 2:
        return None
    return int(dims[0]), int(dims[1]), int(dims[2]) if len(dims) >= 3 else 1


def hue_sat_table(data: Any, dims: tuple[int, int, int]) -> np.ndarray | None:
    """A table as (V, H, S, 3), the omitted saturation 0 filled in (its
    entries copy saturation 1, with value scale 1); None when the count fits
    neither form. A stored saturation-0 entry's value scale is taken as 1,
    as the reference renders it (it warns that one must be 1)."""
    h, s, v = dims
    a = np.asarray(data, dtype=np.float32)
    if a.size == h * s * v * 3:
        full = a.reshape(v, h, s, 3).copy()
        full[:, :, 0, 2] = 1.0
        return full
    if s >= 2 and a.size == h * (s - 1) * v * 3:
        t = a.reshape(v, h, s - 1, 3)
        first = t[:, :, :1].copy()
        first[..., 2] = 1.0
        return np.concatenate([first, t], axis=2)
    return None


def _matrix(values: Any, rows: int, cols: int) -> np.ndarray | None:
    if values is None:
        return None
    a = np.asarray(values, dtype=np.float64).ravel()
    if a.size != rows * cols:
        return None
    return a.reshape(rows, cols)


def invertible(m: np.ndarray) -> bool:
    """A matrix whose columns span its space well enough to invert (a
    non-square one: to take its pseudo-inverse)."""
    if not np.all(np.isfinite(m)) or not np.any(m):
        return False
    s = np.linalg.svd(m, compute_uv=False)
    return bool(s[-1] > 1e-9 * s[0])


def _normalized_colour_matrix(cm: np.ndarray) -> np.ndarray:
    s = float(np.max(cm @ D50))
    if s > 0 and not 0.99 <= s <= 1.01:
        cm = cm / s
    return np.round(cm, 4)


def _normalized_forward_matrix(fm: np.ndarray) -> np.ndarray:
    fm = np.round(fm, 4)
    sums = fm.sum(axis=1)
    scale = np.where(sums != 0, D50 / np.where(sums != 0, sums, 1), 1.0)
    return fm * scale[:, None]


class Profile:
    """The colour model of one file."""

    def __init__(self, meta: dict[str, Any]):
        tags = meta["colour"]
        n = 3 if meta["photometric_interpretation"] == 32803 else max(int(meta["samples_per_pixel"]), 1)
        self.planes = n
        ab = np.asarray(tags["analog_balance"] or [], dtype=np.float64)
        if ab.size != n or np.any(ab <= 0):
            self.analog_balance = np.eye(n)
        else:
            self.analog_balance = np.diag([round_away(v, 6) for v in ab / ab.min()])
        same_signature = tags["camera_calibration_signature"] == tags["profile_calibration_signature"]
        self.colorimetric_reference = tags["colorimetric_reference"] or 0
        self.hue_sat_dims = table_dims(tags["profile_hue_sat_map_dims"])
        if n > 3:  # the 45 keys hold 3 x 3 only
            cms = [tags["color_matrix_1"], tags["color_matrix_2"], tags["color_matrix_3"]]
            fms = [tags["forward_matrix_1"], tags["forward_matrix_2"], tags["forward_matrix_3"]]
        else:
            cms = [meta["color_matrix_1"], meta["color_matrix_2"], tags["color_matrix_3"]]
            fms = [meta["forward_matrix_1"], meta["forward_matrix_2"], tags["forward_matrix_3"]]
        ccs = [tags["camera_calibration_1"], tags["camera_calibration_2"], tags["camera_calibration_3"]]
        hsms = [tags["profile_hue_sat_map_data_1"], tags["profile_hue_sat_map_data_2"],
                tags["profile_hue_sat_map_data_3"]]
        codes = [meta["calibration_illuminant_1"], meta["calibration_illuminant_2"], tags["calibration_illuminant_3"]]
        lights = [illuminant_data_xy(tags[f"illuminant_data_{i}"]) if code == 255 else None
                  for i, code in enumerate(codes, 1)]
        rms = [tags["reduction_matrix_1"], tags["reduction_matrix_2"], tags["reduction_matrix_3"]]
        sets: list[Illuminant] = []
        for cm, fm, cc, hsm, code, light, rm in zip(cms, fms, ccs, hsms, codes, lights, rms):
            # A matrix that cannot be inverted ends the sets as a missing one
            # does; an unusable calibration or forward matrix is left out.
            m = _matrix(cm, n, 3)
            if m is None or not invertible(m):
                break
            c = _matrix(cc, n, n) if same_signature else None
            c = np.round(c, 4) if c is not None and invertible(c) else np.eye(n)
            f = _matrix(fm, 3, n)
            f = f if f is not None and invertible(f) else None
            r = _matrix(rm, 3, n) if n > 3 else None
            r = np.round(r, 4) if r is not None and invertible(r) else None
            temperature = temperature_tint(light)[0] if light is not None else illuminant_temperature(code)
            sets.append(Illuminant(int(code or 0), temperature,
                                   self.analog_balance @ c @ _normalized_colour_matrix(m),
                                   None if f is None else _normalized_forward_matrix(f), c,
                                   self._hue_sat(hsm), light, r))
        if not sets and n == 1:
            sets = [Illuminant(0, 0.0, np.linalg.pinv(D50[:, None]), D50[:, None].copy(), np.eye(1), None)]
        # Without a usable ColorMatrix1 only the camera's own channels can be given.
        self.sets = self._usable(sets) if sets else []

    @property
    def usable(self) -> bool:
        return bool(self.sets)

    NOT_USABLE = "the file has no usable ColorMatrix1 (absent, all zeros or not invertible): its colours are unknown"

    def _hue_sat(self, data: Any) -> np.ndarray | None:
        if data is None or self.hue_sat_dims is None:
            return None
        return hue_sat_table(data, self.hue_sat_dims)

    @staticmethod
    def _usable(sets: list[Illuminant]) -> list[Illuminant]:
        if len(sets) >= 3:
            lights = [s.light for s in sets[:3]]
            known = all(s.temperature > 0 for s in sets[:3]) and len(set(lights)) == 3
            fm_all_or_none = len({s.forward_matrix is None for s in sets[:3]}) == 1
            hs_all_or_none = len({s.hue_sat is None for s in sets[:3]}) == 1
            rm_all_or_none = len({s.reduction is None for s in sets[:3]}) == 1
            if known and fm_all_or_none and hs_all_or_none and rm_all_or_none:
                return sets[:3]
        if len(sets) >= 2:
            a, b = sets[0], sets[1]
            if a.code and b.code and a.light != b.light and a.temperature > 0 and b.temperature > 0 \
                    and a.temperature != b.temperature:
                return [a, b] if a.temperature < b.temperature else [b, a]
        return sets[:1]

    # -- interpolation at a white -------------------------------------------------
    def weights(self, xy: Sequence[float]) -> list[float]:
        if len(self.sets) == 1:
            return [1.0]
        t, tint = temperature_tint(xy)
        if len(self.sets) == 2:
            t1, t2 = self.sets[0].temperature, self.sets[1].temperature
            if t <= t1:
                g = 1.0
            elif t >= t2:
                g = 0.0
            else:
                g = (1 / t - 1 / t2) / (1 / t1 - 1 / t2)
            return [g, 1 - g]

        def point(temperature: float, tnt: float) -> np.ndarray:
            return np.array([tnt / 200.0, min(1500.0 / temperature, 1.0)])

        p = point(t, tint)
        w = []
        for s in self.sets:
            lt, ltint = temperature_tint(s.light_xy or illuminant_xy(s.code))
            w.append(1.0 / (float(np.sum((p - point(lt, ltint)) ** 2)) + 1e-8))
        w_arr = np.array(w) / sum(w)
        w_arr = w_arr * w_arr * (3 - 2 * w_arr)
        w_arr = np.clip((w_arr - 0.02) / 0.98, 0, 1)
        w_arr = w_arr / w_arr.sum() if w_arr.sum() > 0 else np.full(3, 1 / 3)
        w1, w2 = float(w_arr[0]), float(w_arr[1])
        return [w1, w2, max(1 - w1 - w2, 0.0)]

    def blend(self, weights: list[float], pick: Any) -> Any:
        items = [pick(s) for s in self.sets]
        present = [(w, m) for w, m in zip(weights, items) if m is not None]
        if not present:
            return None
        if len(present) < len(items):
            return present[0][1]  # a single forward matrix or table is used alone
        return sum(w * m for w, m in present)

    def colour_matrix(self, xy: Sequence[float]) -> np.ndarray:
        out: np.ndarray = self.blend(self.weights(xy), lambda s: s.colour_matrix)
        return out

    # -- the white -------------------------------------------------------------
    def white_from_neutral(self, neutral: Sequence[float]) -> tuple[float, float]:
        nt = np.asarray(neutral, dtype=np.float64)
        nt = nt / nt.max()
        xy = XY_D50
        previous = xy
        for k in range(30):
            m = self.colour_matrix(xy)
            xyz = np.linalg.solve(m, nt) if m.shape[0] == 3 else np.linalg.pinv(m) @ nt
            nxt = xyz_to_xy(xyz)
            if abs(nxt[0] - xy[0]) + abs(nxt[1] - xy[1]) < 1e-7:
                return nxt
            if k == 29:
                return (0.5 * (nxt[0] + xy[0]), 0.5 * (nxt[1] + xy[1]))
            previous, xy = xy, nxt
        return previous

    def camera_to_xyz(self, xy: Sequence[float]) -> tuple[np.ndarray, np.ndarray]:
        """CameraToXYZ at white xy, and the camera's white (each channel's clip)."""
        n = self.planes
        w = self.weights(xy)
        cm = self.blend(w, lambda s: s.colour_matrix)
        xyz = xy_to_xyz(xy)
        if n == 1:
            return D50[:, None].copy(), np.ones(1)
        c = cm @ xyz
        c = np.clip(c / c.max(), 0.001, 1.0)
        p = cm @ bradford(xyz)
        scale = float(np.max(p @ D50))
        if not scale > 0:
            raise np.linalg.LinAlgError("the colour matrix maps D50 to no positive value")
        p = p / scale
        fm = self.blend(w, lambda s: s.forward_matrix)
        if fm is not None:
            q = self.analog_balance @ self.blend(w, lambda s: s.calibration)
            qi = np.linalg.inv(q)
            r = qi @ c
            return fm @ np.diag(1.0 / r) @ qi, c
        if n == 3:
            return np.linalg.inv(p), c
        rm = self.blend(w, lambda s: s.reduction)
        if rm is not None:
            return np.linalg.inv(rm @ p) @ rm, c
        return np.linalg.pinv(p), c

    def hue_sat(self, xy: Sequence[float]) -> np.ndarray | None:
        out: np.ndarray | None = self.blend(self.weights(xy), lambda s: s.hue_sat)
        return out


# -- output spaces ---------------------------------------------------------------
# RGB -> XYZ D50 as stored (4 decimals); rows scaled so white maps to D50.
_SPACES = {
    "srgb": ([[.4361, .3851, .1431], [.2225, .7169, .0606], [.0139, .0971, .7141]], "srgb"),
    "adobe-rgb": ([[.6097, .2053, .1492], [.3111, .6257, .0632], [.0195, .0609, .7446]], "gamma22"),
    "prophoto": ([[.7977, .1352, .0313], [.2880, .7119, .0001], [0, 0, .8249]], "gamma18"),
    "display-p3": ([[.5151, .2920, .1571], [.2412, .6922, .0666], [-.0010, .0419, .7843]], "srgb"),
    "rec2020": ([[.6735, .1657, .1251], [.2791, .6753, .0456], [-.0019, .0300, .7971]], "rec709"),
}
RGB_SPACES = tuple(_SPACES)
# One-channel spaces: the Y of XYZ D50 through a gamma curve.
GRAYS = {"gray-2.2": "gamma22", "gray-1.8": "gamma18"}
SPACES = ("srgb", "display-p3", "adobe-rgb", "prophoto", "rec2020", "gray-2.2", "gray-1.8", "xyz-d50", "camera")


def rgb_to_xyz(space: str) -> np.ndarray:
    if space == "xyz-d50" or space in GRAYS:
        return np.eye(3)
    m = np.array(_SPACES[space][0], dtype=np.float64)
    out: np.ndarray = m * (D50 / m.sum(axis=1))[:, None]
    return out


def xyz_to_rgb(space: str) -> np.ndarray:
    """XYZ D50 to the space's linear channels; a gray space gives Y in all three."""
    if space in GRAYS:
        return np.tile(np.array([[0.0, 1.0, 0.0]]), (3, 1))
    return np.linalg.inv(rgb_to_xyz(space))


def _gamma_with_toe(x: np.ndarray, gamma: float, x1: float, y1: float, slope1: float) -> np.ndarray:
    # Below x1 a cubic Hermite from (0, 0, slope 32) to (x1, y1, slope1).
    t = np.clip(x / x1, 0, 1)
    h10, h01, h11 = t ** 3 - 2 * t ** 2 + t, -2 * t ** 3 + 3 * t ** 2, t ** 3 - t ** 2
    toe = h10 * x1 * 32.0 + h01 * y1 + h11 * x1 * slope1
    return np.where(x < x1, toe, np.power(np.maximum(x, x1), 1 / gamma))


def encode(space: str, x: np.ndarray) -> np.ndarray:
    """The space's transfer curve on linear values in [0, 1]."""
    return encode_curve(_SPACES[space][1] if space in _SPACES else GRAYS.get(space, "linear"), x)


def encode_curve(kind: str, x: np.ndarray) -> np.ndarray:
    """A transfer curve by kind: "srgb", "gamma22", "gamma18", "rec709" or "linear"."""
    if kind == "rec709":
        return np.where(x <= 0.0180539685108078, 4.5 * x,
                        1.0992968268094429 * np.power(np.maximum(x, 0.0180539685108078), 0.45) - 0.0992968268094429)
    if kind == "srgb":
        return np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(np.maximum(x, 0.0031308), 1 / 2.4) - 0.055)
    if kind == "gamma22":
        return _gamma_with_toe(x, 2.2, 0.0034800731, 0.0763027458, 9.9661890075)
    if kind == "gamma18":
        return _gamma_with_toe(x, 1.8, 8.2118790552e-4, 0.019310851, 13.064306598)
    return x


def transfer_table(space: str, intervals: int = 4096) -> np.ndarray:
    return encode(space, np.linspace(0.0, 1.0, intervals + 1)).astype(np.float32)


# -- RGB tables ------------------------------------------------------------------
# A table's curve and primaries by their codes in the tag.
RGB_TABLE_CURVES = ("linear", "srgb", "gamma18", "gamma22", "rec709")
RGB_TABLE_PRIMARIES = ("srgb", "adobe-rgb", "display-p3", "rec2020", "prophoto")


def curve_tables(kind: str, intervals: int = 4096) -> tuple[np.ndarray, np.ndarray]:
    """A curve and its inverse, each sampled at intervals + 1 points of [0, 1]."""
    x = np.linspace(0.0, 1.0, intervals + 1)
    fine = np.linspace(0.0, 1.0, 1 << 16 | 1)
    inverse = np.interp(x, encode_curve(kind, fine), fine)
    return encode_curve(kind, x).astype(np.float32), inverse.astype(np.float32)


# -- tone ----------------------------------------------------------------------
MAX_TONE_POINTS = 8192  # the most a ProfileToneCurve may hold, as the reference reads it
_DEFAULT_TONE = np.asarray(_tone_data.DEFAULT_TONE_CURVE, dtype=np.float32)


def default_tone(x: np.ndarray) -> np.ndarray:
    """The default curve's table, read with float32 index arithmetic."""
    t = np.clip(np.asarray(x, dtype=np.float32), 0, 1) * np.float32(1024)
    i = np.minimum(np.floor(t), 1023).astype(np.intp)
    f = t - i.astype(np.float32)
    out: np.ndarray = _DEFAULT_TONE[i] + f * (_DEFAULT_TONE[i + 1] - _DEFAULT_TONE[i])
    return out


def natural_spline(xs: np.ndarray, ys: np.ndarray, x: np.ndarray) -> np.ndarray:
    """A natural cubic spline through the points, flat beyond the ends. The
    second derivatives come from their tridiagonal system, solved in O(N)."""
    n = len(xs)
    h = np.diff(xs)
    m = np.zeros(n)
    if n > 2:
        # Thomas' algorithm on rows 1..n-2 (m[0] = m[n-1] = 0).
        sub, diag, sup = h[:-1], 2 * (h[:-1] + h[1:]), h[1:]
        rhs = 6 * (np.diff(ys)[1:] / h[1:] - np.diff(ys)[:-1] / h[:-1])
        c, d = np.empty(n - 2), np.empty(n - 2)
        c[0], d[0] = sup[0] / diag[0], rhs[0] / diag[0]
        for i in range(1, n - 2):
            den = diag[i] - sub[i] * c[i - 1]
            c[i], d[i] = sup[i] / den, (rhs[i] - sub[i] * d[i - 1]) / den
        for i in range(n - 3, -1, -1):
            m[i + 1] = d[i] - (c[i] * m[i + 2] if i < n - 3 else 0.0)
    inside = np.clip(x, xs[0], xs[-1])
    i = np.clip(np.searchsorted(xs, inside, side="right") - 1, 0, n - 2)
    t0, t1 = inside - xs[i], xs[i + 1] - inside
    y: np.ndarray = (m[i] * t1 ** 3 + m[i + 1] * t0 ** 3) / (6 * h[i]) + (ys[i] / h[i] - m[i] * h[i] / 6) * t1 + \
        (ys[i + 1] / h[i] - m[i + 1] * h[i] / 6) * t0
    return y


def valid_tone_points(points: Sequence[float] | None) -> np.ndarray | None:
    """A ProfileToneCurve as (N, 2) points when the reference would use it:
    2 to 8192 points, every coordinate in [0, 1], x strictly increasing."""
    if points is None or len(points) < 4 or len(points) % 2 or len(points) > 2 * MAX_TONE_POINTS:
        return None
    p = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    if not (np.all((p >= 0) & (p <= 1)) and np.all(np.diff(p[:, 0]) > 0)):
        return None
    return p


def tone_curve(points: Sequence[float] | None, colorimetric: bool) -> Any:
    """The tone curve as a function on [0, 1]: the profile's own, else the
    default one (an invalid curve too), or none for colorimetric data."""
    p = valid_tone_points(points)
    if p is not None:
        return lambda x: natural_spline(p[:, 0], p[:, 1], x)
    if colorimetric and points is None:
        return lambda x: x
    return default_tone


def exposure_curve(e: float) -> Any:
    """The highlight roll-off of a negative exposure; identity otherwise."""
    if e >= 0:
        return lambda x: x
    s = 2.0 ** e
    a = 16 * (1 - s) / 9
    b = s - a / 2
    c = 1 - a - b
    return lambda x: np.where(x <= 0.25, s * x, a * x * x + b * x + c)
