"""Lossless JPEG XL effort against size and time on the corpus's real
mosaics: the raw image of each file written by dng.write (no previews, no
digest) at efforts 1 to 9 on one thread, and in lossless JPEG for scale.
Prints per effort the total bytes relative to lossless JPEG and to the
smallest JPEG XL, and the total encoding seconds (min of --runs).

    python3 bench/bench_jxl_effort.py [--runs N] [--efforts 1-9]
"""

from __future__ import annotations

import argparse
import io
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages

import dng  # noqa: E402

CORPUS = ROOT.parent / "shared" / "corpus" / "real"
MOSAICS = ["ml_raw2dng_Canon_000000.dng", "tinydng_colorchart_ML_CanonKissX4.dng",
           "ml_rawmagic_Canon650D_M26-1615_00000.dng", "bmpcc_cdng_ljpeg_pred6_subifd.dng",
           "rpicam-still_RPi-GS-IMX296_subifd16.dng", "pidng_RPi-GS-IMX296_image_0.dng",
           "imageio_Blackmagic_PocketCinema4K_cdng.dng"]


def encoded(mosaic: np.ndarray, meta: dict, compression: str, effort: int, runs: int) -> tuple[int, float]:
    best, size = float("inf"), 0
    for _ in range(runs):
        out = io.BytesIO()
        start = time.perf_counter()
        dng.write(out, mosaic, metadata=meta, compression=compression, jxl_effort=effort, preview=False,
                  digest=False, threads=1)
        best = min(best, time.perf_counter() - start)
        size = out.tell()
    return size, best


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--efforts", default="1-9")
    args = ap.parse_args()
    low, high = (int(x) for x in args.efforts.split("-"))
    files = [CORPUS / n for n in MOSAICS if (CORPUS / n).exists()]
    if not files:
        print(f"no corpus at {CORPUS}")
        return 0
    loaded = [dng.load(p) for p in files]
    pixels = sum(m["raw"].size for m in loaded)
    print(f"{len(files)} real mosaics, {pixels / 1e6:.1f} MP in all")
    ljpeg = sum(encoded(m["raw"], m, "ljpeg", 7, args.runs)[0] for m in loaded)
    rows = []
    for effort in range(low, high + 1):
        sizes, seconds = zip(*(encoded(m["raw"], m, "jxl", effort, args.runs) for m in loaded))
        rows.append((effort, sum(sizes), sum(seconds)))
        print(f"effort {effort}: {sum(sizes) / ljpeg:.3f} x lossless JPEG, {sum(seconds):6.2f} s", flush=True)
    smallest = min(size for _, size, _ in rows)
    print("\n| effort | size / lossless JPEG | size / smallest | seconds (1 thread) |")
    print("|---|---|---|---|")
    for effort, size, seconds in rows:
        print(f"| {effort} | {size / ljpeg:.3f} | {size / smallest:.3f} | {seconds:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
