"""What small hostile files cost: each call in a fresh process, its time and
peak resident memory, against the size of the file that asked for it.

    python3 bench/bench_hostile.py

Every call's cost must stay bounded by its output, whatever a small file
declares: a long ProfileToneCurve, a list of lens warps on a large declared
image, thousands of bad-pixel rects over a large image. A refusal is shown
with its message.
"""

from __future__ import annotations

import multiprocessing as mp
import resource
import sys
import time
from pathlib import Path
from typing import Any, Callable

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))
sys.path.append(str(ROOT / "tests"))  # the writers of test files

import dng  # noqa: E402
from fixtures import opcodes as op  # noqa: E402
from fixtures.dngfile import camera_ifd0_tags, make_dng  # noqa: E402
from fixtures.tiffwriter import FLOAT, UNDEFINED, Tag  # noqa: E402


def declared(size: int, raw_tags: list[Tag], ifd0_tags: list[Tag] | None = None) -> bytes:
    """A size x size CFA image over 16 bytes of samples (the rest read as 0),
    in a file padded to the least size that may declare it."""
    padding = Tag(50740, UNDEFINED, bytes(size * size // 1024))  # DNGPrivateData, read by no one
    return make_dng(np.zeros((size, size), np.uint16), encode=lambda part: bytes(16), raw_tags=raw_tags,
                    ifd0_tags=(camera_ifd0_tags() if ifd0_tags is None else ifd0_tags) + [padding])


def tone_curve(points: int) -> bytes:
    x = np.linspace(0, 1, points)
    curve = Tag(50940, FLOAT, np.stack([x, np.sqrt(x)], 1).ravel())
    return declared(64, [], camera_ifd0_tags() + [curve])  # 64x64: the cost is the curve's


def cases() -> list[tuple[str, Callable[[], bytes], Callable[[bytes], Any]]]:
    warp2 = op.warp_rectilinear2([[1.0] + [0.01] * 14 + [0.0, 0.0, 0.0, 1.0]], 0.5, 0.5)
    rects = [(y, x, y + 128, x + 128) for y in range(0, 8192, 128) for x in range(0, 8192, 128)][:4300]
    rects += [(0, 0, 8192, 8192)]
    return [
        ("ProfileToneCurve, 8,000 points", lambda: tone_curve(8000), lambda d: dng.develop(d, look="display")),
        ("ProfileToneCurve, 12,000 points", lambda: tone_curve(12000), lambda d: dng.develop(d, look="display")),
        ("10 WarpRectilinear2, 2048x2048", lambda: declared(2048, [Tag(51022, UNDEFINED, op.opcode_list([warp2] * 10))]),
         dng.develop),
        ("2 WarpRectilinear2, 2048x2048", lambda: declared(2048, [Tag(51022, UNDEFINED, op.opcode_list([warp2] * 2))]),
         dng.develop),
        ("4,301 bad-pixel rects, 8192x8192", lambda: declared(
            8192, [Tag(51008, UNDEFINED, op.opcode_list([op.fix_bad_pixels_list(1, rects=rects)]))]), dng.linear),
    ]


def measure(data: bytes, call: Callable[[bytes], Any], out: Any) -> None:
    start = time.perf_counter()
    try:
        result = call(data)
        said = f"{result.shape} {result.dtype}"
    except Exception as exc:  # a refusal is a result here
        said = f"{type(exc).__name__}: {exc}"
    out.send((time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024, said))


def main() -> None:
    ctx = mp.get_context("fork")
    print(f"{'case':36} {'file KB':>8} {'seconds':>8} {'peak MB':>8}  result")
    for name, build, call in cases():
        data = build()
        here, there = ctx.Pipe()
        p = ctx.Process(target=measure, args=(data, call, there))
        p.start()
        seconds, peak, said = here.recv()
        p.join()
        print(f"{name:36} {len(data) / 1024:8.1f} {seconds:8.2f} {peak:8.0f}  {said[:110]}")


if __name__ == "__main__":
    main()
