"""Many files as one Dask array on a real cluster, header-only metadata, and
the export to Zarr."""
import os

import numpy as np
import pytest

import dng
from fixtures.dngfile import make_dng, sample_image

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
fsspec = pytest.importorskip("fsspec")
zarr = pytest.importorskip("zarr")
import dng.dask  # noqa: E402


@pytest.fixture(scope="module")
def cluster():
    """Two worker processes, as a laptop run of dng-stack starts them."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as c, distributed.Client(c) as client:
        yield client


@pytest.fixture
def frames(tmp_path):
    imgs = [sample_image(24, 32, 1, 12, seed=s) for s in range(5)]
    paths = []
    for i, img in enumerate(imgs):
        p = tmp_path / f"f{i}.dng"
        kw = {"compression": 7, "tile": (16, 16), "precision": 12} if i % 2 else {"bits_per_sample": 12}
        p.write_bytes(make_dng(img, raw_in_ifd0=i == 3, **kw))
        paths.append(str(p))
    return imgs, paths


def test_info_is_load_without_the_samples(frames):
    _imgs, paths = frames
    for p in paths:
        full, head = dng.load(p), dng.info(p)
        assert list(head) == [k for k in full if k != "raw"]
        for k, v in head.items():
            assert (v == full[k]).all() if isinstance(v, np.ndarray) else v == full[k], k


def test_info_reads_no_samples(write):
    # Strips that lie past the end of the file: load fails, info does not look.
    from conftest import dng as small_dng, raw_tags
    from fixtures.tiffwriter import LONG, Tag
    tags = [t for t in raw_tags(4, 2, strips=False)] + [Tag(273, LONG, [10 ** 6]), Tag(279, LONG, [16])]
    path = write(small_dng(tags, blobs=[]))
    with pytest.raises(dng.DngError):
        dng.load(path)
    assert dng.info(path)["width"] == 4


def test_stack_on_two_worker_processes(cluster, frames):
    imgs, paths = frames
    arr = dng.dask.stack(paths)
    assert arr.shape == (5, 24, 32) and arr.dtype == np.uint16 and arr.numblocks == (5, 1, 1)
    assert np.array_equal(arr.compute(), np.stack(imgs))
    # the work ran in the workers' processes
    pids = cluster.run(os.getpid)
    assert len(set(pids.values()) - {os.getpid()}) == 2


def test_a_file_of_another_shape_fails_naming_it(cluster, frames, tmp_path):
    _imgs, paths = frames
    odd = tmp_path / "odd.dng"
    odd.write_bytes(make_dng(sample_image(8, 8, 1, 12)))
    with pytest.raises(ValueError, match=f"^{odd}: shape \\(8, 8\\) differs from the first file's \\(24, 32\\)$"):
        dng.dask.stack([*paths, str(odd)]).compute()


def test_developed_and_linear_frames_on_the_cluster(cluster, frames, tmp_path):
    _imgs, paths = frames
    pictures = dng.dask.stack(paths, step="develop", size=16)
    assert pictures.shape == (5, 12, 16, 3) and pictures.dtype == np.uint8 and pictures.numblocks[0] == 5
    assert np.array_equal(pictures.compute(), np.stack([dng.develop(p, size=16) for p in paths]))
    lin = dng.dask.stack(paths, step="linear", dtype=np.uint16)
    assert lin.dtype == np.uint16 and np.array_equal(lin.compute(), np.stack([dng.linear(p, dtype=np.uint16)
                                                                               for p in paths]))
    odd = tmp_path / "odd.dng"
    odd.write_bytes(make_dng(sample_image(8, 8, 1, 12)))
    with pytest.raises(ValueError, match=f"^{odd}: shape \\(8, 8, 3\\) differs from the first file's "
                                         f"\\(12, 16, 3\\)$"):
        dng.dask.stack([*paths, str(odd)], step="develop", size=16).compute()
    with pytest.raises(ValueError, match="step must be 'raw', 'linear', 'develop' or 'preview'"):
        dng.dask.stack(paths, step="thumbnail")
    with pytest.raises(TypeError, match="are for step='linear', 'develop' or 'preview'"):
        dng.dask.stack(paths, size=16)


def test_previews_on_the_cluster(cluster, frames, tmp_path):
    from fixtures.images import PREVIEW, image_ifd
    _imgs, paths = frames
    pictures = []
    for i in range(3):
        picture = np.full((6, 8, 3), 40 * i, np.uint8)
        pv = image_ifd("pv", picture, subfile_type=PREVIEW, photometric=2)
        p = tmp_path / f"pv{i}.dng"
        p.write_bytes(make_dng(sample_image(24, 32, 1, 12), sub_ifds=[pv.ifd], extra_ifds=pv.blobs))
        pictures.append((str(p), picture))
    arr = dng.dask.stack([p for p, _ in pictures], step="preview")
    assert arr.shape == (3, 6, 8, 3) and arr.dtype == np.uint8
    assert np.array_equal(arr.compute(), np.stack([pic for _, pic in pictures]))
    with pytest.raises(dng.DngError, match=f"^{paths[0]}: the file holds no rendered preview$"):
        dng.dask.stack([pictures[0][0], paths[0]], step="preview").compute()


def test_metadata_on_the_cluster(cluster, frames):
    _imgs, paths = frames
    table = dng.dask.metadata(paths)
    assert list(table["file"]) == paths
    assert list(table["raw_ifd"]) == ["subifd 0"] * 3 + ["ifd0", "subifd 0"]
    assert set(table["compression"]) == {1, 7}


def test_fsspec_sources(frames):
    imgs, paths = frames
    mem = fsspec.filesystem("memory")
    urls = []
    for i, p in enumerate(paths):
        with open(p, "rb") as f:
            mem.pipe(f"/dng-test/{i}.dng", f.read())
        urls.append(f"memory:///dng-test/{i}.dng")
    # memory:// lives in this process: a threaded scheduler sees it
    with dask.config.set(scheduler="threads"):
        assert np.array_equal(dng.dask.stack(urls).compute(), np.stack(imgs))
        assert np.array_equal(dng.dask.stack([f"file://{p}" for p in paths]).compute(), np.stack(imgs))
        assert list(dng.dask.metadata(urls)["width"]) == [32] * 5


class _ArrayMemoryError(MemoryError):
    """Like NumPy's: a constructor that takes more than a message."""

    def __init__(self, shape, dtype):
        super().__init__(shape, dtype)

    def __str__(self):
        return "Unable to allocate 8 GiB"


@pytest.mark.parametrize("exc,kind,said", [
    (_ArrayMemoryError((1 << 30,), "f8"), MemoryError, "f.dng: Unable to allocate 8 GiB"),
    (UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte"), dng.DngError,
     "f.dng: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"),
    (KeyError("colour"), dng.DngError, "f.dng: KeyError: 'colour'"),
    (ValueError("bad"), dng.DngError, "f.dng: bad"),
    (dng.DngError("truncated"), dng.DngError, "f.dng: truncated"),
])
def test_a_frame_fails_naming_its_file(exc, kind, said):
    import pickle
    named = pickle.loads(pickle.dumps(dng.dask.named_error("f.dng", exc)))  # as it crosses to the client
    assert type(named) is kind and str(named) == said


def test_a_missing_file_is_named_as_the_caller_gave_it():
    named = dng.dask.named_error("f.dng", FileNotFoundError(2, "No such file or directory", "/abs/f.dng"))
    assert isinstance(named, FileNotFoundError) and named.filename == "f.dng"
