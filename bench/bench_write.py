"""Lossless-JPEG encoding as a DNG writer does it: the 24 MP mosaic of the
shared corpus's reference-writer file as 256 x 256 two-component tiles, on
one and two threads, against reading the same file back (the reference
writer's own read of that file takes 1.27x as long as its write: its write
is the anchor), with the output's size against the reference's own tiles;
then whole files by dng.write (metadata, digest, previews) in memory, and
the lossless JPEG XL file's size against the lossless-JPEG one. Min and
median of runs taking turns.

    python3 bench/bench_write.py [--runs N]
"""

from __future__ import annotations

import argparse
import io
import statistics
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages

import dng  # noqa: E402
from bench import all_times  # noqa: E402
from dng import _core  # noqa: E402

MOSAIC = ROOT.parent / "shared" / "corpus" / "sdk" / "cfa_rggb_14bit_6000x4000.dng"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if not MOSAIC.exists():
        print(f"{MOSAIC} is not here: nothing to measure")
        return 0
    mosaic = dng.load_raw(MOSAIC)
    import tifffile
    with tifffile.TiffFile(MOSAIC) as tf:
        page = next(p for p in [*tf.pages, *(s for p in tf.pages for s in (p.pages or []))]
                    if p.shape == mosaic.shape)
        reference_bytes = sum(page.databytecounts)

    def encode(threads: int) -> list[bytes]:
        return _core.encode_ljpeg_tiles(mosaic, 256, 256, 2, 16, threads)

    meta = dng.load(MOSAIC)

    def write(threads: int, preview: bool = True, compression: str = "ljpeg") -> int:
        buf = io.BytesIO()
        dng.write(buf, mosaic, metadata=meta, threads=threads, preview=preview, compression=compression)
        return len(buf.getvalue())

    times = all_times({"encode, 1 thread": lambda: encode(1), "encode, 2 threads": lambda: encode(2),
                       "dng.load_raw, 1 thread": lambda: dng.load_raw(MOSAIC),
                       "dng.write, 1 thread": lambda: write(1),
                       "dng.write, no previews": lambda: write(1, False),
                       "dng.write, 2 threads": lambda: write(2)}, args.runs)
    ours = sum(len(t) for t in encode(1))
    mp = mosaic.size / 1e6
    print(f"{MOSAIC.name}: {mosaic.shape[1]} x {mosaic.shape[0]}, 256 x 256 tiles, {args.runs} runs")
    for name, ts in times.items():
        print(f"  {name:24} min {min(ts):.3f} s  median {statistics.median(ts):.3f} s  "
              f"({mp / min(ts):.1f} MP/s at best)")
    one, two = min(times["encode, 1 thread"]), min(times["encode, 2 threads"])
    print(f"  two threads against one: {one / two:.2f}x (min), "
          f"{statistics.median(times['encode, 1 thread']) / statistics.median(times['encode, 2 threads']):.2f}x (median)")
    print(f"  against the reference writer's 63 MP/s on one core of this kind of machine: {mp / one / 63:.2f}x")
    print(f"  size: {ours} bytes against the reference's {reference_bytes} ({ours / reference_bytes:.4f}x)")
    whole = min(times["dng.write, 1 thread"])
    print(f"  dng.write with previews and digest, 1 thread, against the reference writer's 63 MP/s: "
          f"{mp / whole / 63:.2f}x; the file {write(1)} bytes against the reference's {MOSAIC.stat().st_size}")
    try:
        import imagecodecs  # noqa: F401
    except ImportError:
        return 0
    for effort in (1, 3, 7):
        buf = io.BytesIO()
        start = time.perf_counter()
        dng.write(buf, mosaic, metadata=meta, threads=2, preview=False, compression="jxl", jxl_effort=effort)
        took = time.perf_counter() - start
        size = len(buf.getvalue())
        print(f"  JPEG XL effort {effort}, 2 threads: {size} bytes ({size / write(1, False):.3f}x the "
              f"lossless-JPEG file), {took:.2f} s once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
