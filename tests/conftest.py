import os
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parent.parent
# The installed packages come first (worker processes inherit this path, and
# the source tree's dng has no extension); the source tree only fills in.
sys.path.append(str(ROOT / "python"))

from fixtures.tiffwriter import LONG, SHORT, Blob, Ifd, Ref, Tag, build  # noqa: E402

# DNG_CORPUS names another folder (a missing one: a run as on a clone
# without ../shared).
CORPUS = Path(os.environ.get("DNG_CORPUS") or ROOT.parent / "shared" / "corpus")
NO_CORPUS = f"shared corpus not present ({CORPUS})"


def corpus_dir() -> Path:
    if not CORPUS.is_dir():
        pytest.skip(NO_CORPUS)
    return CORPUS


def pytest_collection_modifyitems(config, items):
    """Tests over the corpus's files have no cases without it: their skip
    says so, rather than pytest's 'got empty parameter set'."""
    if CORPUS.is_dir():
        return
    for item in items:
        for mark in item.iter_markers("skip"):
            if str(mark.kwargs.get("reason", "")).startswith("got empty parameter set"):
                item.add_marker(pytest.mark.skip(reason=NO_CORPUS), append=False)
                break


def listed(rows_fn):
    """Corpus rows for parametrize; none (the tests then skip) without the corpus."""
    try:
        return rows_fn()
    except pytest.skip.Exception:
        return []


def read_tsv(path: Path) -> list[list[str]]:
    return [line.rstrip("\n").split("\t") for line in path.read_text().splitlines()
            if line.strip() and not line.startswith("#")]


def raw_tags(width=4, height=2, *, compression=1, bits=16, spp=1, photometric=32803,
             strips=True, data="strip", data_len=None):
    """Tags of a small raw SubIFD whose one strip is the blob named data."""
    tags = [Tag(256, LONG, [width]), Tag(257, LONG, [height]), Tag(258, SHORT, [bits]),
            Tag(259, SHORT, [compression]), Tag(262, SHORT, [photometric]), Tag(277, SHORT, [spp])]
    if strips:
        n = data_len if data_len is not None else width * height * max(spp, 1) * 2
        tags += [Tag(273, LONG, [Ref(data)]), Tag(279, LONG, [n])]
    return tags


def dng(raw=None, *, ifd0=(), exif=None, byteorder="<", blobs=None, samples=None, sub_ifds=None):
    """A DNG with IFD0 (+ SubIFDs -> raw IFD), an optional Exif IFD and data blobs.

    samples: uint16 array written as the blob named "strip" in the file's byte order.
    sub_ifds: the SubIFDs tag to use instead of one pointing at the raw IFD.
    """
    raw = raw_tags() if raw is None else raw
    items = []
    ifd0 = list(ifd0)
    ifd0.append(sub_ifds if sub_ifds is not None else Tag(330, LONG, [Ref("raw")]))
    if exif is not None:
        ifd0.append(Tag(34665, LONG, [Ref("exif")]))
    items.append(Ifd("ifd0", ifd0))
    items.append(Ifd("raw", list(raw)))
    if exif is not None:
        items.append(Ifd("exif", list(exif)))
    if blobs is None:
        if samples is None:
            samples = np.arange(8, dtype=np.uint16).reshape(2, 4)
        blobs = [Blob("strip", np.asarray(samples).astype(byteorder + "u2").tobytes())]
    items += list(blobs)
    return build(items, byteorder=byteorder, ifd0=Ref("ifd0"))


@pytest.fixture
def write(tmp_path):
    """Writes bytes to a new file and returns its path as str."""
    counter = iter(range(1_000_000))

    def _write(data: bytes, name: str | None = None) -> str:
        p = tmp_path / (name or f"f{next(counter)}.dng")
        p.write_bytes(data)
        return str(p)

    return _write


def tool_env() -> dict:
    """Environment for running the command-line tools in a child process:
    the installed packages first, the source tree after them."""
    import _dng
    path = os.pathsep.join([os.path.dirname(_dng.__file__), str(ROOT / "python")])
    return {**os.environ, "PYTHONPATH": path}


def run_cli(*args, cwd=None):
    import subprocess
    return subprocess.run([sys.executable, "-m", "dngtools.cli", *args], capture_output=True, text=True,
                          env=tool_env(), cwd=cwd)


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))
