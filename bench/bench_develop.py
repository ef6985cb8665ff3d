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
(its defaults) on one core, threads=2 against one, and the peak memory of
a develop call against its output array.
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
ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))
sys.path.append(str(ROOT / "tests"))

import dng  # noqa: E402
from dngtools.dngfile import make_dng  # noqa: E402
from dngtools.tiffwriter import SHORT, SRATIONAL, Tag  # noqa: E402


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


def bench_speed(runs: int) -> None:
    import resource  # noqa: F401
    import threading
    path = corpus_file()
    if path is None:
        print("speed: no corpus CFA file (../shared absent)")
        return
    import rawpy
    mp = dng.info(path)["width"] * dng.info(path)["height"] / 1e6
    print(f"speed on {path.name} ({mp:.1f} MP), {runs} runs in turns, min / median s")

    def rawpy_post() -> None:
        with rawpy.imread(str(path)) as raw:
            raw.postprocess()

    os.environ["OMP_NUM_THREADS"] = "1"
    cases = {
        "rawpy.postprocess()": rawpy_post,
        "develop linear": lambda: dng.develop(path),
        "develop display uint8": lambda: dng.develop(path, look="display", dtype=np.uint8),
        "develop threads=2": lambda: dng.develop(path, threads=2),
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
    print(f"  rawpy / develop (one thread): {min(r['rawpy.postprocess()']) / min(r['develop linear']):.2f}x min, "
          f"{statistics.median(r['rawpy.postprocess()']) / statistics.median(r['develop linear']):.2f}x median")
    print(f"  threads=2 / one: {min(r['develop linear']) / min(r['develop threads=2']):.2f}x min, "
          f"{statistics.median(r['develop linear']) / statistics.median(r['develop threads=2']):.2f}x median")
    import tracemalloc
    tracemalloc.start()
    out = dng.develop(path)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    print(f"  peak memory {peak / 2**20:.0f} MiB = {peak / out.nbytes:.2f}x the output array "
          f"({out.nbytes / 2**20:.0f} MiB), NumPy and C++ allocations traced")
    del threading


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
