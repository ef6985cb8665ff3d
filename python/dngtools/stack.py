"""dng-stack: many DNGs into one Zarr (v3) store, on a local Dask cluster or
a running distributed scheduler.

    dng-stack FILE... -o OUT.zarr [--scheduler ADDRESS] [--workers N]

The store holds the array "raw" (N, H, W) or (N, H, W, C), one chunk per
file, and each file's metadata (dng.info, JSON-safe) in its attributes. The
store is written under a temporary name and renamed when complete, so a
failed run leaves nothing that looks finished.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
from typing import Any


def _jsonable(meta: dict[str, Any]) -> dict[str, Any]:
    from .cli import as_json
    return as_json(meta)


def write_store(files: list[str], out: str, client: Any, progress: bool) -> None:
    import dask.array as da
    import zarr

    import dng.dask

    frames = dng.dask.stack(files)
    rows = dng.dask.metadata_rows(files)
    partial = out.rstrip("/") + ".partial"
    shutil.rmtree(partial, ignore_errors=True)
    try:
        root = zarr.open_group(partial, mode="w", zarr_format=3)
        target = root.create_array("raw", shape=frames.shape, chunks=(1, *frames.shape[1:]), dtype="uint16")
        root.attrs["files"] = [_jsonable(r) for r in rows]
        stored = da.store(frames, target, lock=False, compute=False)
        future = client.compute(stored)
        if progress:
            from distributed import progress as show
            show(future)
            print(file=sys.stderr)
        future.result()
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise
    shutil.rmtree(out, ignore_errors=True)
    os.rename(partial, out)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="dng-stack", description="Stack DNG files into one Zarr store.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="paths or fsspec URLs")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.zarr")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running distributed scheduler (tcp://host:port)")
    parser.add_argument("--workers", type=int, default=2, metavar="N",
                        help="worker processes of the local cluster (default 2)")
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("dng-stack needs Dask: pip install 'dng[dask]'", file=sys.stderr)
        return 2

    cluster = None
    try:
        if args.scheduler:
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
            client = Client(cluster)
        with client:
            write_store(args.files, args.output, client, progress=sys.stderr.isatty())
    except Exception as exc:  # one line naming the file, not a traceback
        print(f"dng-stack: {exc}", file=sys.stderr)
        return 1
    finally:
        if cluster is not None:
            cluster.close()
    print(f"{args.output}: {len(args.files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
