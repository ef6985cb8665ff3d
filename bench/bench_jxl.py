"""JPEG XL decoding as iPhone ProRAW stores it: 12 MP LinearRaw, 3 x 10-bit
samples, lossless, in 256 x 256 tiles and in one whole-image strip.
dng.load_raw on one and two threads against tifffile + imagecodecs (the same
codec) on one, the three taking turns; min and median.

    python3 bench/bench_jxl.py [--runs N]
"""

from __future__ import annotations

import argparse
import logging
import statistics
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages
sys.path.append(str(ROOT / "tests"))  # the writers of test files

import dng  # noqa: E402
from bench import all_times  # noqa: E402
from fixtures.dngfile import make_dng, sample_image  # noqa: E402


def proraw_like(cache: Path, tiled: bool) -> Path:
    import imagecodecs
    path = cache / f"proraw_jxl_12mp_{'tiles' if tiled else 'strip'}.dng"
    if not path.exists():
        img = sample_image(3024, 4032, 3, 10, seed=15)
        encode = lambda part: imagecodecs.jpegxl_encode(np.ascontiguousarray(part), lossless=True,  # noqa: E731
                                                        bitspersample=10, effort=1)
        data = make_dng(img, compression=52546, bits_per_sample=10, byteorder=">",
                        tile=(256, 256) if tiled else None, encode=encode)
        tmp = path.with_suffix(".tmp")
        tmp.write_bytes(data)
        tmp.rename(path)
    return path


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    try:
        import imagecodecs  # noqa: F401
        import tifffile
    except ImportError:
        print("needs imagecodecs and tifffile")
        return 1
    logging.getLogger("tifffile").setLevel(logging.CRITICAL)  # IFD 0 of the writer holds no picture
    cache = Path(tempfile.gettempdir()) / "dng-bench"
    cache.mkdir(exist_ok=True)
    for tiled in (True, False):
        path = proraw_like(cache, tiled)

        def tiff(p=path):
            with tifffile.TiffFile(p) as tf:
                return tf.pages[0].pages[0].asarray(maxworkers=1)
        assert np.array_equal(dng.load_raw(path), tiff())
        times = all_times({"dng": lambda p=path: dng.load_raw(p), "tifffile": tiff,
                           "dng threads=2": lambda p=path: dng.load_raw(p, threads=2)}, args.runs)
        name = "256 x 256 tiles" if tiled else "one strip"
        for stat in (min, statistics.median):
            t = {k: stat(v) for k, v in times.items()}
            print(f"{name:15} {stat.__name__:6}: dng {t['dng'] * 1e3:6.0f} ms, tifffile {t['tifffile'] * 1e3:6.0f} ms"
                  f" ({t['tifffile'] / t['dng']:.2f}x), dng threads=2 {t['dng threads=2'] * 1e3:6.0f} ms "
                  f"({t['dng'] / t['dng threads=2']:.2f}x one thread)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
