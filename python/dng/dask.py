"""Many DNGs as one Dask array, and their metadata, computed where Dask runs
(threads, processes or a distributed cluster).

    import dng.dask
    frames = dng.dask.stack(paths)          # (N, H, W) or (N, H, W, C), uint16 or float32, lazy
    table = dng.dask.metadata(paths)        # dng.info of each file (a DataFrame with pandas)

Sources are local paths or fsspec URLs (file://, memory://, s3:// with
s3fs...); a URL is read through fsspec on the worker that loads it. Errors
keep their kind across processes: dng.DngError for bad content, OSError for
a file that cannot be opened, each naming the file. Needs Dask, distributed,
Zarr, fsspec and pandas (from a checkout: pip install '.[dask]').

Many files' metadata, as dng-stack stores it (pack_metadata /
unpack_metadata): one JSON object, written without indentation,

    {"layout": 1,
     "files": [name, ...],                     # one per file, in order
     "keys": [key, ...],                       # every file's keys, in dng.info's order
     "common": {key: value, ...},              # keys equal in every file
     "columns": {key: [value, ...], ...},      # small values that differ: one per file
     "tables": {key: {"values": [value, ...],  # large values that differ, each stored once
                      "index": [i, ...]}}}     # which of them each file has

Values are JSON; a NumPy array is {"dtype", "shape", "data" (flat)} and
bytes are {"base64"}, so every value reads back exactly.
"""

from __future__ import annotations

import base64
import json
import os
from typing import Any, Sequence

import dask
import dask.array as da
from dask.highlevelgraph import HighLevelGraph
import numpy as np

from . import DngError, develop, info, linear, load_raw, preview


def _preview(source: Any, **options: Any) -> np.ndarray:
    picture = preview(source, **options)
    if picture is None:
        raise DngError("the file holds no rendered preview")
    return picture


# What stack() can give of each file: the stored samples, the linear image,
# the colour picture, the embedded preview.
_STEPS = {"raw": load_raw, "linear": linear, "develop": develop, "preview": _preview}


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


def named_error(source: Any, exc: BaseException) -> Exception:
    """exc as one that names source as the caller gave it, of a kind that
    survives pickling: an OSError of a file stays one (its filename the
    caller's name), running out of memory a MemoryError, anything else a
    DngError."""
    name = _name(source)
    if isinstance(exc, OSError) and exc.filename is not None and exc.errno is not None:
        return OSError(exc.errno, exc.strerror, name)  # the errno's own subclass
    if isinstance(exc, MemoryError):
        return MemoryError(f"{name}: {exc or 'not enough memory'}")
    if isinstance(exc, (DngError, OSError, ValueError)):
        return DngError(f"{name}: {exc}")
    return DngError(f"{name}: {type(exc).__name__}: {exc}")


def check_frame(name: str, a: np.ndarray, shape: tuple[int, ...] | None, dtype: Any) -> None:
    """A frame of the first file's shape and dtype, or ValueError naming the
    file; None: any (the first file itself)."""
    if shape is None:
        return
    if a.shape != shape:
        raise ValueError(f"{name}: shape {a.shape} differs from the first file's {shape}")
    if a.dtype != dtype:
        raise ValueError(f"{name}: {a.dtype} samples differ from the first file's {np.dtype(dtype)}")


def _frame(source: Any, shape: tuple[int, ...] | None, dtype: Any = np.uint16, step: str = "raw",
           options: dict[str, Any] | None = None, fit: tuple[int, int] | None = None) -> np.ndarray:
    read = _STEPS[step]
    try:
        a = _with_source(source, lambda s: read(s, **(options or {})))
    except Exception as exc:
        raise named_error(source, exc) from None
    if fit is not None:
        try:
            a = letterbox(a, fit)[0]
        except ValueError as exc:
            raise ValueError(f"{_name(source)}: {exc}") from None
    check_frame(_name(source), a, shape, dtype)
    return a[None]


def letterbox_box(height: int, width: int, fit: tuple[int, int]) -> tuple[int, int, int, int]:
    """Where a height x width frame lies letterboxed in fit (H, W): (top,
    left, height, width), centred (an odd margin's extra pixel below and
    right). ValueError when it does not fit."""
    if height > fit[0] or width > fit[1]:
        raise ValueError(f"a {width} x {height} frame does not fit {fit[1]} x {fit[0]}")
    return (fit[0] - height) // 2, (fit[1] - width) // 2, height, width


def letterbox(frame: np.ndarray, fit: tuple[int, int]) -> tuple[np.ndarray, tuple[int, int, int, int]]:
    """frame centred in an array of fit (H, W) (and its other axes), the
    margins 0 (black); and its box (top, left, height, width)."""
    top, left, h, w = letterbox_box(frame.shape[0], frame.shape[1], fit)
    out = np.zeros(tuple(fit) + frame.shape[2:], frame.dtype)
    out[top:top + h, left:left + w] = frame
    return out, (top, left, h, w)


def _fit_of(fit: Any) -> tuple[int, int] | None:
    if fit is None:
        return None
    try:
        h, w = (int(v) for v in fit)
    except (TypeError, ValueError):
        raise ValueError(f"fit must be (height, width), not {fit!r}") from None
    if h < 1 or w < 1:
        raise ValueError(f"fit must be (height, width) of 1 or more, not {fit!r}")
    return h, w


def frame_shape(meta: dict[str, Any]) -> tuple[int, ...]:
    """The raw array's shape as dng.load_raw gives it, from dng.info."""
    spp = meta["samples_per_pixel"]
    return (meta["height"], meta["width"]) + ((spp,) if spp >= 2 else ())


def stack(sources: Sequence[Any], step: str = "raw", *, fit: tuple[int, int] | None = None,
          **options: Any) -> da.Array:
    """Every source's frame as one array, one chunk per file.

    step: "raw" (default): the stored samples (uint16, or float32 for float
    samples), shape and dtype from the first file's header; "linear":
    dng.linear of each file; "develop": dng.develop of each file, e.g.
    stack(files, step="develop", size=1024) for (N, H, W, 3) uint8
    pictures; "preview": dng.preview of each file (the embedded picture,
    for culling; a file without one fails naming it). options go to dng.linear or dng.develop; the first file is
    read at once for the frames' shape and dtype. A file whose frame
    differs fails the compute with an error naming it.

    fit: (H, W) -- every frame letterboxed into H x W (centred, the margins
    0), so that frames of different shapes stack: portrait and landscape
    pictures with stack(files, step="develop", size=1024, fit=(1024, 1024)).
    letterbox_box(h, w, fit) gives where a frame of h x w lies; a frame
    larger than fit fails naming its file."""
    if not sources:
        raise ValueError("no sources")
    if step not in _STEPS:
        raise ValueError(f"step must be 'raw', 'linear', 'develop' or 'preview', not {step!r}")
    if step == "raw":
        if options:
            raise TypeError(f"options ({', '.join(options)}) are for step='linear', 'develop' or 'preview'")
        head = _with_source(sources[0], info)
        shape = frame_shape(head)
        dtype = np.dtype(head.get("dtype", "uint16"))
    else:
        first = _frame(sources[0], None, None, step, options)[0]
        shape, dtype = first.shape, first.dtype
        del first
    size = _fit_of(fit)
    if size is not None:
        shape = size + tuple(shape[2:])
    # One task per file in one layer: thousands of files cost the client
    # milliseconds, where an array per file joined by concatenate cost seconds.
    name = "dng-stack-" + dask.base.tokenize(list(sources), shape, str(dtype), step, sorted(options.items()), size)
    tasks = {(name, i) + (0,) * len(shape): (_frame, s, shape, dtype, step, options or None, size)
             for i, s in enumerate(sources)}
    chunks = ((1,) * len(sources),) + tuple((n,) for n in shape)
    graph = HighLevelGraph.from_collections(name, tasks, dependencies=())
    return da.Array(graph, name, chunks, dtype=dtype)


def _info(source: Any) -> dict[str, Any]:
    try:
        return dict(_with_source(source, info), file=_name(source))
    except Exception as exc:
        raise named_error(source, exc) from None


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


# A value whose JSON is longer than this is stored once per distinct value.
_TABLE_CHARS = 256


def encode_value(value: Any) -> Any:
    """A metadata value as JSON that decode_value turns back into it."""
    if isinstance(value, np.ndarray):
        return {"dtype": value.dtype.str, "shape": list(value.shape), "data": value.ravel().tolist()}
    if isinstance(value, bytes):
        return {"base64": base64.b64encode(value).decode("ascii")}
    if isinstance(value, dict):
        return {k: encode_value(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [encode_value(v) for v in value]
    return value


def decode_value(value: Any) -> Any:
    if isinstance(value, dict):
        if value.keys() == {"dtype", "shape", "data"}:
            return np.asarray(value["data"], dtype=np.dtype(value["dtype"])).reshape(value["shape"])
        if value.keys() == {"base64"}:
            return base64.b64decode(value["base64"])
        return {k: decode_value(v) for k, v in value.items()}
    if isinstance(value, list):
        return [decode_value(v) for v in value]
    return value


def pack_metadata(names: Sequence[str], rows: Sequence[dict[str, Any]]) -> dict[str, Any]:
    """Rows of metadata (dicts with the same keys, "raw" left out) in the
    compact layout above."""
    encoded = [{k: encode_value(v) for k, v in row.items() if k not in ("raw", "file")} for row in rows]
    keys = list(encoded[0]) if encoded else []
    packed: dict[str, Any] = {"layout": 1, "files": list(names), "keys": keys, "common": {}, "columns": {},
                              "tables": {}}
    for key in keys:
        texts = [json.dumps(row.get(key)) for row in encoded]
        if all(t == texts[0] for t in texts):
            packed["common"][key] = encoded[0].get(key)
        elif max(len(t) for t in texts) <= _TABLE_CHARS:
            packed["columns"][key] = [row.get(key) for row in encoded]
        else:
            first: dict[str, int] = {}
            index = [first.setdefault(t, len(first)) for t in texts]
            values = [json.loads(t) for t in first]
            packed["tables"][key] = {"values": values, "index": index}
    return packed


def unpack_metadata(packed: dict[str, Any]) -> list[dict[str, Any]]:
    """The rows pack_metadata was given, each with its "file" first."""
    if packed.get("layout") != 1:
        raise ValueError(f"unknown metadata layout {packed.get('layout')!r}")
    common, columns, tables = packed["common"], packed["columns"], packed["tables"]
    rows: list[dict[str, Any]] = []
    for i, name in enumerate(packed["files"]):
        row: dict[str, Any] = {"file": name}
        for k in packed["keys"]:
            if k in common:
                row[k] = decode_value(common[k])
            elif k in columns:
                row[k] = decode_value(columns[k][i])
            else:
                row[k] = decode_value(tables[k]["values"][tables[k]["index"][i]])
        rows.append(row)
    return rows


def stored_metadata(store: Any) -> list[dict[str, Any]]:
    """The metadata of each file of a store dng-stack wrote (a path or an
    open Zarr group), as dng.info gives it, each with its "file"."""
    import zarr
    group = store if isinstance(store, zarr.Group) else zarr.open_group(store, mode="r")
    return unpack_metadata(dict(group.attrs)["dng"])
