"""GoPro's VC-5 tile against the same mosaic stored as 256 x 256 lossless-JPEG
tiles: dng.load_raw of the corpus GPR file on one and two threads, and of
the lossless-JPEG copy dng.write makes of it, in one run taking turns (min
and median). Goals: one thread at most 2.1x the lossless-JPEG read, two
threads at least 1.8x faster than one.

    python3 bench/bench_vc5.py [--runs N]
"""

from __future__ import annotations

import argparse
import io
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages

import dng  # noqa: E402
from bench import all_times  # noqa: E402

GPR = ROOT.parent / "shared" / "corpus" / "real" / "gopro_hero6_GOPR0024.gpr"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if not GPR.exists():
        print(f"{GPR} is not here: nothing to measure")
        return 0
    data = GPR.read_bytes()
    mosaic = dng.load_raw(data)
    buf = io.BytesIO()
    dng.write(buf, mosaic, metadata=dng.load(data), compression="ljpeg", tile=256, preview=False)
    ljpeg = buf.getvalue()
    times = all_times({"VC-5, 1 thread": lambda: dng.load_raw(data),
                       "VC-5, 2 threads": lambda: dng.load_raw(data, threads=2),
                       "lossless JPEG 256x256, 1 thread": lambda: dng.load_raw(ljpeg)}, args.runs)
    mp = mosaic.size / 1e6
    print(f"{GPR.name}: {mosaic.shape[1]} x {mosaic.shape[0]}, {len(data)} bytes as VC-5, {len(ljpeg)} as "
          f"lossless JPEG; {args.runs} runs")
    for name, ts in times.items():
        print(f"  {name:32} min {min(ts):.3f} s  median {statistics.median(ts):.3f} s  ({mp / min(ts):.1f} MP/s)")
    one, two, lj = (times[k] for k in times)
    print(f"  VC-5 against lossless JPEG, 1 thread: {min(one) / min(lj):.2f}x (min), "
          f"{statistics.median(one) / statistics.median(lj):.2f}x (median); goal <= 2.1x")
    print(f"  VC-5 two threads against one: {min(one) / min(two):.2f}x (min), "
          f"{statistics.median(one) / statistics.median(two):.2f}x (median); goal >= 1.8x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
