"""The module as Python sees it: arguments, docstrings, version, files and threads."""
import pathlib
import threading
import time

import numpy as np
import _dng
import pytest
from conftest import dng, open_fds

from fixtures.dngfile import make_dng, sample_image

LOAD_DNG_DOC = (
    "Parse a DNG file and return a dict of metadata + raw pixel array.\n\nArgs:\n    path: Path to the .dng file.\n\n"
    "Returns:\n    dict with keys: raw (HxW uint16), width, height, bits_per_sample,\n"
    "    compression, cfa_pattern, black_level, white_level, color_matrix_1/2,\n"
    "    as_shot_neutral, active_area, noise_profile, exposure metadata, etc."
)
RAW_ONLY_DOC = ("Parse a DNG file and return only the raw pixel array.\nFor CFA data: (H, W) uint16.\n"
                "For LinearRaw data: (H, W, C) uint16.")


def test_module_attributes():
    assert _dng.__version__ == "0.1.0" and type(_dng.__version__) is str
    assert _dng.__doc__ == "DNG parser for Halcrest project (multi-vendor: DJI, Apple ProRAW)"
    # pybind11 puts the rendered signature above the docstring
    assert _dng.load_dng.__doc__ == "load_dng(path: str) -> dict\n\n" + LOAD_DNG_DOC + "\n"
    assert _dng.load_dng_raw_only.__doc__ == (
        "load_dng_raw_only(path: str) -> numpy.typing.NDArray[numpy.uint16]\n\n" + RAW_ONLY_DOC + "\n")


def test_path_types(write):
    path = write(dng())
    by_str = _dng.load_dng(path)
    for arg in (path.encode(), bytearray(path.encode())):
        other = _dng.load_dng(arg)
        assert list(other) == list(by_str)
        assert np.array_equal(other["raw"], by_str["raw"])
    assert np.array_equal(_dng.load_dng(path=path)["raw"], by_str["raw"])
    assert np.array_equal(_dng.load_dng_raw_only(path=path), by_str["raw"])


@pytest.mark.parametrize("args,kwargs", [
    ((pathlib.Path("x.dng"),), {}), ((None,), {}), ((3,), {}), ((), {}), (("a", "b"), {}),
    (("\ud800",), {}), ((), {"file": "x"}),
])
@pytest.mark.parametrize("fn", [_dng.load_dng, _dng.load_dng_raw_only])
def test_rejected_arguments(fn, args, kwargs):
    with pytest.raises(TypeError):
        fn(*args, **kwargs)


def test_every_call_closes_its_file(write):
    good, bad = write(dng()), write(b"II*\x00\xff\xff\x00\x00")
    missing = good + ".missing"
    for fn in (_dng.load_dng, _dng.load_dng_raw_only):
        fn(good)
    before = open_fds()
    for _ in range(200):
        _dng.load_dng(good)
        _dng.load_dng_raw_only(good)
        for p in (bad, missing):
            with pytest.raises(RuntimeError):
                _dng.load_dng(p)
    assert open_fds() == before


def test_result_outlives_the_call(write):
    path = write(dng(samples=[[1, 2, 3, 4], [5, 6, 7, 8]]))
    a = _dng.load_dng_raw_only(path)
    pathlib.Path(path).unlink()
    assert a.tolist() == [[1, 2, 3, 4], [5, 6, 7, 8]]


def test_other_threads_run_while_a_file_is_decoded(write):
    img = sample_image(1200, 1600, 1, 14, seed=2)
    path = write(make_dng(img, compression=7, tile=(256, 256), precision=14))
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        start = time.perf_counter()
        a = _dng.load_dng_raw_only(path)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
    assert np.array_equal(a, img)
    during = [x for x in ticks if start < x < end]
    # with the lock held for the whole decode the ticker could not run at all
    assert len(during) >= 3, (len(during), end - start)


def test_threads_give_the_same_results(write):
    paths = [write(make_dng(sample_image(64, 80, 1, 12, seed=i), compression=7, tile=(32, 32), precision=12))
             for i in range(6)]
    expected = [_dng.load_dng_raw_only(p) for p in paths]
    results = [None] * len(paths)

    def work(i):
        for _ in range(20):
            results[i] = _dng.load_dng_raw_only(paths[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(paths))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(r, e) for r, e in zip(results, expected))


@pytest.mark.parametrize("module", ["_dng", "dng._core"])
def test_extension_exports_only_its_init_function(module):
    import importlib
    import shutil
    import subprocess
    if not shutil.which("nm"):
        pytest.skip("nm not installed")
    so = importlib.import_module(module).__file__
    out = subprocess.run(["nm", "-D", "--defined-only", so], capture_output=True, text=True, check=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert names == ["PyInit_" + module.split(".")[-1]]
