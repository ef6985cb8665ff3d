"""dng-stack throughput: the command on a local cluster of 2 workers (its
start included) against one process looping dng.load and writing the same
store; the same with --develop --size 1024 against a loop of
dng.develop(size=1024); and how soon the command shows a sign of life.

    python3 bench/bench_stack.py [--files N] [--runs R] [--only raw|develop]
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages

import dng  # noqa: E402
import dng.dask  # noqa: E402
import zarr  # noqa: E402

from bench import all_times  # noqa: E402
from bench_dask import batch  # noqa: E402


def loop_store(files: list[str], out: str) -> None:
    """What dng-stack writes, done by one process in a plain loop."""
    shape = dng.dask.frame_shape(dng.info(files[0]))
    with zarr.config.set({"json_indent": None}):
        root = zarr.open_group(out, mode="w", zarr_format=3)
        raw = root.create_array("raw", shape=(len(files), *shape), chunks=(1, *shape), dtype="uint16")
        rows = []
        for i, f in enumerate(files):
            meta = dng.load(f)
            raw[i] = meta.pop("raw")
            rows.append(meta)
        root.attrs["dng"] = dng.dask.pack_metadata(files, rows)


def loop_develop(files: list[str], out: str, size: int) -> None:
    """What dng-stack --develop --size writes, done by one process in a plain loop."""
    first = dng.develop(files[0], size=size)
    with zarr.config.set({"json_indent": None}):
        root = zarr.open_group(out, mode="w", zarr_format=3)
        pictures = root.create_array("develop", shape=(len(files), *first.shape), chunks=(1, *first.shape),
                                     dtype="uint8")
        rows = []
        for i, f in enumerate(files):
            rows.append(dng.info(f))
            pictures[i] = dng.develop(f, size=size)
        root.attrs["dng"] = dng.dask.pack_metadata(files, rows)


def command_store(files: list[str], out: str, workers: int, *extra: str) -> None:
    res = subprocess.run([sys.executable, "-m", "dngtools.stack", *files, "-o", out, "--workers", str(workers),
                          *extra], capture_output=True, text=True)
    if res.returncode != 0:
        raise SystemExit(f"dng-stack failed: {res.stderr.strip()}")


def first_sign(files: list[str], out: str) -> float:
    """Seconds until dng-stack, on a terminal, writes its first text."""
    import pty
    leader, follower = pty.openpty()
    t = time.perf_counter()
    p = subprocess.Popen([sys.executable, "-m", "dngtools.stack", *files, "-o", out], stderr=follower,
                         stdout=subprocess.DEVNULL)
    os.close(follower)
    os.read(leader, 1)
    seen = time.perf_counter() - t
    p.wait()
    os.close(leader)
    return seen


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=60)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", choices=["raw", "develop"])
    args = ap.parse_args()
    files = batch(Path(tempfile.gettempdir()) / "dng-bench", args.files)
    work = Path(tempfile.mkdtemp(prefix="dng-bench-stack-"))
    try:
        def fresh(name: str) -> str:
            shutil.rmtree(work / name, ignore_errors=True)
            return str(work / name)
        cases = {
            "raw": {"plain loop (1 process)": lambda: loop_store(files, fresh("loop.zarr")),
                    "dng-stack --workers 2": lambda: command_store(files, fresh("cmd.zarr"), 2)},
            "develop": {"plain loop of develop(size=1024)": lambda: loop_develop(files, fresh("dloop.zarr"), 1024),
                        "dng-stack --develop --size 1024": lambda: command_store(
                            files, fresh("dcmd.zarr"), 2, "--develop", "--size", "1024")},
        }
        for kind, case in cases.items():
            if args.only not in (None, kind):
                continue
            times = all_times(case, args.runs)
            for name, v in times.items():
                print(f"{name:34} min {min(v):6.2f} s  median {statistics.median(v):6.2f} s  "
                      f"({len(files) / min(v):.1f} files/s)")
            (loop_name, loop), (cmd_name, cmd) = times.items()
            print(f"{cmd_name} (2 workers) against the loop, {len(files)} files: "
                  f"min {min(loop) / min(cmd):.2f}x, median {statistics.median(loop) / statistics.median(cmd):.2f}x")
        signs = [first_sign(files[:4], fresh("tty.zarr")) for _ in range(args.runs)]
        print(f"first text on a terminal after: min {min(signs):.2f} s, median {statistics.median(signs):.2f} s")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
