"""dng.develop: demosaic accuracy against LibRaw, colour accuracy against a
model, and speed against rawpy.postprocess.

    python3 bench/bench_develop.py [--only demosaic|colour|speed] [--runs N]

demosaic: 12 natural RGB images (scikit-image, scikit-learn and matplotlib
ship them) mosaicked to RGGB; PSNR (peak 1, 8-pixel border left out) of
dng.demosaic's "directional" and "bilinear" and of LibRaw's AHD, which
rawpy runs on the same mosaic written as a DNG.
colour: develop(space="xyz-d50") of LinearRaw DNGs written with known
matrices against the NumPy model in tests/colour_model.py; a colour chart
written through the inverse model comes back within a mean and max CIEDE2000.
speed: develop of the largest corpus CFA file against rawpy.postprocess()
(its defaults) on one core, size=1024 against rawpy's half_size, threads=2
against one, the colour steps alone (vector against the per-pixel form),
and the peak memory of a develop call against its output and linear image.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # its idle threads would spin on the second core
ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))
sys.path.append(str(ROOT / "tests"))

import dng  # noqa: E402
from fixtures.dngfile import make_dng  # noqa: E402
from fixtures.tiffwriter import SHORT, SRATIONAL, Tag  # noqa: E402


def natural_images() -> list[tuple[str, np.ndarray]]:
    import matplotlib.cbook
    import skimage.data
    from PIL import Image
    from sklearn.datasets import load_sample_images
    out = [(n, getattr(skimage.data, n)()) for n in ("astronaut", "chelsea", "coffee", "hubble_deep_field",
                                                     "immunohistochemistry", "retina", "rocket")]
    data = Path(skimage.data.__file__).parent
    for n in ("motorcycle_left", "motorcycle_right"):
        out.append((n, np.asarray(Image.open(data / f"{n}.png").convert("RGB"))))
    samples = load_sample_images()
    out += [(Path(f).stem, im) for f, im in zip(samples.filenames, samples.images)]
    with matplotlib.cbook.get_sample_data("grace_hopper.jpg") as f:
        out.append(("grace_hopper", np.asarray(Image.open(f).convert("RGB"))))
    return [(n, im[: im.shape[0] // 2 * 2, : im.shape[1] // 2 * 2].astype(np.float32) / 255) for n, im in out]


def mosaic_rggb(rgb: np.ndarray) -> np.ndarray:
    m = rgb[:, :, 1].copy()
    m[0::2, 0::2] = rgb[0::2, 0::2, 0]
    m[1::2, 1::2] = rgb[1::2, 1::2, 2]
    return m


def psnr(a: np.ndarray, b: np.ndarray, border: int = 8) -> float:
    d = (a - b)[border:-border, border:-border]
    return float(10 * np.log10(1.0 / np.mean(d.astype(np.float64) ** 2)))


def identity_dng(mosaic16: np.ndarray) -> bytes:
    one = [(10000, 10000), (0, 1), (0, 1), (0, 1), (10000, 10000), (0, 1), (0, 1), (0, 1), (10000, 10000)]
    ifd0 = [Tag(50706, 1, bytes([1, 4, 0, 0])), Tag(50708, 2, b"Bench\0"), Tag(50721, SRATIONAL, one),
            Tag(50778, SHORT, [21])]
    return make_dng(mosaic16, ifd0_tags=ifd0, raw_tags=[Tag(50717, SHORT, [65535])])


def libraw_ahd(mosaic16: np.ndarray) -> np.ndarray:
    import rawpy
    with tempfile.NamedTemporaryFile(suffix=".dng") as f:
        f.write(identity_dng(mosaic16))
        f.flush()
        with rawpy.imread(f.name) as raw:
            out = raw.postprocess(demosaic_algorithm=rawpy.DemosaicAlgorithm.AHD, output_color=rawpy.ColorSpace.raw,
                                  gamma=(1, 1), no_auto_bright=True, user_wb=[1, 1, 1, 1], output_bps=16,
                                  user_black=0, user_sat=65535, use_camera_wb=False)
    return out.astype(np.float32) / 65535


def bench_demosaic() -> None:
    print("demosaic PSNR (dB), RGGB mosaics, 8-pixel border left out")
    print(f"{'image':24} {'directional':>12} {'bilinear':>9} {'LibRaw AHD':>11}")
    rows = []
    for name, rgb in natural_images():
        m = mosaic_rggb(rgb)
        d = psnr(dng.demosaic(m, [0, 1, 1, 2]), rgb)
        b = psnr(dng.demosaic(m, [0, 1, 1, 2], method="bilinear"), rgb)
        m16 = np.round(m * 65535).astype(np.uint16)
        a = psnr(libraw_ahd(m16), rgb)
        rows.append((d, b, a))
        print(f"{name:24} {d:12.2f} {b:9.2f} {a:11.2f}")
    mean = np.mean(rows, axis=0)
    print(f"{'mean':24} {mean[0]:12.2f} {mean[1]:9.2f} {mean[2]:11.2f}")
    wins = sum(r[0] >= r[2] for r in rows)
    print(f"directional - bilinear: {mean[0] - mean[1]:+.2f} dB; directional - AHD: {mean[0] - mean[2]:+.2f} dB; "
          f"directional >= AHD on {wins} of {len(rows)} images")


def bench_colour() -> None:
    import colour_model
    worst, diffs = colour_model.check_cases()
    print(f"colour model: {len(diffs)} LinearRaw cases, largest |develop - model| {worst:.2e} (xyz-d50)")
    mean_de, max_de = colour_model.chart_round_trip()
    print(f"colour chart through the inverse model: CIEDE2000 mean {mean_de:.3f}, max {max_de:.3f}")
    bench_display()


def display_steps_model(path: Path) -> np.ndarray:
    """The renderer's display steps in NumPy, with exact curves (SciPy's
    splines, the sRGB formula), from develop's linear ProPhoto: clamp,
    exposure ramp, tone curve kept hue-preserving, sRGB matrix, clamp,
    curve, 16 bits."""
    from scipy.interpolate import CubicSpline
    meta = dng.info(path)
    tags = meta["colour"]
    x = np.clip(dng.develop(path, space="prophoto", look="linear", demosaic="bilinear").astype(np.float64), 0, 1)
    def away(v: float) -> float:  # to 0.01 EV, halves away from zero
        return float(np.sign(v) * np.floor(abs(v) * 100 + 0.5) / 100)
    e = away(meta["baseline_exposure"] or 0) + away(tags["baseline_exposure_offset"] or 0)
    wh = 2.0 ** -max(e, 0)
    colorimetric = (tags["colorimetric_reference"] or 0) != 0
    shadows = 0 if tags["default_black_render"] == 1 or colorimetric else 5
    scale = tags["shadow_scale"] if tags["shadow_scale"] is not None and 0 < tags["shadow_scale"] <= 1 else 1
    bk = min(0.001 * shadows * scale, 0.99 * wh)
    rho = min(bk / 2, (wh - bk) / 16)
    lin = np.minimum((x - bk) / (wh - bk), 1)
    quad = (x - bk + rho) ** 2 / (4 * rho * (wh - bk)) if rho > 0 else 0 * x
    x = np.where(x <= bk - rho, 0, np.where(x >= bk + rho, lin, quad))
    if e < 0:
        s = 2.0 ** e
        a = 16 * (1 - s) / 9
        b = s - a / 2
        x = np.where(x <= 0.25, s * x, a * x * x + b * x + 1 - a - b)
    curve = tags["profile_tone_curve"]
    if curve:
        pts = np.asarray(curve).reshape(-1, 2)
        spline = CubicSpline(pts[:, 0], pts[:, 1], bc_type="natural")
        tone = lambda v: spline(np.clip(v, pts[0, 0], pts[-1, 0]))  # noqa: E731
    elif colorimetric:
        tone = lambda v: v  # noqa: E731
    else:  # the reference's table, read with float32 index arithmetic
        table = np.loadtxt(ROOT.parent / "shared" / "tone-curve-default.txt", dtype=np.float32)

        def tone(v: np.ndarray) -> np.ndarray:
            t = np.clip(v, 0, 1).astype(np.float32) * np.float32(1024)
            i = np.minimum(np.floor(t), 1023).astype(int)
            return table[i] + (t - i) * (table[i + 1] - table[i])
    x = np.clip(x, 0, 1)
    hi, lo = x.max(-1, keepdims=True), x.min(-1, keepdims=True)
    thi, tlo = tone(hi), tone(lo)
    with np.errstate(invalid="ignore", divide="ignore"):
        x = np.where(hi > lo, tlo + (thi - tlo) * (x - lo) / (hi - lo), thi)
    d50 = np.array([0.3457 / 0.3585, 1.0, (1 - 0.3457 - 0.3585) / 0.3585])
    srgb = np.array([[.4361, .3851, .1431], [.2225, .7169, .0606], [.0139, .0971, .7141]])
    pro = np.array([[.7977, .1352, .0313], [.2880, .7119, .0001], [0, 0, .8249]])
    srgb, pro = srgb * (d50 / srgb.sum(1))[:, None], pro * (d50 / pro.sum(1))[:, None]
    x = np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(srgb) @ pro, x), 0, 1)
    x = np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055)
    return np.floor(x * 65535 + 0.5)


def bench_display() -> None:
    corpus = ROOT.parent / "shared" / "corpus"
    rows = []
    for p in sorted(corpus.glob("*/*.dng")):
        try:
            meta = dng.info(p)
            if meta["colour"]["profile_hue_sat_map_data_1"] or meta["colour"]["profile_look_table_data"]:
                continue  # the model has no tables
            got = dng.develop(p, look="display", space="srgb", demosaic="bilinear", dtype=np.uint16)
        except dng.DngError:
            continue
        diff = np.abs(got.astype(np.float64) - display_steps_model(p))
        rows.append((p.name, float(diff.mean()), float(diff.max())))
    print("display look, sRGB 16 bits, bilinear, against the steps in NumPy with exact curves (levels of 65535):")
    for name, mean, worst in rows:
        print(f"  {name:48} mean {mean:.3f}  max {worst:.0f}")
    if rows:
        print(f"  over {len(rows)} files: mean {np.mean([r[1] for r in rows]):.3f}, max {max(r[2] for r in rows):.0f}")


def times(f, runs: int) -> tuple[float, float]:
    t = []
    for _ in range(runs):
        s = time.perf_counter()
        f()
        t.append(time.perf_counter() - s)
    return min(t), statistics.median(t)


def corpus_file() -> Path | None:
    corpus = ROOT.parent / "shared" / "corpus"
    best, size = None, 0
    for p in sorted(corpus.glob("*/*.dng")):
        try:
            m = dng.info(p)
        except dng.DngError:
            continue
        if m["photometric_interpretation"] == 32803 and m["width"] * m["height"] > size:
            try:
                dng.load_raw(p)
            except dng.DngError:
                continue
            best, size = p, m["width"] * m["height"]
    return best


def captured_render(path: Path) -> tuple:
    """What develop hands the colour steps (the demosaiced crop and the
    steps), for timing those steps alone."""
    from dng import _core
    from dng._render import develop as _develop
    seen: list[tuple] = []

    def spy(*args):
        seen.append(args)
        return _core.develop_mosaic(*args)
    _develop._core = type("Core", (), {k: getattr(_core, k) for k in dir(_core) if not k.startswith("__")})()
    _develop._core.develop_mosaic = spy
    try:
        dng.develop(path, look="display", dtype=np.uint8)
    finally:
        _develop._core = _core
    linear, pattern, method, rect, steps, orientation, kind, _ = seen[0]
    return _core.demosaic(linear, tuple(pattern), method, rect, 2), steps, orientation, kind


def bench_speed(runs: int) -> None:
    path = corpus_file()
    if path is None:
        print("speed: no corpus CFA file (../shared absent)")
        return
    import rawpy
    from dng import _core
    mp = dng.info(path)["width"] * dng.info(path)["height"] / 1e6
    print(f"speed on {path.name} ({mp:.1f} MP), {runs} runs in turns, min / median s; "
          f"display steps built for {_core.simd()}")

    def rawpy_post(**kw) -> None:
        with rawpy.imread(str(path)) as raw:
            raw.postprocess(**kw)

    view, steps, orientation, kind = captured_render(path)

    def colour_steps(level: str):
        def run() -> None:
            before = _core.simd()
            _core.simd(level)
            try:
                _core.render(view, steps, orientation, kind, False, 1)
            finally:
                _core.simd(before)
        return run

    os.environ["OMP_NUM_THREADS"] = "1"
    cases = {
        "rawpy.postprocess()": rawpy_post,
        "rawpy half_size=True": lambda: rawpy_post(half_size=True),
        "develop display uint8": lambda: dng.develop(path, look="display", dtype=np.uint8),
        "display threads=2": lambda: dng.develop(path, look="display", dtype=np.uint8, threads=2),
        "display size=1024": lambda: dng.develop(path, look="display", dtype=np.uint8, size=1024),
        "develop linear": lambda: dng.develop(path, look="linear"),
        "colour steps, scalar": colour_steps("scalar"),
        f"colour steps, {_core.simd()}": colour_steps("auto"),
    }
    results = {k: [] for k in cases}
    for _ in range(runs):
        for k, f in cases.items():
            s = time.perf_counter()
            f()
            results[k].append(time.perf_counter() - s)
    for k, t in results.items():
        print(f"  {k:24} {min(t):7.3f} {statistics.median(t):7.3f}")
    r = results

    def ratio(label: str, slow: str, fast: str) -> None:
        print(f"  {label}: {min(r[slow]) / min(r[fast]):.2f}x min, "
              f"{statistics.median(r[slow]) / statistics.median(r[fast]):.2f}x median")
    ratio("rawpy.postprocess() / develop display", "rawpy.postprocess()", "develop display uint8")
    ratio("rawpy.postprocess() / develop linear", "rawpy.postprocess()", "develop linear")
    ratio("rawpy half_size / develop size=1024", "rawpy half_size=True", "display size=1024")
    ratio("display one thread / threads=2", "develop display uint8", "display threads=2")
    ratio("colour steps scalar / vector", "colour steps, scalar", f"colour steps, {_core.simd()}")
    # Peak resident memory of a fresh process during one develop, over what it
    # held before (the modules and the file's metadata), against the output
    # and the linear image the call holds.
    probe = (
        "import resource, sys, numpy, dng\n"
        "p, look = sys.argv[1], sys.argv[2]\n"
        "m = dng.info(p)\n"
        "base = int(open('/proc/self/statm').read().split()[1]) * resource.getpagesize()\n"
        "out = dng.develop(p, look=look, dtype=numpy.uint8 if look == 'display' else numpy.float32)\n"
        # VmHWM, not ru_maxrss: a child's ru_maxrss starts at its parent's size at the fork.
        "peak = [int(l.split()[1]) * 1024 for l in open('/proc/self/status') if l.startswith('VmHWM')][0]\n"
        "print(peak - base, out.nbytes, m['width'] * m['height'] * 4)\n")
    import subprocess
    for look in ("display", "linear"):
        grown, size, linear = map(int, subprocess.run([sys.executable, "-c", probe, str(path), look],
                                                      capture_output=True, text=True, check=True).stdout.split())
        print(f"  peak memory of develop(look={look!r}) {grown / 2**20:.0f} MiB = {grown / (size + linear):.2f}x "
              f"the output array ({size / 2**20:.0f} MiB) plus the linear image ({linear / 2**20:.0f} MiB; "
              "resident set of a fresh process, over what it held before the call)")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--only", choices=["demosaic", "colour", "speed"])
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    if a.only in (None, "demosaic"):
        bench_demosaic()
    if a.only in (None, "colour"):
        bench_colour()
    if a.only in (None, "speed"):
        bench_speed(a.runs)


if __name__ == "__main__":
    main()
