"""Many DNGs as one Dask array, and their metadata, computed where Dask runs
(threads, processes or a distributed cluster).

    import dng.dask
    frames = dng.dask.stack(paths)          # (N, H, W) or (N, H, W, C), uint16, lazy
    table = dng.dask.metadata(paths)        # dng.info of each file (a DataFrame with pandas)

Sources are local paths or fsspec URLs (file://, memory://, s3:// with
s3fs...); a URL is read through fsspec on the worker that loads it. Needs
the extra 'dng[dask]'.
"""

from __future__ import annotations

import os
from typing import Any, Sequence

import dask
import dask.array as da
from dask.highlevelgraph import HighLevelGraph
import numpy as np

from . import info, load_raw


def _is_url(source: Any) -> bool:
    return isinstance(source, str) and "://" in source


def _with_source(source: Any, read: Any) -> Any:
    """read(source), through fsspec for a URL."""
    if _is_url(source):
        import fsspec
        with fsspec.open(source, "rb") as f:
            return read(f)
    return read(source)


def _name(source: Any) -> str:
    return source if isinstance(source, str) else os.fsdecode(source)


def _frame(source: Any, shape: tuple[int, ...]) -> np.ndarray:
    try:
        a = _with_source(source, load_raw)
    except Exception as exc:
        raise RuntimeError(f"{_name(source)}: {exc}") from None
    if a.shape != shape:
        raise ValueError(f"{_name(source)}: shape {a.shape} differs from the first file's {shape}")
    return a[None]


def frame_shape(meta: dict[str, Any]) -> tuple[int, ...]:
    """The raw array's shape as dng.load_raw gives it, from dng.info."""
    spp = meta["samples_per_pixel"]
    return (meta["height"], meta["width"]) + ((spp,) if spp >= 2 else ())


def stack(sources: Sequence[Any]) -> da.Array:
    """The raw samples of every source as one uint16 array, one chunk per
    file. Shape and dtype come from the first file's header; a file whose
    shape differs fails the compute with an error naming it."""
    if not sources:
        raise ValueError("no sources")
    shape = frame_shape(_with_source(sources[0], info))
    # One task per file in one layer: thousands of files cost the client
    # milliseconds, where an array per file joined by concatenate cost seconds.
    name = "dng-stack-" + dask.base.tokenize(list(sources), shape)
    tasks = {(name, i) + (0,) * len(shape): (_frame, s, shape) for i, s in enumerate(sources)}
    chunks = ((1,) * len(sources),) + tuple((n,) for n in shape)
    graph = HighLevelGraph.from_collections(name, tasks, dependencies=())
    return da.Array(graph, name, chunks, dtype=np.uint16)


def _info(source: Any) -> dict[str, Any]:
    try:
        return dict(_with_source(source, info), file=_name(source))
    except Exception as exc:
        raise RuntimeError(f"{_name(source)}: {exc}") from None


def metadata_rows(sources: Sequence[Any]) -> list[dict[str, Any]]:
    """dng.info of every source, computed by Dask (on the cluster when a
    distributed Client is active), each with its "file"."""
    return list(dask.compute(*[dask.delayed(_info, pure=True)(s) for s in sources]))


def metadata(sources: Sequence[Any]) -> Any:
    """metadata_rows as a pandas DataFrame when pandas is installed."""
    rows = metadata_rows(sources)
    try:
        import pandas
    except ImportError:
        return rows
    return pandas.DataFrame(rows)
