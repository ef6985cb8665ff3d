"""dng.open: one file held open answers as the module functions do."""

import io
import os
import threading

import numpy as np
import pytest

import dng
from conftest import corpus_dir, dng as make_dng, listed


def corpus_files():
    root = corpus_dir()
    return sorted(p for sub in ("sdk", "real") for p in (root / sub).iterdir() if p.suffix in (".dng", ".gpr"))


def same(a, b):
    """Equal values of equal types, arrays by dtype and content, recursively."""
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape and np.array_equal(
            a, b, equal_nan=a.dtype.kind == "f")
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float) and a != a:
        return b != b
    return type(a) is type(b) and a == b


def outcome(call):
    try:
        return "ok", call()
    except (dng.DngError, ValueError, OSError) as exc:
        return type(exc).__name__, str(exc)


# Each method against the module function of its name.
CALLS = [
    ("info", {}), ("images", {}), ("load", {}), ("raw", {}), ("linear", {"dtype": np.uint16}),
    ("preview", {}), ("preview_bytes", {}), ("depth", {}), ("transparency", {}), ("semantic_masks", {}),
    ("develop", {"size": 64}),
]
MODULE = {"raw": "load_raw"}


@pytest.mark.parametrize("path", listed(corpus_files), ids=lambda p: p.name)
def test_every_method_answers_as_the_module_function(path):
    try:
        f = dng.open(path)
    except dng.DngError:
        assert outcome(lambda: dng.images(path))[0] == "DngError"
        return
    with f:
        for method, options in CALLS:
            ours = outcome(lambda: getattr(f, method)(**options))
            theirs = outcome(lambda: getattr(dng, MODULE.get(method, method))(path, **options))
            assert ours[0] == theirs[0], (method, ours, theirs)
            assert same(ours[1], theirs[1]), method


def test_a_closed_handle_refuses_every_call(tmp_path, write):
    path = write(make_dng())
    f = dng.open(path)
    assert not f.closed and f.name == path and "open" in repr(f)
    f.close()
    f.close()  # a second close does nothing
    assert f.closed and "closed" in repr(f)
    for method, options in CALLS + [("read_image", {"index": 0})]:
        with pytest.raises(ValueError, match="^I/O operation on closed DngFile$"):
            getattr(f, method)(**options)


def test_the_handle_is_a_context_manager_and_lets_the_descriptor_go(write):
    from conftest import open_fds
    path = write(make_dng())
    before = open_fds()
    with dng.open(path) as f:
        assert open_fds() == before + 1
        f.raw()
    assert open_fds() == before and f.closed
    for _ in range(20):  # module calls leave nothing open either
        dng.info(path)
        with pytest.raises(dng.DngError):
            dng.develop(write(b"II*\0" + bytes(16)))
    assert open_fds() == before


def test_a_dropped_handle_lets_its_descriptor_go(write):
    import gc
    from conftest import open_fds
    path = write(make_dng())
    before = open_fds()
    for _ in range(10):
        dng.open(path).raw()
    gc.collect()
    assert open_fds() == before


@pytest.mark.parametrize("kind", ["path", "pathlike", "bytes", "bytearray", "memoryview", "file", "stream"])
def test_every_source_kind(tmp_path, write, kind):
    samples = np.arange(8, dtype=np.uint16).reshape(2, 4) * 7
    path = write(make_dng(samples=samples))
    data = open(path, "rb").read()
    source = {"path": path, "pathlike": tmp_path / os.path.basename(path), "bytes": data,
              "bytearray": bytearray(data), "memoryview": memoryview(data), "file": open(path, "rb"),
              "stream": io.BytesIO(data)}[kind]
    f = dng.open(source)
    if kind == "file":
        source.close()  # the handle holds its own descriptor
    with f:
        assert np.array_equal(f.raw(), samples)
        assert f.info()["width"] == 4


def test_open_refuses_at_once(tmp_path, write):
    missing = tmp_path / "missing.dng"
    with pytest.raises(FileNotFoundError) as caught:
        dng.open(missing)
    assert caught.value.filename == str(missing)
    with pytest.raises(IsADirectoryError):
        dng.open(tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(OSError):
        dng.open(fifo)
    with pytest.raises(FileNotFoundError):
        dng.open("a\0b.dng")
    with pytest.raises(dng.DngError, match="not a DNG|Not a TIFF"):
        dng.open(write(b"hello world, no TIFF here"))
    with pytest.raises(dng.DngError, match="as a path"):
        dng.open(b"holiday.dng")
    with pytest.raises(TypeError):
        dng.open(12)
    with pytest.raises(TypeError, match="binary mode"):
        dng.open(io.StringIO("text"))


def test_what_a_handle_gives_is_the_callers_to_change(write):
    with dng.open(write(make_dng())) as f:
        meta = f.info()
        meta["width"] = -1
        meta["black_level"].append(99)
        listing = f.images()
        listing[0]["tags"]["x"] = 1
        assert f.info()["width"] == 4 and 99 not in f.info()["black_level"]
        assert "x" not in f.images()[0]["tags"]


def test_module_functions_take_a_handle_and_leave_it_open(write):
    samples = np.arange(8, dtype=np.uint16).reshape(2, 4)
    with dng.open(write(make_dng(samples=samples))) as f:
        assert np.array_equal(dng.load_raw(f), samples)
        assert dng.info(f)["height"] == 2
        assert not f.closed
        assert np.array_equal(f.raw(), samples)


def test_many_threads_share_one_handle():
    path = corpus_dir() / "sdk" / "cfa_rggb_12bit_1000x700.dng"
    want_raw, want_picture = dng.load_raw(path), dng.develop(path, size=100)
    results, errors = [], []
    with dng.open(path) as f:
        def work():
            try:
                for _ in range(3):
                    results.append((f.raw(), f.develop(size=100), f.info()["width"]))
            except Exception as exc:  # pragma: no cover - reported below
                errors.append(exc)
        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not errors and len(results) == 12
    for raw, picture, width in results:
        assert np.array_equal(raw, want_raw) and np.array_equal(picture, want_picture) and width == 1000


def test_close_during_a_call_waits_for_it():
    """The descriptor is let go when the last running call ends, so a call
    never reads a descriptor that was closed (or reused) under it."""
    path = corpus_dir() / "sdk" / "cfa_rggb_14bit_6000x4000.dng"
    want = dng.load_raw(path)
    f = dng.open(path)
    got = []
    t = threading.Thread(target=lambda: got.append(outcome(f.raw)))
    t.start()
    f.close()
    t.join()
    assert f.closed
    kind, value = got[0]
    if kind == "ok":  # the call had begun before close: it finished with the whole image
        assert np.array_equal(value, want)
    else:
        assert (kind, value) == ("ValueError", "I/O operation on closed DngFile")
    with pytest.raises(ValueError, match="closed DngFile"):
        f.raw()
