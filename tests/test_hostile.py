"""Truncated and corrupted files: every call returns or raises a documented
error; the process survives; no descriptor stays open."""
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import CORPUS, ROOT

import _dng

sys.path.insert(0, str(ROOT / "fuzz"))
from make_seeds import dngs, streams  # noqa: E402

REGRESSIONS = ROOT / "fuzz" / "regressions"


def variants(name: str, data: bytes, rng: np.random.Generator):
    """Truncations (every byte of a small file, a stride of a large one) and
    seeded byte and bit flips."""
    n = len(data)
    cuts = range(n) if n <= 2048 else sorted(set(rng.integers(0, n, 24 if n > 4 << 20 else 64).tolist()))
    for cut in cuts:
        yield f"{name}.cut{cut}", data[:cut]
    flips = 12 if n > 4 << 20 else 48
    for i in range(flips):
        b = bytearray(data)
        if i % 2:
            for pos in rng.integers(0, n, 1 + i % 5):
                b[pos] = int(rng.integers(0, 256))
        else:
            # corrupt the front, where the directories live, more often
            pos = int(rng.integers(0, min(n, 4096)))
            b[pos] ^= 1 << int(rng.integers(0, 8))
        yield f"{name}.flip{i}", bytes(b)


def sources():
    out = list(dngs())
    if CORPUS.is_dir():
        out += [(p.name, p.read_bytes()) for p in sorted(CORPUS.glob("*/*")) if p.suffix.lower() in (".dng", ".gpr")]
    return out


def run_sweep(tmp_path, files, calls="load"):
    progress = tmp_path / "progress"
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([os.path.dirname(_dng.__file__), str(ROOT / "python")]),
           "HOSTILE_CALLS": calls}
    proc = subprocess.run([sys.executable, str(Path(__file__).with_name("hostile_worker.py")), str(progress)],
                          input="\n".join(files) + "\n", capture_output=True, text=True, env=env, timeout=1800)
    last = progress.read_text() if progress.exists() else "?"
    assert proc.returncode == 0, f"worker died ({proc.returncode}) on {last}: {proc.stderr[-2000:]}"
    return json.loads(proc.stdout.splitlines()[-1])


def write_variants(tmp_path, named_files, rng):
    """Every variant of every (name, data) as a file; their paths."""
    files = []
    for name, data in named_files:
        for _vname, vdata in variants(name, data, rng):
            p = tmp_path / f"{len(files)}.dng"
            p.write_bytes(vdata)
            files.append(str(p))
    return files


def test_truncated_and_corrupted_files(tmp_path):
    files = write_variants(tmp_path, sources(), np.random.default_rng(20261216))
    result = run_sweep(tmp_path, files)
    assert not result["other"], result["other"][:10]
    assert result["fds"][0] == result["fds"][1]
    counts = result["counts"]
    assert sum(counts.values()) == 5 * len(files)  # four reads and the tags of each file
    for face in ("_dng", "dng"):
        assert counts.get(f"{face} ok", 0) > 0
    assert counts.get("_dng RuntimeError", 0) > 0 and counts.get("dng DngError", 0) > 0
    print(f"\nsweep: {len(files)} inputs, calls by outcome {counts}")


def test_corrupted_streams_inside_a_file(tmp_path):
    # Each writer stream, cut and flipped, as the one strip of a DNG.
    from conftest import dng, raw_tags
    from fixtures.tiffwriter import Blob
    rng = np.random.default_rng(7)
    files = []
    for name, stream in streams():
        for vname, v in variants(name, stream, rng):
            tags = raw_tags(7, 5, compression=7, spp=1, data="s", data_len=len(v))
            p = tmp_path / f"s{len(files)}.dng"
            p.write_bytes(dng(tags, blobs=[Blob("s", v)]))
            files.append(str(p))
    result = run_sweep(tmp_path, files)
    assert not result["other"], result["other"][:10]
    assert result["fds"][0] == result["fds"][1]


@pytest.mark.parametrize("path", sorted(p for p in REGRESSIONS.glob("parse/*") if p.name != ".keep"),
                         ids=lambda p: p.name)
def test_parse_regressions(tmp_path, path):
    result = run_sweep(tmp_path, [str(path)])
    assert not result["other"], result["other"]


@pytest.mark.parametrize("path", sorted(p for p in REGRESSIONS.glob("ljpeg/*") if p.name != ".keep"),
                         ids=lambda p: p.name)
def test_ljpeg_regressions(tmp_path, path):
    from conftest import dng, raw_tags
    from fixtures.tiffwriter import Blob
    stream = path.read_bytes()
    tags = raw_tags(16, 16, compression=7, spp=1, data="s", data_len=len(stream))
    p = tmp_path / "r.dng"
    p.write_bytes(dng(tags, blobs=[Blob("s", stream)]))
    result = run_sweep(tmp_path, [str(p)])
    assert not result["other"], result["other"]


def images_file() -> bytes:
    """A DNG with a JPEG preview (Orientation 6), an inverse depth map, a
    transparency mask and a semantic mask placed by MaskSubArea, named by an
    RGB table: what the helpers and develop read besides the raw image."""
    import imagecodecs
    from fixtures.dngfile import camera_ifd0_tags, make_dng, sample_image
    from fixtures.images import DEPTH_MAP, PREVIEW, SEMANTIC_MASK, TRANSPARENCY_MASK, image_ifd
    from fixtures.tiffwriter import ASCII, LONG, RATIONAL, SHORT, UNDEFINED, Tag
    from test_develop import rgb_tables_bytes, twisted_table
    y, x = np.mgrid[0:12, 0:16]
    picture = np.stack([x * 15, y * 20, x + y], -1).astype(np.uint8)
    images = [
        image_ifd("pv", picture, subfile_type=PREVIEW, photometric=6, compression=7,
                  encode=lambda a: bytes(imagecodecs.jpeg8_encode(a, level=90))),
        image_ifd("depth", (x * 4000 + y).astype(np.uint16), subfile_type=DEPTH_MAP, photometric=51177),
        image_ifd("alpha", (x * 16).astype(np.uint8), subfile_type=TRANSPARENCY_MASK, photometric=4),
        image_ifd("sky", (y * 20).astype(np.uint8)[:6, :8], subfile_type=SEMANTIC_MASK, photometric=52527,
                  tags=[Tag(52526, ASCII, b"sky\0"), Tag(52536, LONG, [2, 3, 16, 12])]),
    ]
    ifd0 = camera_ifd0_tags() + [Tag(274, SHORT, [6]), Tag(51177, SHORT, [2]), Tag(51178, RATIONAL, [(1, 2)]),
                                 Tag(51179, RATIONAL, [(10, 1)]),
                                 Tag(52543, UNDEFINED, rgb_tables_bytes([("sky", twisted_table(3, 1), 1, 1, 0, 0)]))]
    return make_dng(sample_image(24, 32, 1, 12), ifd0_tags=sorted(ifd0, key=lambda t: t.tag),
                    sub_ifds=[i.ifd for i in images], extra_ifds=[b for i in images for b in i.blobs])


def test_corrupted_files_through_the_image_helpers(tmp_path):
    pytest.importorskip("imagecodecs")
    files = write_variants(tmp_path, [("images", images_file())] * 4, np.random.default_rng(31))
    result = run_sweep(tmp_path, files, calls="images")
    assert not result["other"], result["other"][:10]
    assert result["fds"][0] == result["fds"][1]
    assert result["counts"].get("dng ok", 0) > 0 and result["counts"].get("dng DngError", 0) > 0
    print(f"\nimages sweep: {len(files)} inputs, calls by outcome {result['counts']}")
