"""Dask throughput: a batch of 24 MP files through dng.dask.stack on a local
cluster of 2 worker processes against 1, and the task overhead per file
against a plain loop of dng.load_raw.

    python3 bench/bench_dask.py [--files N] [--runs R]
"""

from __future__ import annotations

import argparse
import statistics
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages
sys.path.append(str(ROOT / "tests"))  # the writers of test files

import dask  # noqa: E402
import dng  # noqa: E402
import dng.dask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

from bench import all_times  # noqa: E402  (this folder's bench.py: round-robin timing)
from fixtures.dngfile import make_dng, sample_image  # noqa: E402

SDK_24MP = ROOT.parent / "shared" / "corpus" / "sdk" / "cfa_rggb_14bit_6000x4000.dng"


def batch(cache: Path, n: int) -> list[str]:
    """n distinct names of one 24 MP file (Dask would load one name once)."""
    cache.mkdir(parents=True, exist_ok=True)
    path = SDK_24MP
    if not path.exists():
        path = cache / "cfa_24mp_ljpeg.dng"
        if not path.exists():
            path.write_bytes(make_dng(sample_image(4000, 6000, 1, 14, seed=3), compression=7, tile=(256, 256),
                                      precision=14))
    names = []
    for i in range(n):
        link = cache / f"frame{i:04d}.dng"
        if not link.exists():
            link.symlink_to(path)
        names.append(str(link))
    return names


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=16)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    files = batch(Path(tempfile.gettempdir()) / "dng-bench", args.files)
    # Each frame is reduced where it was read (its brightest sample), so the
    # figures measure reading, not shipping 46 MB arrays between processes.
    graph_of = lambda: dng.dask.stack(files).max(axis=(1, 2))  # noqa: E731

    def loop():
        return [dng.load_raw(f).max() for f in files]
    # Each cluster runs alone (idle workers of another would share the two
    # cores), its runs taking turns with the plain loop, so that drift
    # between the two sessions is measured by the loop and divided out.
    t: dict[int, dict[str, list[float]]] = {}
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            t[workers] = all_times({"plain loop": loop,
                                     "cluster": lambda: client.compute(graph_of()).result()}, args.runs)
    for workers, ts in t.items():
        for name, v in ts.items():
            label = f"{name} ({workers} worker{'s' if workers > 1 else ''} session)"
            print(f"{label:32} min {min(v) * 1e3:7.0f} ms  median {statistics.median(v) * 1e3:7.0f} ms  "
                  f"({len(files) / min(v):.1f} files/s)")
    rel = {w: {stat.__name__: stat(ts["cluster"]) / stat(ts["plain loop"]) for stat in (min, statistics.median)}
           for w, ts in t.items()}
    print("2 workers / 1 worker throughput (each against its session's loop): "
          f"min {rel[1]['min'] / rel[2]['min']:.2f}x, median {rel[1]['median'] / rel[2]['median']:.2f}x")
    w1, plain = t[1]["cluster"], t[1]["plain loop"]
    # What the client pays before any task runs, for a flight of frames.
    many = batch(Path(tempfile.gettempdir()) / "dng-bench", 3000)
    graph = all_times({"graph": lambda: dask.optimize(dng.dask.stack(many).max(axis=(1, 2)))}, 3)["graph"]
    print(f"graph of {len(many)} files (stack, reduce, optimize) on the client: min {min(graph) * 1e3:.0f} ms")
    print(f"task overhead per file (1 worker against the plain loop): "
          f"min {(min(w1) - min(plain)) / len(files) * 1e3:.1f} ms "
          f"({min(w1) / min(plain) - 1:+.1%}), median "
          f"{statistics.median(w1) / statistics.median(plain) - 1:+.1%}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
