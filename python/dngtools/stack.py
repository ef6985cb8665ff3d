"""dng-stack: many DNGs into one Zarr (v3) store, on a local Dask cluster or
a running distributed scheduler.

    dng-stack FILE... -o OUT.zarr [--overwrite] [--scheduler ADDRESS] [--workers N]
              [--develop [--size N [--fit]]]

The store holds the array "raw" (N, H, W) or (N, H, W, C) — with
--develop the array "develop" (N, H, W, 3) of dng.develop's pictures —, one
chunk per file, and every file's metadata in its attribute "dng", in the compact
layout dng.dask.pack_metadata describes (read it back with
dng.dask.stored_metadata). The arrays name their dimensions ("frame", "y",
"x", "channel") and the arrays "file" and "taken" (the capture time, ISO
8601, "" when unknown) are their coordinates along "frame", so that
xarray.open_zarr(OUT) gives labelled axes. With --fit each picture is
letterboxed into N x N (centred, the margins 0) and its box (top, left,
height, width) is the key "box" of its metadata.

What it will not do: write over anything that exists (with --overwrite it
replaces a store that dng-stack wrote, never another folder, file, Zarr
store or an array inside one), create missing parent folders, or write a
store that would hold the current folder or an input.
The store is built in a hidden folder of its own beside OUT and renamed
when complete; on a failure or Ctrl-C the work still running is stopped
before that folder is removed, so nothing is left behind.
"""

from __future__ import annotations

import argparse
import json
import logging
import os
import shutil
import signal
import sys
import tempfile
import time
import uuid
import warnings
from typing import Any, Sequence


class Refused(Exception):
    """An output dng-stack will not write; the message says why."""


def _is_url(name: str) -> bool:
    return "://" in name


def _local_path(name: str) -> str | None:
    if name.startswith("file://"):
        return name[len("file://"):]
    return None if _is_url(name) else name


def _inside(path: str, folder: str) -> bool:
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def _zarr_node(path: str) -> dict[str, Any] | None:
    """What zarr.json says of a real folder (not a link), when it is Zarr."""
    if os.path.islink(path) or not os.path.isdir(path):
        return None
    try:
        with open(os.path.join(path, "zarr.json"), "rb") as f:
            doc = json.loads(f.read(1 << 20))
    except (OSError, ValueError):
        return None
    if isinstance(doc, dict) and "zarr_format" in doc and "node_type" in doc:
        return doc
    return None


def _is_stack_store(path: str) -> bool:
    """A store dng-stack wrote: a Zarr group of its own (inside no other
    store) whose attributes hold the files' metadata under "dng"."""
    doc = _zarr_node(path)
    if doc is None or doc["node_type"] != "group":
        return False
    attributes = doc.get("attributes")
    if not isinstance(attributes, dict) or "dng" not in attributes:
        return False
    return _zarr_node(os.path.dirname(os.path.abspath(path))) is None


def check_output(output: str, files: Sequence[str], overwrite: bool) -> str:
    """The absolute path to write the store to, or Refused."""
    if os.path.basename(os.path.normpath(output)) in ("", ".", "..") or os.path.normpath(output) == os.sep:
        raise Refused(f"{output}: not a name for a new store (name one, such as out.zarr)")
    target = os.path.abspath(output)
    real = os.path.realpath(target)
    if _inside(os.path.realpath(os.getcwd()), real):
        raise Refused(f"{output}: holds the current folder")
    for name in files:
        local = _local_path(name)
        if local is not None and _inside(os.path.realpath(local), real):
            kind = "is" if os.path.realpath(local) == real else "holds"
            raise Refused(f"{output}: {kind} the input {name}")
    parent = os.path.dirname(target)
    if not os.path.isdir(parent):
        raise Refused(f"{output}: no such folder: {parent}")
    if os.path.lexists(target):
        if not overwrite:
            raise Refused(f"{output}: exists (--overwrite replaces a store dng-stack wrote)")
        if not _is_stack_store(target):
            raise Refused(f"{output}: exists and is not a store dng-stack wrote; --overwrite replaces only those")
    return target


def _store_frame(source: str, name: str, index: int, store: str, shape: tuple[int, ...], dtype: str,
                 develop: dict[str, Any] | None = None, fit: tuple[int, int] | None = None) -> dict[str, Any]:
    """Reads one file, writes its samples (or with develop, dng.develop's
    picture with those options) as chunk `index` of the store's array and
    returns its metadata, JSON-encoded. Runs on a worker; name is the file
    as the user gave it, for messages."""
    import zarr

    import dng
    import dng.dask

    try:
        if develop is None:
            meta = dng.dask._with_source(source, dng.load)
            frame = meta.pop("raw")
        else:
            meta = dng.dask._with_source(source, dng.info)
            frame = dng.dask._with_source(source, lambda s: dng.develop(s, **develop))
    except Exception as exc:
        raise dng.dask.named_error(name, exc) from None
    if fit is not None:
        frame, box = dng.dask.letterbox(frame, fit)
        meta["box"] = list(box)
    dng.dask.check_frame(name, frame, shape, dtype)
    # A store removed after a failure stays removed: zarr would make its folders anew.
    if not os.path.isdir(store):
        raise RuntimeError("the store was removed")
    zarr.open_array(os.path.join(store, "raw" if develop is None else "develop"), mode="r+")[index] = frame
    return {k: dng.dask.encode_value(v) for k, v in meta.items()}


class _Bar:
    """files done of all, on a terminal only."""

    def __init__(self, total: int, shown: bool):
        self.total, self.shown, self.done, self.open = total, shown, 0, False

    def say(self, text: str) -> None:
        if self.shown:
            sys.stderr.write(f"\r\033[K{text}")
            sys.stderr.flush()
            self.open = bool(text)

    def step(self, by: int = 1) -> None:
        self.done += by
        width = 30
        filled = width * self.done // self.total
        self.say(f"[{'#' * filled}{' ' * (width - filled)}] {self.done}/{self.total} files")

    def end(self) -> None:
        if self.open:
            sys.stderr.write("\n")
            self.open = False


def _running(dask_worker: Any, prefix: str) -> int:
    """Tasks of this run still holding a thread of the worker, cancelled or not."""
    return sum(str(ts.key).startswith(prefix) for ts in dask_worker.state.all_running_tasks)


def _wait_stopped(client: Any, prefix: str, timeout: float = 600.0) -> bool:
    """Waits until no worker runs a task of this run (seen twice in a row, so
    one started just before its cancellation arrived is seen too)."""
    deadline = time.monotonic() + timeout
    quiet = 0
    while time.monotonic() < deadline:
        try:
            busy = sum(client.run(_running, prefix=prefix).values())
        except Exception:
            return False
        quiet = quiet + 1 if busy == 0 else 0
        if quiet == 2:
            return True
        time.sleep(0.1)
    return False


def _frame(first: str, develop: dict[str, Any] | None) -> tuple[tuple[int, ...], str]:
    """The frames' shape and dtype, from the first file."""
    import dng
    import dng.dask

    try:
        if develop is None:
            meta = dng.dask._with_source(first, dng.info)
            return dng.dask.frame_shape(meta), meta.get("dtype", "uint16")
        picture = dng.dask._with_source(first, lambda s: dng.develop(s, **develop))
        return picture.shape, picture.dtype.name
    except Exception as exc:
        raise dng.dask.named_error(first, exc) from None


def _write(files: Sequence[str], partial: str, client: Any, bar: _Bar, prefix: str,
           develop: dict[str, Any] | None = None, fit: tuple[int, int] | None = None) -> None:
    import numpy as np
    import zarr

    import dng
    import dng.dask

    shape, dtype = _frame(files[0], develop)
    if fit is not None:
        shape = (*fit, *shape[2:])
    array = "raw" if develop is None else "develop"
    with zarr.config.set({"json_indent": None}):
        root = zarr.open_group(partial, mode="w", zarr_format=3)
        frames = root.create_array(array, shape=(len(files), *shape), chunks=(1, *shape), dtype=dtype,
                                   dimension_names=("frame", "y", "x", "channel")[:1 + len(shape)])
        # The frames' names and capture times, as coordinates xarray reads.
        frames.attrs["coordinates"] = "file taken"
        if develop is not None:
            frames.attrs["space"] = "srgb"  # dng.icc_profile("srgb") is the pictures' profile
    # Workers may run elsewhere: local paths go to them absolute.
    sources = [os.path.abspath(f) if _local_path(f) == f else f for f in files]
    keys = [f"{prefix}{i}" for i in range(len(files))]
    futures = client.map(_store_frame, sources, list(files), range(len(files)), store=partial, shape=shape,
                         dtype=dtype, develop=develop, fit=fit, key=keys)
    bar.step(0)
    from distributed import as_completed
    rows: list[Any] = [None] * len(files)
    where = {f.key: i for i, f in enumerate(futures)}
    try:
        for future in as_completed(futures):
            rows[where[future.key]] = future.result()
            bar.step()
    except BaseException:
        client.cancel(futures)
        raise
    finally:
        bar.end()
    names = [dng.dask._name(f) for f in files]
    with zarr.config.set({"json_indent": None}):
        root.attrs["dng"] = dng.dask.pack_metadata(names, rows)
        column = root.create_array("file", shape=(len(files),), dtype=str, dimension_names=("frame",))
        column[:] = np.array(names, dtype=str)
        # The camera's clock as it read (any UTC offset is in the metadata);
        # NaT where a frame has no time, so xarray selects by date.
        taken = np.array([_taken(r.get("datetime_original")) for r in rows], dtype="datetime64[s]")
        column = root.create_array("taken", shape=(len(files),), dtype=taken.dtype, dimension_names=("frame",))
        column[:] = taken
    # xarray looks for consolidated metadata first and warns without it;
    # zarr warns that Zarr 3 has no such thing in its specification yet.
    with warnings.catch_warnings(), zarr.config.set({"json_indent": None}):
        warnings.filterwarnings("ignore", message="Consolidated metadata", category=UserWarning)
        zarr.consolidate_metadata(partial)


def _taken(stamp: Any) -> Any:
    import numpy as np
    try:
        return np.datetime64(str(stamp)[:19], "s") if stamp else np.datetime64("NaT", "s")
    except ValueError:
        return np.datetime64("NaT", "s")


def _publish(partial: str, target: str, overwrite: bool) -> None:
    """Puts the finished store in place; a store dng-stack wrote that is
    already there is moved aside first and removed once the new one is in.
    What is at target now is checked again, since the run may have taken
    hours: anything but a store that --overwrite allows is left as it is
    (Refused)."""
    aside = None
    if os.path.lexists(target) and not (overwrite and _is_stack_store(target)):
        raise Refused(f"{target}: appeared or changed while the store was written; left as it is")
    if os.path.lexists(target):
        aside = tempfile.mkdtemp(prefix=f".{os.path.basename(target)}.", suffix=".replaced",
                                 dir=os.path.dirname(target))
        os.rename(target, os.path.join(aside, "store"))
    try:
        os.rename(partial, target)
    except OSError:
        if aside is not None:
            os.rename(os.path.join(aside, "store"), target)
            os.rmdir(aside)
        raise
    if aside is not None:
        shutil.rmtree(aside)


def _quiet_logs(level: int) -> None:
    for name in ("distributed", "tornado", "asyncio", "bokeh"):
        logging.getLogger(name).setLevel(level)


def _start_cluster(workers: int) -> Any:
    """A local cluster whose worker processes ignore Ctrl-C: it reaches this
    process, which stops them in order. They inherit SIGINT ignored; this
    process holds it blocked meanwhile (a blocked signal is kept pending,
    not dropped), so a Ctrl-C during the start is raised once the cluster
    is up."""
    from multiprocessing import resource_tracker

    from distributed import LocalCluster
    # The first process started starts multiprocessing's tracker, which
    # unblocks SIGINT in the thread that starts it: started here, that
    # thread is not one of the cluster's, whose SIGINT must stay blocked.
    resource_tracker.ensure_running()
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    if signal.SIGINT in signal.sigpending():
        raise KeyboardInterrupt  # ignoring it would drop it: honour it before anything starts
    previous = signal.getsignal(signal.SIGINT)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        # Its web server on a free port: 8787 may be taken by another cluster (Dask warns then).
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                               silence_logs=logging.CRITICAL)
    finally:
        signal.signal(signal.SIGINT, previous)
    try:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})  # a held Ctrl-C is raised here
    except BaseException:
        _close(None, cluster)
        raise
    return cluster


def run(files: Sequence[str], target: str, scheduler: str | None, workers: int, bar: _Bar,
        overwrite: bool = False, develop: dict[str, Any] | None = None, fit: tuple[int, int] | None = None) -> None:
    """Writes the store at target (checked by check_output), or raises with
    nothing left behind."""
    partial = tempfile.mkdtemp(prefix=f".{os.path.basename(target)}.", suffix=".partial",
                               dir=os.path.dirname(target))
    prefix = f"dng-stack-{uuid.uuid4().hex}-"
    cluster = client = None
    try:
        from distributed import Client
        if scheduler:
            _quiet_logs(logging.WARNING)
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})  # a held Ctrl-C is raised here
            client = Client(scheduler)
        else:
            _quiet_logs(logging.CRITICAL)
            cluster = _start_cluster(workers)
            client = Client(cluster)
        _write(files, partial, client, bar, prefix, develop, fit)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(partial, 0o777 & ~umask)  # mkdtemp's folder is the owner's alone
        if _ctrl_c.seen:  # raised somewhere that swallowed it (a gc callback, say)
            raise KeyboardInterrupt
        _publish(partial, target, overwrite)
    except BaseException:
        # Nothing may still write into the folder when it goes: a second
        # Ctrl-C waits, and the workers are stopped first.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            stopped = True
            if cluster is not None:
                _close(client, cluster)
                client = cluster = None
            elif client is not None:
                stopped = _wait_stopped(client, prefix)
            if stopped:
                shutil.rmtree(partial, ignore_errors=True)
        finally:
            signal.signal(signal.SIGINT, previous)
        raise
    finally:
        _close(client, cluster)


class _CtrlC:
    """SIGINT's handler: raises KeyboardInterrupt, and remembers it, since
    code of the libraries can catch it where they run (gc callbacks)."""

    seen = False

    def __call__(self, signum: int, frame: Any) -> None:
        self.seen = True
        raise KeyboardInterrupt

    def unraisable(self, info: Any) -> None:
        """Where it was swallowed, it is said once, as the run ends."""
        if info.exc_type is KeyboardInterrupt and self.seen:
            return
        sys.__unraisablehook__(info)


_ctrl_c = _CtrlC()


def _close(client: Any, cluster: Any) -> None:
    for closable in (client, cluster):
        if closable is not None:
            try:
                closable.close()
            except Exception:
                pass


def main(argv: list[str] | None = None) -> int:
    # Until the run begins Ctrl-C is held back, not lost: importing Dask and
    # Zarr can swallow it. It is raised once the run starts, or on return.
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        try:
            status = _main(argv)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return status
    except KeyboardInterrupt:
        print("dng-stack: interrupted; nothing written", file=sys.stderr)
        return 130


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="dng-stack", description="Stack DNG files into one Zarr store.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="paths or fsspec URLs")
    parser.add_argument("-o", "--output", required=True, metavar="OUT.zarr", help="the store to write; must not exist")
    parser.add_argument("--overwrite", action="store_true", help="replace OUT if dng-stack wrote it")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running distributed scheduler (tcp://host:port)")
    parser.add_argument("--workers", type=int, default=2, metavar="N",
                        help="worker processes of the local cluster (default 2)")
    parser.add_argument("--develop", action="store_true",
                        help="store dng.develop's sRGB picture of each file (8 bits) as the array 'develop' "
                             "instead of the raw samples")
    parser.add_argument("--size", type=int, metavar="N",
                        help="with --develop: pictures fitted into N x N pixels (the aspect kept)")
    parser.add_argument("--fit", action="store_true",
                        help="with --develop --size N: every picture letterboxed into N x N (centred, black "
                             "margins; each file's box in its metadata), so portrait and landscape frames stack")
    return parser


def _main(argv: list[str] | None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.size is not None and not args.develop:
        parser.error("--size is for --develop")
    if args.size is not None and args.size < 1:
        parser.error("--size must be at least 1")
    if args.fit and args.size is None:
        parser.error("--fit needs --develop --size N")
    develop = {"size": args.size} if args.develop else None
    # Ctrl-C stops the run even where the parent left SIGINT ignored.
    _ctrl_c.seen = False
    signal.signal(signal.SIGINT, _ctrl_c)
    sys.unraisablehook = _ctrl_c.unraisable
    bar = _Bar(len(args.files), sys.stderr.isatty())
    try:
        target = check_output(args.output, args.files, args.overwrite)
    except Refused as exc:
        print(f"dng-stack: {exc}", file=sys.stderr)
        return 2
    bar.say("starting cluster…")
    try:
        import distributed  # noqa: F401
        import zarr  # noqa: F401
    except ImportError:
        bar.end()
        print("dng-stack needs Dask, distributed and Zarr: pip install 'dask[array]' distributed zarr fsspec",
              file=sys.stderr)
        return 2
    try:
        run(args.files, target, args.scheduler, args.workers, bar, args.overwrite, develop,
            (args.size, args.size) if args.fit else None)
    except Refused as exc:
        bar.end()
        print(f"dng-stack: {exc}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        bar.end()
        print("dng-stack: interrupted; nothing written", file=sys.stderr)
        return 130
    except Exception as exc:  # one line naming the file, not a traceback
        bar.end()
        if isinstance(exc, OSError) and exc.filename is not None and exc.strerror:
            print(f"dng-stack: {exc.filename}: {exc.strerror}", file=sys.stderr)
        else:
            print(f"dng-stack: {exc}", file=sys.stderr)
        return 1
    count = len(args.files)
    print(f"{args.output}: {count} file{'' if count == 1 else 's'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
