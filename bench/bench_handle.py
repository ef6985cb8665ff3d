"""One open DngFile against separate module calls, and its tags against
tifffile's, in one run taking turns (min and median).

Goals: on one DngFile, info + images + preview + develop(size=256) at most
0.75x the four module calls; tags() of every directory at least 5x faster
than tifffile's TiffFile(...).pages[...].tags of IFD 0 and its SubIFDs.

    python3 bench/bench_handle.py [--runs N]
"""

from __future__ import annotations

import argparse
import statistics
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages

import dng  # noqa: E402
from bench import all_times  # noqa: E402

CORPUS = ROOT.parent / "shared" / "corpus"
FILES = ["sdk/cfa_rggb_14bit_6000x4000.dng", "sdk/cfa_rggb_12bit_1000x700.dng",
         "real/exiv2_IMG_1361_iPhone12Pro_ProRAW_trunc.dng", "real/ml_raw2dng_Canon_000000.dng",
         "real/adobe_sdk_14_hdr_sdr_profiles_float32.dng"]


def each(*calls) -> None:
    for call in calls:
        try:
            call()
        except dng.DngError:
            pass  # a part the file cannot give still costs its refusal


def four_module_calls(p: str) -> None:
    each(lambda: dng.info(p), lambda: dng.images(p), lambda: dng.preview(p), lambda: dng.develop(p, size=256))


def four_on_a_handle(p: str) -> None:
    with dng.open(p) as f:
        each(f.info, f.images, f.preview, lambda: f.develop(size=256))


def tags_ours(p: str) -> None:
    with dng.open(p) as f:
        for d in f.directories():
            f.tags(d)


def tags_tifffile(p: str) -> None:
    import tifffile
    with tifffile.TiffFile(p) as tf:
        for page in [tf.pages[0], *(tf.pages[0].pages or [])]:
            {t.code: t.value for t in page.tags.values()}


def ratio(a: list[float], b: list[float]) -> str:
    return f"min {min(a) / min(b):.2f}  median {statistics.median(a) / statistics.median(b):.2f}"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    if not CORPUS.is_dir():
        print(f"{CORPUS} is not here: nothing to measure")
        return 0
    try:
        import tifffile  # noqa: F401
        have_tifffile = True
    except ImportError:
        have_tifffile = False
    for name in FILES:
        p = str(CORPUS / name)
        fns = {"module": lambda: four_module_calls(p), "handle": lambda: four_on_a_handle(p)}
        if have_tifffile:
            fns.update({"tags": lambda: tags_ours(p), "tifffile": lambda: tags_tifffile(p)})
        t = all_times(fns, args.runs)
        line = (f"{Path(name).name[:34]:34s} four calls {statistics.median(t['module']) * 1e3:8.2f} ms; "
                f"handle/module {ratio(t['handle'], t['module'])}")
        if have_tifffile:
            line += (f"; tags {statistics.median(t['tags']) * 1e3:.3f} ms, tifffile/ours "
                     f"{ratio(t['tifffile'], t['tags'])}")
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
