"""dng-stack as a user runs it: the installed command in a folder of its
own, on a real local cluster. What it must never do is destroy or leave
behind anything it did not create."""
import json
import os
import signal
import subprocess
import sysconfig
import time
import warnings

import numpy as np
import pytest
from conftest import tool_env

import dng
from fixtures.dngfile import make_dng, sample_image
from fixtures.tiffwriter import SHORT, Tag

pytest.importorskip("distributed")
zarr = pytest.importorskip("zarr")
import dng.dask  # noqa: E402

COMMAND = os.path.join(sysconfig.get_path("scripts"), "dng-stack")
SENTINEL = "keep me"


def stack(*args, cwd, timeout=600):
    if not os.path.exists(COMMAND):
        pytest.skip("dng-stack is not installed")
    return subprocess.run([COMMAND, *map(str, args)], capture_output=True, text=True, env=tool_env(), cwd=cwd,
                          timeout=timeout)


def listing(folder):
    """Every path under folder, relative, with the content of small files."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = os.path.join(base, name)
            rel = os.path.relpath(p, folder)
            out[rel] = open(p).read() if name == "sentinel" else None
    return out


@pytest.fixture
def folder(tmp_path):
    """A working folder with five frames that differ in their levels, and a
    sentinel file beside them."""
    imgs = []
    for i in range(5):
        img = sample_image(24, 32, 1, 12, seed=i)
        extra = [Tag(50714, SHORT, [60 + i]), Tag(50712, SHORT, list(range(0, 8192, 2)))] if i else []
        kw = {"compression": 7, "tile": (16, 16), "precision": 12} if i % 2 else {"bits_per_sample": 12}
        (tmp_path / f"f{i}.dng").write_bytes(make_dng(img, raw_tags=extra, **kw))
        imgs.append(img)
    (tmp_path / "sentinel").write_text(SENTINEL)
    return tmp_path, imgs


FILES = [f"f{i}.dng" for i in range(5)]


def test_writes_the_stack_and_its_metadata(folder):
    import socket
    path, imgs = folder
    # Dask's usual web port taken (another cluster, say): nothing more is said.
    with socket.socket() as taken:
        try:
            taken.bind(("", 8787))
            taken.listen()
        except OSError:
            pass  # taken already
        res = stack(*FILES, "-o", "out.zarr", "--workers", "2", cwd=path)
    assert res.returncode == 0, res.stderr
    assert res.stdout == "out.zarr: 5 files\n" and res.stderr == ""
    root = zarr.open_group(str(path / "out.zarr"), mode="r")
    assert np.array_equal(root["raw"][:], np.stack(imgs))
    rows = dng.dask.stored_metadata(str(path / "out.zarr"))
    assert [r["file"] for r in rows] == FILES
    for name, row in zip(FILES, rows):
        expected = dng.info(str(path / name))
        assert list(row) == ["file", *expected]
        for k, v in expected.items():
            got = row[k]
            if isinstance(v, np.ndarray):
                assert got.dtype == v.dtype and np.array_equal(got, v), k
            else:
                assert got == v, k
    packed = root.attrs["dng"]
    assert packed["columns"]["black_level"] == [[], [61.0], [62.0], [63.0], [64.0]]
    # one 4096-entry table for four files, and no indentation
    assert packed["tables"]["linearization_table"]["index"] == [0, 1, 1, 1, 1]
    assert "make" in packed["common"] and "\n" not in (path / "out.zarr" / "zarr.json").read_text()
    assert sorted(os.listdir(path)) == sorted([*FILES, "sentinel", "out.zarr"])


def test_develop_writes_the_pictures(folder):
    path, _imgs = folder
    res = stack(*FILES, "-o", "pictures.zarr", "--develop", "--size", "16", cwd=path)
    assert res.returncode == 0, res.stderr
    root = zarr.open_group(str(path / "pictures.zarr"), mode="r")
    assert sorted(root.array_keys()) == ["develop", "file", "taken"]
    assert root["develop"].metadata.dimension_names == ("frame", "y", "x", "channel")
    assert root["develop"].attrs["space"] == "srgb"
    want = np.stack([dng.develop(str(path / f), size=16) for f in FILES])
    assert root["develop"].dtype == np.uint8 and np.array_equal(root["develop"][:], want)
    assert [r["file"] for r in dng.dask.stored_metadata(str(path / "pictures.zarr"))] == FILES
    (path / "odd.dng").write_bytes(make_dng(sample_image(8, 8, 1, 12)))
    res = stack(*FILES, "odd.dng", "-o", "odd.zarr", "--develop", cwd=path)
    assert res.returncode == 1 and res.stderr == ("dng-stack: odd.dng: shape (8, 8, 3) differs from the first "
                                                  "file's (24, 32, 3)\n")
    assert not (path / "odd.zarr").exists()
    for args, message in ((["--size", "16"], "--size is for --develop"),
                          (["--develop", "--size", "0"], "--size must be at least 1"),
                          (["--develop", "--fit"], "--fit needs --develop --size N")):
        res = stack(*FILES, "-o", "x.zarr", *args, cwd=path)
        assert res.returncode == 2 and message in res.stderr


@pytest.mark.parametrize("setup,args,message", [
    ("folder", ["-o", "precious"], "dng-stack: precious: exists (--overwrite replaces a store dng-stack wrote)"),
    ("folder", ["-o", "precious", "--overwrite"],
     "dng-stack: precious: exists and is not a store dng-stack wrote; --overwrite replaces only those"),
    ("file", ["-o", "precious", "--overwrite"],
     "dng-stack: precious: exists and is not a store dng-stack wrote; --overwrite replaces only those"),
    ("link", ["-o", "precious", "--overwrite"],
     "dng-stack: precious: exists and is not a store dng-stack wrote; --overwrite replaces only those"),
    ("store", ["-o", "precious"], "dng-stack: precious: exists (--overwrite replaces a store dng-stack wrote)"),
    (None, ["-o", "."], "dng-stack: .: not a name for a new store (name one, such as out.zarr)"),
    (None, ["-o", ".."], "dng-stack: ..: not a name for a new store (name one, such as out.zarr)"),
    (None, ["-o", "/"], "dng-stack: /: not a name for a new store (name one, such as out.zarr)"),
    (None, ["-o", "sub/..", "--overwrite"], "dng-stack: sub/..: not a name for a new store (name one, such as "
                                            "out.zarr)"),
    (None, ["-o", "sub/.", "--overwrite"],
     "dng-stack: sub/.: exists and is not a store dng-stack wrote; --overwrite replaces only those"),
    (None, ["-o", "missing/x.zarr"], "dng-stack: missing/x.zarr: no such folder: {path}/missing"),
    (None, ["-o", "f0.dng", "--overwrite"], "dng-stack: f0.dng: is the input f0.dng"),
    (None, ["-o", "{path}"], "dng-stack: {path}: holds the current folder"),
    ("inside", ["sub/in.dng", "-o", "sub"], "dng-stack: sub: holds the input sub/in.dng"),
    # an array inside a store, and a store some other program wrote
    ("store", ["-o", "precious/raw", "--overwrite"],
     "dng-stack: precious/raw: exists and is not a store dng-stack wrote; --overwrite replaces only those"),
    ("foreign", ["-o", "precious", "--overwrite"],
     "dng-stack: precious: exists and is not a store dng-stack wrote; --overwrite replaces only those"),
])
def test_refuses_outputs_it_must_not_touch(folder, setup, args, message):
    path, _ = folder
    (path / "sub").mkdir()
    (path / "sub" / "sentinel").write_text(SENTINEL)
    if setup == "folder":
        (path / "precious").mkdir()
        (path / "precious" / "sentinel").write_text(SENTINEL)
    elif setup == "file":
        (path / "precious").write_text(SENTINEL)
    elif setup in ("link", "store"):
        res = stack("f0.dng", "-o", "store.zarr", cwd=path)
        assert res.returncode == 0, res.stderr
        if setup == "link":
            (path / "precious").symlink_to(path / "store.zarr")
        else:
            (path / "store.zarr").rename(path / "precious")
    elif setup == "inside":
        (path / "sub" / "in.dng").write_bytes((path / "f0.dng").read_bytes())
    elif setup == "foreign":
        zarr.open_group(str(path / "precious"), mode="w").create_array("x", shape=(2,), dtype="u1")
    before = listing(path)
    inputs = [] if setup == "inside" else FILES
    res = stack(*inputs, *[a.format(path=path) for a in args], cwd=path)
    assert (res.returncode, res.stdout, res.stderr) == (2, "", message.format(path=path) + "\n")
    assert listing(path) == before
    assert listing(path)["sentinel"] == SENTINEL


def test_overwrite_replaces_a_store_and_nothing_beside_it(folder):
    path, imgs = folder
    assert stack("f0.dng", "f1.dng", "-o", "out.zarr", cwd=path).returncode == 0
    res = stack(*FILES, "-o", "out.zarr", "--overwrite", cwd=path)
    assert res.returncode == 0, res.stderr
    assert zarr.open_group(str(path / "out.zarr"), mode="r")["raw"].shape == (5, 24, 32)
    assert sorted(os.listdir(path)) == sorted([*FILES, "sentinel", "out.zarr"])
    assert (path / "sentinel").read_text() == SENTINEL


def test_a_bad_file_in_the_middle_leaves_nothing(folder):
    path, _ = folder
    (path / "bad.dng").write_bytes((path / "f1.dng").read_bytes()[:300])
    before = listing(path)
    res = stack("f0.dng", "f1.dng", "bad.dng", "f2.dng", "f3.dng", "-o", "out.zarr", "--workers", "2", cwd=path)
    assert res.returncode == 1
    assert res.stderr.count("\n") == 1 and res.stderr.startswith("dng-stack: bad.dng: "), res.stderr
    assert listing(path) == before


def chunk_written(folder):
    return any(os.path.isdir(folder / d / "raw" / "c") for d in os.listdir(folder))


# When Ctrl-C comes: while the modules load, while the cluster starts, or once
# the workers write chunks. Each way: exit 130, one line, nothing written.
CTRL_C_MOMENTS = {"loading": 0.4, "cluster starting": 1.3, "cluster just up": 1.8, "writing": chunk_written}


@pytest.mark.parametrize("moment", CTRL_C_MOMENTS)
def test_ctrl_c_stops_the_workers_and_leaves_nothing(tmp_path, moment):
    """Ctrl-C on a terminal reaches the whole process group, workers too."""
    if not os.path.exists(COMMAND):
        pytest.skip("dng-stack is not installed")
    frame = tmp_path / "frame.dng"
    frame.write_bytes(make_dng(sample_image(1500, 2000, 1, 16, seed=1)))
    names = []
    for i in range(200):
        (tmp_path / f"f{i:03d}.dng").symlink_to(frame)
        names.append(f"f{i:03d}.dng")
    before = listing(tmp_path)
    when = CTRL_C_MOMENTS[moment]
    p = subprocess.Popen([COMMAND, *names, "-o", "out.zarr"], cwd=tmp_path, env=tool_env(),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        if callable(when):
            deadline = time.monotonic() + 120
            while not when(tmp_path):
                assert p.poll() is None and time.monotonic() < deadline, p.stderr.read() if p.poll() is not None else ""
                time.sleep(0.05)
        else:
            time.sleep(when)
        os.killpg(p.pid, signal.SIGINT)
        out, err = p.communicate(timeout=120)
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
    assert (p.returncode, out, err) == (130, "", "dng-stack: interrupted; nothing written\n")
    time.sleep(1)  # a late writer would show now
    assert listing(tmp_path) == before


def test_metadata_layout_round_trips_exactly():
    rows = [{"a": 1, "t": np.arange(300, dtype=np.uint16), "m": np.eye(3, dtype=np.float32) * 0.1,
             "o": b"\x00\x01opcodes", "n": None, "d": {"x": 1.5}},
            {"a": 2, "t": np.arange(300, dtype=np.uint16), "m": np.eye(3, dtype=np.float32) * 0.2,
             "o": None, "n": None, "d": {"x": 1.5}},
            {"a": 3, "t": np.arange(1, 301, dtype=np.uint16), "m": np.eye(3, dtype=np.float32) * 0.1,
             "o": b"\x00\x01opcodes", "n": None, "d": {"x": 2.5}}]
    packed = dng.dask.pack_metadata(["x", "y", "z"], rows)
    assert set(packed["common"]) == {"n"} and set(packed["columns"]) == {"a", "m", "o", "d"}
    assert packed["tables"]["t"]["index"] == [0, 0, 1] and len(packed["tables"]["t"]["values"]) == 2
    back = dng.dask.unpack_metadata(json.loads(json.dumps(packed)))
    for name, row, got in zip("xyz", rows, back):
        assert list(got) == ["file", *row] and got["file"] == name
        for k, v in row.items():
            if isinstance(v, np.ndarray):
                assert got[k].dtype == v.dtype and np.array_equal(got[k], v)
            else:
                assert got[k] == v


def test_dng_error_survives_a_worker(folder):
    distributed = pytest.importorskip("distributed")
    path, _ = folder
    bad = path / "bad.dng"
    bad.write_bytes((path / "f0.dng").read_bytes()[:300])
    paths = [str(path / "f0.dng"), str(bad)]
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        with pytest.raises(dng.DngError, match=f"^{bad}: The file ends at 300 bytes where its data needs"):
            dng.dask.stack(paths).compute()
        missing = str(path / "missing.dng")
        with pytest.raises(FileNotFoundError) as exc:
            dng.dask.stack([paths[0], missing]).compute()
        assert exc.value.filename == missing


def test_a_bad_file_on_a_running_scheduler_leaves_nothing(folder):
    """With --scheduler the cluster is the user's: dng-stack cancels its tasks
    and waits until no worker runs one before it removes its folder."""
    distributed = pytest.importorskip("distributed")
    path, imgs = folder
    (path / "bad.dng").write_bytes((path / "f1.dng").read_bytes()[:300])
    before = listing(path)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        res = stack("f0.dng", "bad.dng", "f2.dng", "-o", "out.zarr", "--scheduler", cluster.scheduler_address,
                    cwd=path)
        assert res.returncode == 1 and res.stderr.startswith("dng-stack: bad.dng: "), res.stderr
        assert listing(path) == before
        res = stack(*FILES, "-o", "out.zarr", "--scheduler", cluster.scheduler_address, cwd=path)
        assert res.returncode == 0, res.stderr
    assert np.array_equal(zarr.open_group(str(path / "out.zarr"), mode="r")["raw"][:], np.stack(imgs))


@pytest.mark.parametrize("meanwhile,overwrite,published", [
    (None, False, True),           # still free: the store goes in
    ("folder", False, False),      # someone made a folder there during the run
    ("folder", True, False),       # ... not a Zarr store, even with --overwrite
    ("file", True, False),
    ("store", False, False),       # a store appeared, and --overwrite was not given
    ("store", True, True),         # the store --overwrite was given for
])
def test_publishing_checks_the_output_again(tmp_path, meanwhile, overwrite, published):
    from dngtools import stack as cli
    partial = tmp_path / ".out.zarr.x.partial"
    partial.mkdir()
    (partial / "zarr.json").write_text('{"zarr_format": 3, "node_type": "group"}')
    target = tmp_path / "out.zarr"
    if meanwhile == "folder":
        target.mkdir()
        (target / "sentinel").write_text(SENTINEL)
    elif meanwhile == "file":
        target.write_text(SENTINEL)
    elif meanwhile == "store":
        target.mkdir()
        (target / "zarr.json").write_text('{"zarr_format": 3, "node_type": "group", "attributes": {"dng": {}}, '
                                          '"old": 1}')
    before = listing(tmp_path)
    if published:
        cli._publish(str(partial), str(target), overwrite)
        assert sorted(os.listdir(tmp_path)) == ["out.zarr"]
        assert "old" not in (target / "zarr.json").read_text()
    else:
        with pytest.raises(cli.Refused, match="appeared or changed while the store was written"):
            cli._publish(str(partial), str(target), overwrite)
        assert listing(tmp_path) == before


def test_fit_stacks_portrait_and_landscape(folder):
    """Frames of different shapes letterboxed into one, each box in its
    metadata; xarray sees named axes and the files along frame."""
    xr = pytest.importorskip("xarray")
    path, _imgs = folder
    dng.write(path / "tall.dng", sample_image(40, 20, 1, 12), datetime_original="2026-12-18T10:11:12+01:00")
    names = ["f0.dng", "tall.dng"]
    res = stack(*names, "-o", "fit.zarr", "--develop", "--size", "16", "--fit", cwd=path)
    assert res.returncode == 0, res.stderr
    root = zarr.open_group(str(path / "fit.zarr"), mode="r")
    frames = root["develop"][:]
    assert frames.shape == (2, 16, 16, 3)
    rows = dng.dask.stored_metadata(str(path / "fit.zarr"))
    for name, row, frame in zip(names, rows, frames):
        picture = dng.develop(str(path / name), size=16)
        top, left, h, w = row["box"]
        assert (h, w) == picture.shape[:2] and np.array_equal(frame[top:top + h, left:left + w], picture)
        assert frame.sum() == picture.sum()  # the margins are 0
    assert rows[0]["box"][2] < 16 and rows[1]["box"][3] < 16  # one landscape, one portrait
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # consolidated metadata: nothing to warn of
        ds = xr.open_zarr(str(path / "fit.zarr"))
    assert ds["develop"].dims == ("frame", "y", "x", "channel")
    assert list(ds["file"].values) == names and ds["taken"].dims == ("frame",)
    taken = ds["taken"].values
    assert np.isnat(taken[0]) and taken[1] == np.datetime64("2026-12-18T10:11:12")
    assert ds.isel(frame=(ds["taken"] >= np.datetime64("2026-12-18")).values).sizes["frame"] == 1


def test_dask_stack_fit():
    import dng.dask
    from conftest import corpus_dir
    files = [str(corpus_dir() / "sdk" / n) for n in ("cfa_rggb_12bit_1000x700.dng", "cfa_bggr_16bit_513x347.dng")]
    frames = dng.dask.stack(files, step="develop", size=64, fit=(64, 64)).compute(scheduler="threads")
    assert frames.shape == (2, 64, 64, 3)
    for f, frame in zip(files, frames):
        picture = dng.develop(f, size=64)
        top, left, h, w = dng.dask.letterbox_box(*picture.shape[:2], (64, 64))
        assert np.array_equal(frame[top:top + h, left:left + w], picture)
    with pytest.raises(ValueError, match="does not fit 32 x 32"):
        dng.dask.stack(files, step="develop", size=64, fit=(32, 32)).compute(scheduler="threads")
    with pytest.raises(ValueError, match="fit must be"):
        dng.dask.stack(files, step="develop", fit=(0, 5))
