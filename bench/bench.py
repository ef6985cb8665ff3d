"""Times load_dng_raw_only and dng.load_raw against LibRaw (rawpy) and tifffile + imagecodecs.

    python3 bench/bench.py [--runs N] [--cache DIR]

Prints, per file, the min and median time of each reader, the ratio to _dng
and the megapixels per second; the floor for uncompressed data
(numpy.fromfile of the same bytes); load_dng against load_dng_raw_only;
loading a batch on two threads against one after another; a batch into
reused out= arrays on two caller threads against one; the peak memory of
one call; how fast dng unpacks 8- to 14-bit samples on one and two threads;
the preview's cost; JPEG XL on one and two threads against tifffile; and
dng.linear against dng.load_raw (--only linear runs that part alone).
"""

from __future__ import annotations

import argparse
import json
import logging
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

# LibRaw's OpenMP threads would otherwise spin after each call and steal the
# cores from whichever reader is timed next.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages
sys.path.append(str(ROOT / "tests"))  # the writers of test files

import _dng  # noqa: E402
import dng  # noqa: E402

from fixtures.dngfile import make_dng, sample_image  # noqa: E402

SDK_24MP = ROOT.parent / "shared" / "corpus" / "sdk" / "cfa_rggb_14bit_6000x4000.dng"


def cached(cache: Path, files: dict) -> dict[str, Path]:
    """Each file written once into the cache (under a temporary name first)."""
    cache.mkdir(parents=True, exist_ok=True)
    out = {}
    for name, make in files.items():
        path = cache / f"{name}.dng"
        if not path.exists():
            tmp = path.with_suffix(".tmp")
            tmp.write_bytes(make())
            tmp.rename(path)
        out[name] = path
    return out


def generated(cache: Path) -> dict[str, Path]:
    files = {
        "linear_12mp_pred7": (lambda: make_dng(sample_image(3024, 4032, 3, 12, seed=11), compression=7,
                                                tile=(256, 256), precision=12, predictor=7)),
        "uncompressed_24mp": (lambda: make_dng(sample_image(4000, 6000, 1, 14, seed=12), compression=1)),
    }
    return cached(cache, files)


def median_time(fn, runs: int) -> float:
    return median_times({"fn": fn}, runs)["fn"]


def all_times(fns: dict, runs: int) -> dict:
    """Each function's times, calling them round-robin so that drift in the
    machine's speed hits all of them alike."""
    for fn in fns.values():
        fn()  # warm the page cache and any lazy set-up
    times: dict = {k: [] for k in fns}
    for _ in range(runs):
        for k, fn in fns.items():
            t = time.perf_counter()
            fn()
            times[k].append(time.perf_counter() - t)
    return times


def median_times(fns: dict, runs: int, stat=statistics.median) -> dict:
    """Median (or another statistic) of each function's times."""
    return {k: stat(v) for k, v in all_times(fns, runs).items()}


def readers(path: Path, meta: dict) -> dict:
    p = str(path)
    out = {"_dng": lambda: _dng.load_dng_raw_only(p), "dng": lambda: dng.load_raw(p),
           "dng threads=2": lambda: dng.load_raw(p, threads=2)}
    try:
        import rawpy

        def libraw():  # open, unpack and hand out the raw samples
            with rawpy.imread(p) as raw:
                return raw.raw_image.copy()
        libraw()
        out["rawpy (LibRaw)"] = libraw
    except Exception:
        pass
    try:
        import tifffile

        def tiff():
            with tifffile.TiffFile(p) as tf:
                page = next(q for q in tf.pages[0].pages if q.photometric in (32803, 34892) and q.subfiletype == 0)
                return page.asarray()
        tiff()
        out["tifffile+imagecodecs"] = tiff
    except Exception:
        pass
    if meta["compression"] == 1:
        import tifffile
        with tifffile.TiffFile(p) as tf:
            page = next(q for q in tf.pages[0].pages if q.subfiletype == 0)
            offset = page.dataoffsets[0]
            byteorder = tf.byteorder
        n = meta["width"] * meta["height"] * max(meta["samples_per_pixel"], 1)

        def floor():
            a = np.fromfile(p, dtype=np.uint16, count=n, offset=offset)
            return a.byteswap() if byteorder == ">" else a
        out["numpy.fromfile (floor)"] = floor
    return out


def child_peak_growth_mib(setup: str, measured: str, path: Path) -> float:
    """Growth of a fresh process's peak resident size over the statements
    `measured`, run after `setup` (both see the file's path as `path`)."""
    # VmHWM belongs to the process image; ru_maxrss would carry the parent's over exec.
    code = (
        "import re, sys\n"
        "hwm = lambda: int(re.search(r'VmHWM:\\s+(\\d+)', open('/proc/self/status').read()).group(1))\n"
        f"path = sys.argv[1]\n{setup}\nbefore = hwm()\n{measured}\nprint(hwm() - before)\n"
    )
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([os.path.dirname(os.path.abspath(_dng.__file__)),
                                                         str(ROOT / "python")])}
    return int(subprocess.check_output([sys.executable, "-c", code, str(path)], env=env)) / 1024


def peak_memory(path: Path) -> dict:
    """Growth of the peak resident size of a fresh process over one call."""
    return {"peak_mib": child_peak_growth_mib("import numpy, _dng", "a = _dng.load_dng_raw_only(path); del a", path)}


def preview_cost(path: Path, runs: int) -> dict:
    """dng-info --preview's picture (develop at 1024 pixels) against the
    load it follows: time (best of runs) and the growth of a fresh
    process's peak memory over the render."""
    meta = dng.load(path)
    times = median_times({"load": lambda: dng.load(path), "preview": lambda: dng.develop(path, size=1024)}, runs,
                         stat=min)
    grown_mib = child_peak_growth_mib("import dng", "dng.develop(path, size=1024)", path)
    raw_mib = meta["raw"].nbytes / 2**20
    print(f"\npreview of {path.name}: {times['preview'] * 1e3:.0f} ms against a load of {times['load'] * 1e3:.0f} ms "
          f"({times['preview'] / times['load']:.2f}x); memory grows {grown_mib:.0f} MiB over the "
          f"{raw_mib:.0f} MiB array ({grown_mib / raw_mib:.2f}x)")
    return {"preview_ms": times["preview"] * 1e3, "load_ms": times["load"] * 1e3, "growth_mib": grown_mib,
            "raw_mib": raw_mib}


def threads_speedup(paths: list[Path], repeat: int = 3, runs: int = 5) -> dict:
    """A batch loaded one after another, then on two threads. The arrays are
    kept until the batch is done, as a caller loading a burst keeps them."""
    batch = [str(p) for p in paths] * repeat

    def sequential(keep):
        keep.extend(_dng.load_dng_raw_only(p) for p in batch)

    def two_threads(keep):
        halves = [batch[0::2], batch[1::2]]
        outs: list[list] = [[], []]
        ts = [threading.Thread(target=lambda h=h, o=o: o.extend(_dng.load_dng_raw_only(p) for p in h))
              for h, o in zip(halves, outs)]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        keep.extend(outs[0] + outs[1])

    times: dict = {"sequential": [], "two_threads": []}
    for _ in range(runs):
        for name, fn in (("sequential", sequential), ("two_threads", two_threads)):
            keep: list = []
            t = time.perf_counter()
            fn(keep)
            times[name].append(time.perf_counter() - t)
            del keep  # freed outside the timed region
    return {stat.__name__: (stat(times["sequential"]), stat(times["two_threads"])) for stat in (min, statistics.median)}


def reused_out_batch(path: Path, files: int = 8, runs: int = 5) -> dict:
    """A batch of `files` loads of one file into reused out= arrays: one
    caller thread, then two (each with its own array). Min and median."""
    shape = dng.load_raw(path).shape
    bufs = [np.empty(shape, np.uint16) for _ in range(2)]

    def one_thread():
        for _ in range(files):
            dng.load_raw(path, out=bufs[0])

    def two_threads():
        ts = [threading.Thread(target=lambda b=b: [dng.load_raw(path, out=b) for _ in range(files // 2)])
              for b in bufs]
        for t in ts:
            t.start()
        for t in ts:
            t.join()

    one_thread()
    times: dict = {"one": [], "two": []}
    for _ in range(runs):
        for name, fn in (("one", one_thread), ("two", two_threads)):
            t = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t)
    out = {stat.__name__: stat(times["one"]) / stat(times["two"]) for stat in (min, statistics.median)}
    print(f"\nbatch of {files} loads of {path.name} into reused out= arrays: one thread "
          f"{min(times['one']) * 1e3:.0f} ms, two caller threads {min(times['two']) * 1e3:.0f} ms (min); "
          f"speed-up {out['min']:.2f}x (min) / {out['median']:.2f}x (median)")
    return out


def unpacking(runs: int) -> dict:
    """Output rate of dng.load_raw on packed 24 MP images held in memory (no
    file I/O), one core: the unpacking itself, plus one read of the strip."""
    img = sample_image(4000, 6000, 1, 16, seed=13)
    print(f"\nunpacking 24 MP from memory (best of {runs}), output GB/s into a new array / into out= / "
          "into out= on two threads:")
    out = {}
    reused = np.empty_like(img)
    for bits in (10, 12, 14, 8):
        data = make_dng(img >> (16 - bits), bits_per_sample=bits, rows_per_strip=64)
        t = median_times({"new": lambda d=data: dng.load_raw(d), "out": lambda d=data: dng.load_raw(d, out=reused),
                          "out2": lambda d=data: dng.load_raw(d, out=reused, threads=2)}, runs, stat=min)
        out[bits] = {k: img.nbytes / v / 1e9 for k, v in t.items()}
        print(f"  {bits:2d}-bit: {t['new'] * 1e3:6.1f} ms, {out[bits]['new']:.2f} GB/s / "
              f"{t['out'] * 1e3:6.1f} ms, {out[bits]['out']:.2f} GB/s / "
              f"{t['out2'] * 1e3:6.1f} ms, {out[bits]['out2']:.2f} GB/s")
    return out


def jpeg_xl(cache: Path, runs: int) -> dict:
    """A 48 MP ProRAW-like JPEG XL file (big-endian LinearRaw, 3 x 10-bit,
    2016-pixel tiles, lossless): dng.load_raw against tifffile, one thread each."""
    try:
        import imagecodecs
        import tifffile
    except ImportError:
        print("\n(skipping JPEG XL: imagecodecs or tifffile not installed)")
        return {}
    path = cache / "proraw_jxl_48mp.dng"
    if not path.exists():
        img = sample_image(6048, 8064, 3, 10, seed=14)
        data = make_dng(img, compression=52546, bits_per_sample=10, tile=(2016, 2016), byteorder=">",
                        encode=lambda part: imagecodecs.jpegxl_encode(np.ascontiguousarray(part), lossless=True,
                                                                      bitspersample=10, effort=1))
        path.write_bytes(data)

    def tiff():
        with tifffile.TiffFile(path) as tf:
            return tf.pages[0].pages[0].asarray(maxworkers=1)
    samples = all_times({"dng": lambda: dng.load_raw(path), "tifffile": tiff,
                         "dng threads=2": lambda: dng.load_raw(path, threads=2)}, runs)
    for stat in (min, statistics.median):
        times = {k: stat(v) for k, v in samples.items()}
        print(f"\nJPEG XL 48 MP (3 x 10-bit, 2016 tiles), {stat.__name__} of {runs}: one thread: dng "
              f"{times['dng'] * 1e3:.0f} ms, tifffile {times['tifffile'] * 1e3:.0f} ms, dng / tifffile "
              f"{times['dng'] / times['tifffile']:.2f}; dng threads=2 {times['dng threads=2'] * 1e3:.0f} ms "
              f"({times['dng'] / times['dng threads=2']:.2f}x one thread)")
    return {stat.__name__: {k: stat(v) * 1e3 for k, v in samples.items()} for stat in (min, statistics.median)}


def linear_cost(cache: Path, runs: int) -> dict:
    """dng.linear against dng.load_raw of the same file: the corpus file as it
    is, and its samples again with four 17 x 13 GainMaps (one per CFA
    colour, as phones write them) in OpcodeList2."""
    if not SDK_24MP.exists():
        return {}
    from fixtures import opcodes as op
    from fixtures.tiffwriter import UNDEFINED, Tag
    shaded = cache / "cfa_24mp_gainmaps.dng"
    if not shaded.exists():
        raw = dng.load_raw(SDK_24MP)
        h, w = raw.shape
        rng = np.random.default_rng(1)
        maps = [op.gain_map(op.area(r, c, h, w, 0, 1, 2, 2), rng.uniform(1, 3, (17, 13, 1)), (1 / 16, 1 / 12))
                for r, c in ((0, 0), (0, 1), (1, 0), (1, 1))]
        tmp = shaded.with_suffix(".tmp")
        tmp.write_bytes(make_dng(raw, compression=7, tile=(256, 256), precision=14,
                                 raw_tags=[Tag(51009, UNDEFINED, op.opcode_list(maps))]))
        tmp.rename(shaded)
    out = {}
    for name, path in (("corpus 24 MP", SDK_24MP), ("24 MP with 4 GainMaps", shaded)):
        p = str(path)
        t = all_times({"load_raw": lambda: dng.load_raw(p), "linear": lambda: dng.linear(p),
                       "linear uint16": lambda: dng.linear(p, dtype=np.uint16),
                       "linear threads=2": lambda: dng.linear(p, threads=2)}, runs)
        print(f"\ndng.linear of {name} ({path.name}), {runs} runs:")
        for k, v in t.items():
            print(f"  {k:18} min {min(v) * 1e3:7.1f} ms  median {statistics.median(v) * 1e3:7.1f} ms  "
                  f"x load_raw: min {min(v) / min(t['load_raw']):.2f}, "
                  f"median {statistics.median(v) / statistics.median(t['load_raw']):.2f}")
        speedup = min(t["linear"]) / min(t["linear threads=2"])
        print(f"  threads=2 against one: min {speedup:.2f}x, "
              f"median {statistics.median(t['linear']) / statistics.median(t['linear threads=2']):.2f}x")
        out[name] = {k: {"min_ms": min(v) * 1e3, "median_ms": statistics.median(v) * 1e3} for k, v in t.items()}
    return out


def float_files(cache: Path) -> dict[str, Path]:
    """24 MP of float samples as HDR merges write them: half, tiled, Deflate
    with predictor 34894; and float32 uncompressed in one strip."""
    from fixtures.bytecodecs import byte_dng
    rng = np.random.default_rng(4)
    values = (rng.gamma(2.0, 0.15, (4000, 6000)) * np.linspace(0.5, 1.5, 6000)).astype(np.float32)
    files = {
        "float16_deflate_34894_24mp": lambda: byte_dng(values.astype(np.float16).view(np.uint16).astype(np.uint32),
                                                       bits=16, floats=True, predictor=34894, tile=(256, 256)),
        "float32_uncompressed_24mp": lambda: byte_dng(values.view(np.uint32), bits=32, floats=True, deflate=False),
    }
    return cached(cache, files)


def floats(cache: Path, runs: int) -> dict:
    """dng.load_raw of float DNGs against tifffile + imagecodecs on one
    thread, dng on two threads against one, and float32 uncompressed against
    numpy.fromfile of the same bytes."""
    files = float_files(cache)
    deflate, plain = str(files["float16_deflate_34894_24mp"]), str(files["float32_uncompressed_24mp"])
    fns = {"dng": lambda: dng.load_raw(deflate), "dng threads=2": lambda: dng.load_raw(deflate, threads=2)}
    try:
        import imagecodecs  # noqa: F401  (tifffile decodes Deflate and the predictor through it)
        import tifffile  # noqa: F401
        fns["tifffile+imagecodecs"] = lambda: _tifffile_subifd(deflate)
    except ImportError:
        print("(tifffile or imagecodecs not installed: no comparison)")
    meta = dng.info(plain)
    fns["dng float32 uncompressed"] = lambda: dng.load_raw(plain)
    fns["numpy.fromfile float32"] = lambda: _fromfile(plain, meta)
    t = all_times(fns, runs)
    print(f"\nfloat samples, 24 MP ({runs} runs):")
    for k, v in t.items():
        print(f"  {k:26} min {min(v) * 1e3:7.1f} ms  median {statistics.median(v) * 1e3:7.1f} ms")
    out = {k: {"min_ms": min(v) * 1e3, "median_ms": statistics.median(v) * 1e3} for k, v in t.items()}
    for a, b, what in (("tifffile+imagecodecs", "dng", "dng against tifffile+imagecodecs, half Deflate 34894"),
                       ("dng", "dng threads=2", "threads=2 against one, half Deflate 34894"),
                       ("numpy.fromfile float32", "dng float32 uncompressed",
                        "dng float32 uncompressed against numpy.fromfile")):
        if a in t:
            print(f"  {what}: min {min(t[a]) / min(t[b]):.2f}x, "
                  f"median {statistics.median(t[a]) / statistics.median(t[b]):.2f}x")
    return out


def _tifffile_subifd(path: str) -> np.ndarray:
    import tifffile
    with tifffile.TiffFile(path) as t:
        page = t.pages[0].pages[0]
        return page.asarray(maxworkers=1)


def _fromfile(path: str, meta: dict) -> np.ndarray:
    """The samples' bytes read by numpy alone: the strip ends the file."""
    n = meta["width"] * meta["height"]
    return np.fromfile(path, dtype="<f4", count=n, offset=os.path.getsize(path) - 4 * n)


def main() -> int:
    logging.getLogger("tifffile").setLevel(logging.CRITICAL)
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cache", type=Path, default=Path(tempfile.gettempdir()) / "dng-bench")
    ap.add_argument("--json", type=Path, help="also write the figures to this file")
    ap.add_argument("--only", choices=["linear", "floats"], help="run one part alone")
    args = ap.parse_args()
    if args.only == "linear":
        linear_cost(args.cache, args.runs)
        return 0
    if args.only == "floats":
        floats(args.cache, args.runs)
        return 0

    files = {}
    if SDK_24MP.exists():
        files["sdk_cfa_24mp_ljpeg"] = SDK_24MP
    else:
        print(f"(skipping {SDK_24MP.name}: shared corpus not present)")
    files.update(generated(args.cache))

    report: dict = {}
    for name, path in files.items():
        meta = _dng.load_dng(str(path))
        mp = meta["width"] * meta["height"] / 1e6
        rs = readers(path, meta)
        samples = all_times(rs, args.runs)
        times = {k: statistics.median(v) for k, v in samples.items()}
        fastest = {k: min(v) for k, v in samples.items()}
        ours = times["_dng"]
        # the dict's cost, timed against load_dng_raw_only alone, alternating
        # (best of many: the dict's cost is fixed, the machine's noise is not)
        pair = median_times({"raw": rs["_dng"], "dict": lambda p=str(path): _dng.load_dng(p)}, 2 * args.runs + 1,
                            stat=min)
        print(f"\n{name}: {meta['width']}x{meta['height']}x{max(meta['samples_per_pixel'], 1)}, "
              f"compression {meta['compression']}, {path.stat().st_size / 1e6:.1f} MB")
        print(f"  {'reader':24} {'min ms':>8} {'median ms':>10} {'x _dng':>8} {'_dng / it':>10} "
              f"{'(of mins)':>10} {'MP/s':>8}")
        for k, t in times.items():
            print(f"  {k:24} {fastest[k] * 1e3:8.1f} {t * 1e3:10.1f} {t / ours:8.2f} {ours / t:10.2f} "
                  f"{fastest['_dng'] / fastest[k]:10.2f} {mp / t:8.1f}")
        print(f"  load_dng / load_dng_raw_only (best of {2 * args.runs + 1}): {pair['dict'] / pair['raw']:.3f}")
        mem = peak_memory(path)
        print(f"  peak memory of one call: {mem['peak_mib']:.0f} MiB "
              f"(raw array {meta['raw'].nbytes / 2**20:.0f} MiB)")
        report[name] = {"megapixels": mp, "ms": {k: t * 1e3 for k, t in times.items()},
                        "min_ms": {k: t * 1e3 for k, t in fastest.items()},
                        "load_dng_over_raw_only": pair["dict"] / pair["raw"], **mem}

    report["out_batch"] = reused_out_batch(next(iter(files.values())))
    report["unpacking"] = unpacking(args.runs)
    report["preview"] = preview_cost(next(iter(files.values())), args.runs)
    report["jpeg_xl"] = jpeg_xl(args.cache, args.runs)
    report["linear"] = linear_cost(args.cache, args.runs)
    report["floats"] = floats(args.cache, args.runs)

    batch = threads_speedup(list(files.values()))
    print(f"\nbatch of {len(files) * 3} files kept in memory, one after another / two threads: " + "; ".join(
        f"{stat} {seq * 1e3:.0f} / {par * 1e3:.0f} ms, {seq / par:.2f}x" for stat, (seq, par) in batch.items()))
    report["threads"] = {stat: {"sequential_ms": seq * 1e3, "two_threads_ms": par * 1e3, "speedup": seq / par}
                         for stat, (seq, par) in batch.items()}
    if args.json:
        args.json.write_text(json.dumps(report, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
