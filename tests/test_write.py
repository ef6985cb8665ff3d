"""dng.write: files every reader reads back exactly, metadata that comes back
as given, the digest readers check, and nothing left behind on failure."""
import hashlib
import io
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

import _dng
import dng
from conftest import corpus_dir, listed
from dng._write import writer as _write
from fixtures import opcodes as op
from fixtures.dngfile import sample_image

CONTAINER_KEYS = {"raw", "compression", "is_tiled", "tile_width", "tile_length", "dng_version", "raw_ifd",
                  "bits_per_sample"}


def mosaic(h=37, w=53, seed=1, bits=14):
    return sample_image(h, w, 1, bits, seed=seed)


def linear_rgb(h=21, w=30, dtype=np.uint16, seed=2):
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        return rng.random((h, w, 3), dtype=np.float32)
    return rng.integers(0, 65536, (h, w, 3), dtype=np.uint16)


def written(tmp_path, image, name="out.dng", **kw):
    path = tmp_path / name
    dng.write(path, image, **kw)
    return str(path)


IMAGES = {
    "bayer": lambda: mosaic(),
    "bayer even": lambda: mosaic(40, 64),
    "bayer float": lambda: np.random.default_rng(3).random((24, 34), dtype=np.float32),
    "linear uint16": lambda: linear_rgb(),
    "linear float": lambda: linear_rgb(dtype=np.float32),
    "mono": lambda: linear_rgb()[:, :, :1].copy(),
}
CASES = [(image, comp, preview) for image in IMAGES for comp in ("ljpeg", "jxl", "deflate", "none")
         for preview in (True, False)
         if (comp in ("deflate", "none")) == ("float" in image) or comp == "none"]


@pytest.mark.parametrize("image,compression,preview", CASES)
def test_samples_come_back_exactly(tmp_path, image, compression, preview):
    if compression == "jxl":
        pytest.importorskip("imagecodecs")
    a = IMAGES[image]()
    path = written(tmp_path, a, compression=compression, preview=preview, threads=2)
    back = dng.load(path)
    if a.ndim == 3 and a.shape[2] == 1:
        a = a[:, :, 0]  # read back as one plane
    assert back["raw"].dtype == a.dtype and np.array_equal(back["raw"], a)
    assert back["raw_ifd"] == ("subifd 0" if preview else "ifd0")
    if preview and compression in ("ljpeg", "none") and a.dtype == np.uint16:
        assert np.array_equal(_dng.load_dng(path)["raw"], a)


@pytest.mark.parametrize("compression", ["ljpeg", "none"])
def test_other_readers_read_the_mosaic(tmp_path, compression):
    a = mosaic(40, 66)
    path = written(tmp_path, a, compression=compression)
    tifffile = pytest.importorskip("tifffile")
    with tifffile.TiffFile(path) as tf:
        assert np.array_equal(tf.pages[0].pages[0].asarray(), a)
    rawpy = pytest.importorskip("rawpy")
    with rawpy.imread(path) as r:
        assert np.array_equal(r.raw_image, a)


def test_jxl_stores_one_field_per_colour(tmp_path):
    """Readers that ignore the interleave tags see the fields side by side."""
    pytest.importorskip("imagecodecs")
    tifffile = pytest.importorskip("tifffile")
    a = mosaic(30, 42)
    path = written(tmp_path, a, compression="jxl")
    with tifffile.TiffFile(path) as tf:
        raw = tf.pages[0].pages[0]
        stored = raw.asarray()
        assert raw.tags[50975].value == 2 and raw.tags[52547].value == 2
        digest = hashlib.md5(b"".join(
            hashlib.md5(tf.filehandle.read_at(o, n) if hasattr(tf.filehandle, "read_at") else _read(path, o, n)).digest()
            for o, n in zip(raw.dataoffsets, raw.databytecounts))).digest()
        assert bytes(tf.pages[0].tags[51111].value) == digest
    assert np.array_equal(stored[:15, :21], a[0::2, 0::2]) and np.array_equal(stored[15:, 21:], a[1::2, 1::2])
    assert dng.info(path)["dng_version"] == [1, 7, 1, 0]


def _read(path, offset, n):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(n)


@pytest.mark.parametrize("h,w", [(31, 45), (3, 2)])
def test_interleaved_fields_of_odd_sizes(h, w):
    a = np.arange(h * w, dtype=np.uint16).reshape(h, w)
    stored = _write._fields(a, 2, 2)
    rows = [r for k in range(2) for r in range(k, h, 2)]
    cols = [c for k in range(2) for c in range(k, w, 2)]
    assert np.array_equal(stored, a[rows][:, cols])


@pytest.mark.parametrize("width,height,sample_bytes,budget,expected", [
    (6000, 4000, 2, 128 << 10, (256, 256)),
    (1000, 700, 2, 128 << 10, (256, 240)),
    (6000, 4000, 2, 1 << 20, (672, 672)),
    (1000, 700, 2, 1 << 20, (512, 700)),
    (1000, 700, 12, 512 << 10, (208, 176)),
    (40, 30, 2, 128 << 10, (40, 30)),
])
def test_tile_sizes_are_the_references(width, height, sample_bytes, budget, expected):
    assert _write._tile_size(width, height, sample_bytes, budget) == expected


def test_edge_tiles_are_padded_to_full_size(tmp_path):
    tifffile = pytest.importorskip("tifffile")
    path = written(tmp_path, mosaic(300, 270))
    with tifffile.TiffFile(path) as tf:
        raw = tf.pages[0].pages[0]
        assert (raw.tilewidth, raw.tilelength) == (144, 300)
        last = _read(path, raw.dataoffsets[-1], raw.databytecounts[-1])
    # two samples a JPEG pixel: the padded edge tile is a full 72x300 frame
    assert dng._core.jpeg_frame(last)[1:4] == (72, 300, 2)


def corpus_files():
    root = corpus_dir()
    return sorted(str(p) for p in (root / "sdk").glob("*.dng")) + [
        str(root / "real" / n) for n in ("bmpcc_cdng_ljpeg_pred6_subifd.dng", "ml_raw2dng_Canon_000000.dng",
                                         "lightroom_jpeg2dng_linear_ljpeg8.dng", "photoprism_canon_eos_6d_lossy.dng",
                                         "adobe_sdk_09_ImageSequenceInfo_1_of_3.dng",
                                         "adobe_sdk_14_hdr_sdr_profiles_float32.dng")]


@pytest.mark.parametrize("path", listed(corpus_files), ids=os.path.basename)
def test_a_loaded_file_is_written_back_with_its_metadata(tmp_path, path):
    m = dng.load(path)
    out = written(tmp_path, m["raw"], metadata=m, threads=2)
    back = dng.load(out)
    assert np.array_equal(back["raw"], m["raw"])
    for key in m:
        if key not in CONTAINER_KEYS:
            assert repr(back[key]) == repr(m[key]), key
    if m["raw"].dtype == np.uint16:
        assert np.array_equal(_dng.load_dng(out)["raw"], m["raw"])
    for profile in m["colour"]["profiles"][:2]:  # the same picture from the same tags
        assert np.array_equal(dng.develop(out, profile=profile, size=200), dng.develop(path, profile=profile, size=200))


def test_digest_is_the_references(tmp_path):
    """The reference writer's NewRawImageDigest, recomputed from the samples."""
    tifffile = pytest.importorskip("tifffile")
    for path in corpus_files():
        with tifffile.TiffFile(path) as tf:
            tag = tf.pages[0].tags.get(51111)
            if tag is None or dng.info(path)["compression"] == 34892:
                continue
            assert _write._pixel_digest(dng.load_raw(path), 2) == bytes(tag.value), path


def test_written_digest_matches_the_samples(tmp_path):
    tifffile = pytest.importorskip("tifffile")
    a = linear_rgb(300, 260)
    path = written(tmp_path, a)
    with tifffile.TiffFile(path) as tf:
        stored = bytes(tf.pages[0].tags[51111].value)
    tiles = [a[y:y + 256, x:x + 256] for y in (0, 256) for x in (0, 256)]
    planar = b"".join(hashlib.md5(np.ascontiguousarray(t.transpose(2, 0, 1)).astype("<u2").tobytes()).digest()
                      for t in tiles)
    assert stored == hashlib.md5(planar).digest()
    with tifffile.TiffFile(written(tmp_path, a, name="b.dng", digest=False)) as tf:
        assert 51111 not in tf.pages[0].tags


def test_keywords_come_back_as_given(tmp_path):
    gains = np.linspace(1, 2, 2 * 3 * 1, dtype=np.float32).reshape(2, 3, 1)
    opcodes2 = op.opcode_list([op.gain_map(op.area(0, 0, 37, 53, 0, 1, 2, 2), gains, (0.5, 0.25))])
    given = dict(
        black_level=[64, 65, 66, 67], white_level=16383, as_shot_neutral=[0.5, 1.0, 0.7],
        color_matrix_1=[[0.9124, -0.305, -0.0619], [-0.4618, 1.2494, 0.2374], [-0.0609, 0.1426, 0.6849]],
        calibration_illuminant_1=21, baseline_exposure=-0.35, orientation=6, make="Maker", model="M1",
        exposure_time=1 / 250, f_number=2.8, iso_speed=400, focal_length=35.0,
        datetime_original="2026-12-18T10:11:12+01:00", xmp="<x:xmpmeta/>",
        gps={"latitude": -33.8688, "longitude": 151.2093, "altitude": -12.5, "timestamp": "2026-12-18T09:11:12Z"},
        noise_profile=(2e-5, 1e-7), active_area=[1, 2, 37, 53], default_crop_origin=[3, 4],
        default_crop_size=[40, 28], opcode_list_2=dng.load(_with_list(tmp_path, opcodes2))["opcodes"]["list_2"])
    back = dng.load(written(tmp_path, mosaic(), **given))
    assert back["black_level"] == [64, 65, 66, 67] and back["white_level"] == 16383
    assert back["as_shot_neutral"] == pytest.approx([0.5, 1.0, 0.7], abs=0)
    assert np.array_equal(back["color_matrix_1"], np.asarray(given["color_matrix_1"], np.float32))
    assert (back["calibration_illuminant_1"], back["orientation"], back["make"], back["model"]) == (21, 6, "Maker", "M1")
    assert back["unique_camera_model"] == "Maker M1" and back["baseline_exposure"] == -0.35
    assert (back["exposure_time"], back["f_number"], back["iso_speed"], back["focal_length"]) == (
        pytest.approx(1 / 250, rel=1e-15), 2.8, 400, 35.0)
    assert back["datetime_original"] == "2026-12-18T10:11:12+01:00" and back["xmp"] == "<x:xmpmeta/>"
    assert back["gps"] == given["gps"]
    assert back["noise_profile"] == {"present": True, "slope": 2e-5, "offset": 1e-7}
    assert back["active_area"] == [1, 2, 37, 53]
    assert back["default_crop_origin"] == [3, 4] and back["default_crop_size"] == [40, 28]
    assert back["opcode_list_2"] == opcodes2


def _with_list(tmp_path, opcodes2):
    return written(tmp_path, mosaic(), name="with-list.dng", opcode_list_2=opcodes2, preview=False)


def test_defaults_make_a_complete_file(tmp_path):
    back = dng.load(written(tmp_path, mosaic(), preview=False))
    assert back["cfa_pattern"] == [0, 1, 1, 2] and back["orientation"] == 1
    assert back["default_crop_origin"] == [2, 2] and back["default_crop_size"] == [49, 33]
    assert np.array_equal(back["color_matrix_1"], np.eye(3, dtype=np.float32))
    assert back["as_shot_neutral"] == [1, 1, 1] and back["unique_camera_model"] == "Unknown camera"
    assert back["dng_version"] == [1, 4, 0, 0]
    assert dng.load(written(tmp_path, mosaic(), name="b.dng", cfa_pattern="BGGR"))["cfa_pattern"] == [2, 1, 1, 0]
    assert dng.load(written(tmp_path, mosaic(), name="c.dng", cfa_pattern=[[1, 0], [2, 1]]))["cfa_pattern"] == [1, 0, 2, 1]


def test_preview_and_thumbnail(tmp_path):
    pytest.importorskip("imagecodecs")
    a = mosaic(600, 900)
    path = written(tmp_path, a, orientation=6, threads=2)
    kinds = [(e["kind"], e["ifd"], e["width"], e["height"]) for e in dng.images(path)]
    assert kinds[0][:2] == ("preview", "IFD0") and max(kinds[0][2:]) == 256
    assert ("main", "IFD0/SubIFD 0", 900, 600) in kinds
    big = [k for k in kinds if k[1] == "IFD0/SubIFD 1"][0]
    assert big[0] == "preview" and max(big[2:]) <= 1024
    shown = dng.preview(path).astype(np.int16)
    rendered = dng.develop(path, size=max(shown.shape)).astype(np.int16)
    assert shown.shape == rendered.shape and np.abs(shown - rendered).mean() < 3
    tifffile = pytest.importorskip("tifffile")
    with tifffile.TiffFile(path) as tf:
        ifd0, raw, prev = tf.pages[0], *tf.pages[0].pages
        raw_only = {50714, 50717, 51008, 51009, 51022, 50829, 50719}
        assert not raw_only & set(ifd0.tags.keys()) and 274 in ifd0.tags
        assert 274 not in raw.tags and 274 not in prev.tags
        assert prev.tags[262].value == 6 and ifd0.tags[50970].value == 2


def test_float_deflate_predictor_reads_in_tifffile(tmp_path):
    tifffile = pytest.importorskip("tifffile")
    a = linear_rgb(50, 70, np.float32)
    path = written(tmp_path, a, tile=32)
    with tifffile.TiffFile(path) as tf:
        raw = tf.pages[0].pages[0]
        assert raw.tags[317].value == 3 and np.array_equal(raw.asarray(), a)
    b = np.random.default_rng(5).random((20, 28), dtype=np.float32)
    with tifffile.TiffFile(written(tmp_path, b, name="cfa.dng", tile=16)) as tf:
        raw = tf.pages[0].pages[0]
        assert raw.tags[317].value == 34894 and np.array_equal(raw.asarray(), b)


BAD = [
    ("uint8", lambda: np.zeros((8, 8), np.uint8), {}, "uint16 or float32"),
    ("4-d", lambda: np.zeros((2, 2, 2, 2), np.uint16), {}, "uint16 or float32"),
    ("five samples", lambda: np.zeros((4, 4, 5), np.uint16), {}, "1 to 4 samples"),
    ("pattern letters", mosaic, {"cfa_pattern": "RGXB"}, "letters"),
    ("pattern one colour", mosaic, {"cfa_pattern": "GGGG"}, "at least two"),
    ("pattern on linear", linear_rgb, {"cfa_pattern": "RGGB"}, "for (H, W) mosaics"),
    ("float ljpeg", lambda: linear_rgb(dtype=np.float32), {"compression": "ljpeg"}, "float32 samples take"),
    ("integer deflate", mosaic, {"compression": "deflate"}, "Deflate is for float"),
    ("compression name", mosaic, {"compression": "zip"}, "'ljpeg'"),
    ("black above white", mosaic, {"black_level": 5000, "white_level": 4095}, "not below white_level"),
    ("white too big", mosaic, {"white_level": 70000}, "1 to 65535"),
    ("black count", mosaic, {"black_level": [1, 2, 3]}, "black_level has 3 values"),
    ("matrix size", mosaic, {"color_matrix_1": np.eye(4)}, "takes 3x3"),
    ("matrix singular", mosaic, {"color_matrix_1": np.zeros((3, 3))}, "not invertible"),
    ("forward matrix", mosaic, {"forward_matrix_1": np.eye(3)}, "D50 white"),
    ("NaN neutral", mosaic, {"as_shot_neutral": [1, float("nan"), 1]}, "not a finite number"),
    ("neutral count", mosaic, {"as_shot_neutral": [1, 1]}, "2 values for 3"),
    ("active area", mosaic, {"active_area": [0, 0, 40, 53]}, "not a box inside"),
    ("crop", mosaic, {"default_crop_origin": [10, 0], "default_crop_size": [50, 37]}, "does not fit"),
    ("crop half", mosaic, {"default_crop_origin": [10, 0]}, "go together"),
    ("orientation", mosaic, {"orientation": 9}, "1 to 8"),
    ("time", mosaic, {"datetime_original": "yesterday"}, "ISO 8601"),
    ("opcodes", mosaic, {"opcode_list_1": b"\0\0\0\1junk"}, "opcode_list_1"),
    ("lossy jxl", mosaic, {"compression": "jxl", "jxl_distance": 1.0}, "keeps every sample"),
]


@pytest.mark.parametrize("name,image,kw,message", BAD, ids=[b[0] for b in BAD])
def test_what_a_file_cannot_hold_is_refused(tmp_path, name, image, kw, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        dng.write(tmp_path / "x.dng", image(), **kw)
    assert os.listdir(tmp_path) == []


def test_an_unknown_keyword_is_a_type_error(tmp_path):
    with pytest.raises(TypeError, match="colour_matrix_1"):
        dng.write(tmp_path / "x.dng", mosaic(), colour_matrix_1=np.eye(3))


def test_profile_structures_come_back(tmp_path):
    rng = np.random.default_rng(9)
    table = {"name": "", "divisions": 2, "sample_type": 1, "curve": 1, "primaries": 0, "gamut": 0,
             "samples": rng.integers(0, 65536, (2, 2, 2, 3), dtype=np.uint16)}
    gains = {"tag": 52544, "points": [2, 3], "spacing": [1.0, 0.5], "origin": [0.0, 0.0], "table_points": 4,
             "weights": [0.25, 0.5, 0.25, 0.0, 0.0], "data_type": "uint16", "gamma": 1.0, "gain_range": [0.5, 4.0],
             # as a reader decodes 16-bit codes between 0.5 and 4
             "gains": np.float32(0.5) + rng.integers(0, 65536, (2, 3, 4)).astype(np.float32) / np.float32(65535)
             * np.float32(3.5)}
    extra = {"profile_name": "Second", "color_matrix_1": [1.1, 0, 0, 0, 1, 0, 0, 0, 0.9],
             "calibration_illuminant_1": 21, "profile_tone_curve": [0.0, 0.0, 0.5, 0.625, 1.0, 1.0]}
    given = dict(profile_name="First", rgb_tables={"method": 0, "tables": [table]}, profile_gain_table_map=gains,
                 profile_dynamic_range={"dynamic_range": 1, "hint_max_output_value": 4.0},
                 illuminant_data_1={"type": 0, "xy": [0.3127, 0.329]}, calibration_illuminant_1=255,
                 camera_profiles=[extra])
    back = dng.info(written(tmp_path, mosaic(), **given))["colour"]
    assert back["profiles"] == ["First", "Second"] and back["profile_name"] == "First"
    t = back["rgb_tables"]["tables"][0]
    assert np.array_equal(t["samples"], table["samples"]) and (t["divisions"], t["curve"]) == (2, 1)
    g = back["profile_gain_table_map"]
    assert np.array_equal(g["gains"], gains["gains"]) and g["weights"] == gains["weights"]
    assert back["profile_dynamic_range"] == given["profile_dynamic_range"]
    assert back["illuminant_data_1"]["xy"] == [0.3127, 0.329]
    (p,) = back["camera_profiles"]
    assert p["profile_name"] == "Second" and p["color_matrix_1"] == extra["color_matrix_1"]
    assert p["profile_tone_curve"] == extra["profile_tone_curve"] and p["calibration_illuminant_1"] == 21


def test_existing_files_are_kept_and_failures_leave_nothing(tmp_path, monkeypatch):
    target = tmp_path / "x.dng"
    target.write_bytes(b"mine")
    with pytest.raises(FileExistsError):
        dng.write(target, mosaic())
    assert target.read_bytes() == b"mine"
    dng.write(target, mosaic(), overwrite=True, preview=False)
    assert np.array_equal(dng.load_raw(target), mosaic())

    def fail(*args):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(_write, "_fsync", fail)
    with pytest.raises(OSError, match="No space"):
        dng.write(tmp_path / "new.dng", mosaic(), preview=False)
    with pytest.raises(OSError, match="No space"):
        dng.write(target, mosaic(), preview=False, overwrite=True)
    assert sorted(os.listdir(tmp_path)) == ["x.dng"] and np.array_equal(dng.load_raw(target), mosaic())
    with pytest.raises(FileNotFoundError):
        dng.write(tmp_path / "no" / "x.dng", mosaic())


def test_a_file_object_gets_the_bytes(tmp_path):
    buf = io.BytesIO(b"head")
    buf.seek(4)
    dng.write(buf, mosaic(), preview=False)
    assert buf.getvalue()[:4] == b"head"
    assert np.array_equal(dng.load_raw(buf.getvalue()[4:]), mosaic())


def _undo(tile, samples, stride, predictor, dtype):
    """The predictors undone in NumPy: cumulative sums along each row."""
    if predictor in (3, 34894, 34895):
        n = dtype.itemsize
        rows = np.frombuffer(tile, np.uint8).reshape(-1, samples * n).copy()
        for i in range(stride, rows.shape[1]):
            rows[:, i] += rows[:, i - stride]
        planes = rows.reshape(rows.shape[0], n, samples)[:, ::-1, :]  # least significant byte first
        return np.ascontiguousarray(planes.transpose(0, 2, 1)).view(dtype).reshape(rows.shape[0], samples)
    rows = np.frombuffer(tile, dtype).reshape(-1, samples).copy()
    if predictor != 1:
        for i in range(stride, samples):
            rows[:, i] += rows[:, i - stride]
    return rows


@pytest.mark.parametrize("dtype,predictor,columns", [
    (np.uint16, 1, 1), (np.uint16, 2, 1), (np.uint16, 34892, 2), (np.uint16, 34893, 4), (np.uint32, 2, 1),
    (np.float32, 3, 1), (np.float32, 34894, 2), (np.float32, 34895, 4), (np.float16, 3, 1)])
def test_deflate_predictors(dtype, predictor, columns):
    import zlib
    rng = np.random.default_rng(7)
    image = (rng.random((19, 23, 3)) * 60000).astype(dtype)
    tiles = dng._core.encode_deflate_tiles(image, 16, 16, predictor, 6, threads=2)
    assert len(tiles) == 4
    padded = np.zeros((32, 32, 3), dtype)
    padded[:19, :23] = image
    for i, t in enumerate(tiles):
        got = _undo(zlib.decompress(t), 16 * 3, 3 * columns, predictor, np.dtype(dtype))
        y, x = divmod(i, 2)
        assert np.array_equal(got, padded[16 * y:16 * y + 16, 16 * x:16 * x + 16].reshape(16, 48)), i


def _tile_digest(a, dtype):
    """NewRawImageDigest computed here: planar 256x256 tiles, MD5 of MD5s."""
    a = a if a.ndim == 3 else a[:, :, None]
    md5s = b"".join(hashlib.md5(np.ascontiguousarray(a[y:y + 256, x:x + 256].transpose(2, 0, 1)).astype(dtype)
                                .tobytes()).digest()
                    for y in range(0, a.shape[0], 256) for x in range(0, a.shape[1], 256))
    return hashlib.md5(md5s).digest()


@pytest.mark.parametrize("entries,dtype", [(2, "<u1"), (256, "<u1"), (257, "<u2")])
def test_samples_indexing_a_short_table_are_hashed_as_bytes(tmp_path, entries, dtype):
    tifffile = pytest.importorskip("tifffile")
    a = np.random.default_rng(4).integers(0, entries, (300, 270), dtype=np.uint16)
    path = written(tmp_path, a, linearization_table=list(range(0, 65536, 65536 // entries))[:entries],
                   preview=False, threads=2)
    with tifffile.TiffFile(path) as tf:
        assert bytes(tf.pages[0].tags[51111].value) == _tile_digest(a, dtype)
    out = tmp_path / "converted.dng"
    dng.convert(path, out, compression="ljpeg")  # checks the source's digest, writes its own
    with tifffile.TiffFile(out) as tf:
        assert bytes(tf.pages[0].tags[51111].value) == _tile_digest(a, dtype)


EXTRA = {"profile_name": "Second", "color_matrix_1": [1.1, 0, 0, 0, 1, 0, 0, 0, 0.9], "calibration_illuminant_1": 21}
LAYOUTS = [(image, comp, preview, profiles) for image in ("bayer", "linear float") for comp in ("ljpeg", "jxl",
           "deflate", "none") for preview in (True, False) for profiles in (0, 2)
           if (comp in ("deflate", "none")) == ("float" in image) or comp == "none"]


@pytest.mark.parametrize("image,compression,preview,profiles", LAYOUTS)
def test_every_layout_reads_back(tmp_path, image, compression, preview, profiles):
    """Blocks before the raw tiles (extra profiles, pictures) never shift
    where the tiles are said to be."""
    if compression == "jxl":
        pytest.importorskip("imagecodecs")
    a = IMAGES[image]()
    extra = [dict(EXTRA, profile_name=f"Extra {k}") for k in range(profiles)]
    path = written(tmp_path, a, compression=compression, preview=preview, camera_profiles=extra, tile=16)
    back = dng.load(path)
    assert np.array_equal(back["raw"], a) and back["raw_ifd"] == ("subifd 0" if preview else "ifd0")
    assert [p["profile_name"] for p in back["colour"]["camera_profiles"]] == [p["profile_name"] for p in extra]
    tifffile = pytest.importorskip("tifffile")
    with tifffile.TiffFile(path) as tf:
        raw = tf.pages[0].pages[0] if preview else tf.pages[0]
        if compression in ("none", "deflate"):
            assert np.array_equal(raw.asarray(), a)


def _base(tmp_path, neutral):
    """A file holding a value for most keys, loaded."""
    white = {"as_shot_neutral": [0.6, 1.0, 0.8]} if neutral else {"as_shot_white_xy": [0.32, 0.34]}
    path = written(tmp_path, mosaic(), name=f"base{neutral}.dng", preview=False, black_level=[1, 2, 3, 4],
                   white_level=16000, color_matrix_1=np.diag([0.8, 1.0, 1.2]), color_matrix_2=np.diag([1.2, 1, 0.8]),
                   calibration_illuminant_1=17, calibration_illuminant_2=21, make="Base", model="B1",
                   baseline_exposure=0.25, orientation=3, iso_speed=100, **white)
    return dng.load(path)


_FM = [[0.712, 0.153, 0.0993], [0.2891, 0.8014, -0.0905], [0.0321, -0.1874, 0.9804]]
_GAINS = {"tag": 52544, "points": [2, 3], "spacing": [1.0, 0.5], "origin": [0.0, 0.0], "table_points": 2,
          "weights": [0.25, 0.5, 0.25, 0.0, 0.0], "data_type": "float32", "gamma": 1.0, "gain_range": [0.5, 4.0],
          "gains": np.full((2, 3, 2), 1.5, np.float32)}
_TABLES = {"method": 0, "tables": [{"name": "", "divisions": 2, "sample_type": 1, "curve": 1, "primaries": 0,
                                    "gamut": 0, "samples": np.arange(24, dtype=np.uint16).reshape(2, 2, 2, 3)}]}
_GAIN_LIST = [{"id": 9, "name": "GainMap"}]  # filled below from a written file
OVERRIDES = [
    {"active_area": [1, 2, 37, 53]}, {"analog_balance": [1.0, 0.5, 1.0]}, {"as_shot_neutral": [0.5, 1.0, 0.7]},
    {"as_shot_white_xy": [0.31, 0.33]}, {"baseline_exposure": 0.75}, {"baseline_exposure_offset": 0.25},
    {"best_quality_scale": 2.0}, {"black_level": [60, 61, 62, 63]}, {"black_level_delta_h": [0.5] * 53},
    {"black_level_delta_v": [0.25] * 37},
    {"black_level": [5, 6, 7, 8], "black_level_repeat_rows": 1, "black_level_repeat_cols": 4},
    {"calibration_illuminant_1": 23}, {"calibration_illuminant_2": 20},
    {"calibration_illuminant_3": 24, "color_matrix_3": np.diag([1.0, 0.9, 1.1])},
    {"camera_calibration_1": np.diag([1.1, 1, 1])}, {"camera_calibration_2": np.diag([1, 1.1, 1])},
    {"camera_calibration_3": np.diag([1, 1, 1.1])}, {"camera_calibration_signature": "sig"},
    {"camera_profiles": [EXTRA]}, {"cfa_layout": 2}, {"cfa_repeat_rows": 1, "cfa_repeat_cols": 4},
    {"color_matrix_1": np.diag([0.7, 1.0, 1.3])}, {"color_matrix_2": np.diag([1.3, 1.0, 0.7])},
    {"colorimetric_reference": 1}, {"datetime_original": "2026-12-18T10:11:12"}, {"default_black_render": 1},
    {"default_crop_origin": [4, 6], "default_crop_size": [30, 20]}, {"default_scale": [1.0, 2.0]},
    {"exposure_time": 0.5}, {"f_number": 4.0}, {"focal_length": 24.0}, {"forward_matrix_1": _FM},
    {"forward_matrix_2": _FM}, {"forward_matrix_3": _FM, "color_matrix_3": np.eye(3), "calibration_illuminant_3": 21},
    {"gps": {"latitude": 10.5, "longitude": -20.25, "altitude": 100.0, "timestamp": "2026-12-18T09:11:12Z"}},
    {"illuminant_data_1": {"type": 0, "xy": [0.31, 0.33]}}, {"illuminant_data_2": {"type": 0, "xy": [0.45, 0.41]}},
    {"illuminant_data_3": {"type": 0, "xy": [0.35, 0.36]}, "color_matrix_3": np.eye(3),
     "calibration_illuminant_3": 255},
    {"iso_speed": 800}, {"linearization_table": list(range(0, 65536, 64))}, {"make": "Other"},
    {"masked_areas": [0, 0, 1, 53]}, {"model": "M2"}, {"noise_profile": {"present": True, "slope": 1e-5,
                                                                        "offset": 1e-7}},
    {"opcode_list_1": "gain"}, {"opcode_list_2": "gain"}, {"opcode_list_3": "gain"}, {"orientation": 6},
    {"profile_calibration_signature": "psig"}, {"profile_dynamic_range": {"dynamic_range": 1,
                                                                          "hint_max_output_value": 4.0}},
    {"profile_gain_table_map": _GAINS},
    {"profile_hue_sat_map_dims": [2, 2, 1], "profile_hue_sat_map_data_1": [0.0, 1.0, 1.0] * 4,
     "profile_hue_sat_map_data_2": [1.0, 0.9, 1.0] * 4, "profile_hue_sat_map_encoding": 1},
    {"profile_hue_sat_map_dims": [2, 2, 1], "profile_hue_sat_map_data_1": [0.0, 1.0, 1.0] * 4,
     "profile_hue_sat_map_data_2": [1.0, 0.9, 1.0] * 4, "profile_hue_sat_map_data_3": [2.0, 1.0, 0.9] * 4,
     "color_matrix_3": np.eye(3), "calibration_illuminant_3": 21},
    {"profile_look_table_dims": [2, 2, 1], "profile_look_table_data": [0.0, 1.1, 1.0] * 4,
     "profile_look_table_encoding": 1},
    {"profile_name": "Mine"}, {"profile_tone_curve": [0.0, 0.0, 0.5, 0.6, 1.0, 1.0]},
    {"reduction_matrix_1": np.eye(3)}, {"reduction_matrix_2": np.eye(3)},
    {"reduction_matrix_3": np.eye(3), "color_matrix_3": np.eye(3), "calibration_illuminant_3": 21},
    {"rgb_tables": _TABLES}, {"serial_number": "S2"}, {"shadow_scale": 0.5}, {"unique_camera_model": "Other M2"},
    {"white_level": 9000}, {"white_level_per_sample": [9000]}, {"xmp": "<x:xmpmeta/>"},
]


def test_the_table_covers_every_key():
    assert set().union(*OVERRIDES) | {"cfa_pattern"} == _write.KEYS


def _same(given, back):
    if isinstance(given, dict):
        return isinstance(back, dict) and all(_same(v, back.get(k)) for k, v in given.items() if k != "tag")
    if isinstance(given, str):
        return given == back
    if isinstance(given, list) and given and isinstance(given[0], dict):
        return len(given) == len(back) and all(_same(g, b) for g, b in zip(given, back))
    return back is not None and np.allclose(np.ravel(np.asarray(given, float)), np.ravel(np.asarray(back, float)),
                                            rtol=1e-6, atol=1e-9)


def _read_back(info, key):
    if key.startswith("opcode_list_"):
        return info["opcodes"]["list_" + key[-1]]
    if info.get(key) is not None:
        return info[key]
    return info["colour"].get(key)


# Rows whose keys dng.load's dict holds at its top level (the others only
# in m["colour"]), but for a one-level white_level_per_sample, which the
# dict's white_level says (and wins over).
EDITABLE = [o for o in OVERRIDES if set(o) <= set(dng.Metadata.__annotations__) and "white_level_per_sample" not in o]
CALLER = [(o, "keyword") for o in OVERRIDES] + [(o, "edited dict") for o in EDITABLE]


@pytest.mark.parametrize("neutral", [True, False], ids=["base neutral", "base white xy"])
@pytest.mark.parametrize("given,how", CALLER, ids=[f"{'+'.join(sorted(o))}-{how}" for o, how in CALLER])
def test_what_the_caller_says_wins(tmp_path, given, how, neutral):
    m = _base(tmp_path, neutral)
    given = dict(given)
    for k in given:
        if isinstance(given[k], str) and given[k] == "gain":
            given[k] = [op for op in dng.load(_with_list(tmp_path, op.opcode_list([op.gain_map(
                op.area(0, 0, 37, 53, 0, 1, 2, 2), np.full((2, 3, 1), 1.25, np.float32), (0.5, 0.25))])))[
                "opcodes"]["list_2"]]
    if how == "edited dict":
        m = dict(m, **given)
        path = written(tmp_path, m["raw"], metadata=m, preview=False)
    else:
        path = written(tmp_path, m["raw"], metadata=m, preview=False, **given)
    back = dng.info(path)
    for k, v in given.items():
        assert _same(v, _read_back(back, k)), (k, _read_back(back, k))
    alternative = {"as_shot_neutral": "as_shot_white_xy", "as_shot_white_xy": "as_shot_neutral"}
    for k in set(given) & set(alternative):
        assert _read_back(back, alternative[k]) in (None, [])


HOSTILE = [
    ("gps", 5, TypeError), ("noise_profile", {"present": True}, ValueError), ("rgb_tables", {"a": 1}, ValueError),
    ("orientation", float("inf"), ValueError), ("orientation", 2.7, ValueError),
    ("profile_tone_curve", [1e308], ValueError), ("calibration_illuminant_1", 70000, ValueError),
    ("xmp", 10**9, TypeError), ("baseline_exposure", [0.5] * 10**6, ValueError), ("make", b"Canon", TypeError),
    ("model", object(), TypeError), ("serial_number", "a\0b", ValueError), ("f_number", [1, 2], ValueError),
    ("illuminant_data_1", {"type": 0}, ValueError), ("gps", {"latitude": "north"}, TypeError),
    ("black_level", {"a": 1}, TypeError), ("as_shot_neutral", ["a", 1, 1], TypeError),
    ("camera_profiles", "Second", TypeError), ("opcode_list_1", 5, TypeError), ("default_scale", "ab", TypeError),
]


@pytest.mark.parametrize("key,value,error", HOSTILE, ids=[f"{k}={str(v)[:12]}" for k, v, _ in HOSTILE])
def test_values_of_the_wrong_kind_are_refused_first(tmp_path, key, value, error):
    with pytest.raises(error, match=key.split("_")[0] if error is TypeError else None):
        dng.write(tmp_path / "x.dng", mosaic(), **{key: value})
    assert os.listdir(tmp_path) == []
    with pytest.raises(TypeError, match="metadata takes a dict"):
        dng.write(tmp_path / "x.dng", mosaic(), metadata=[])


@pytest.mark.parametrize("image", [np.ones((1, 1), np.uint16), np.ones((1, 7000), np.uint16),
                                   np.full((12, 12), np.inf, np.float32)], ids=["1x1", "one row", "all inf"])
def test_raw_data_without_a_picture_is_written_without_previews(tmp_path, image):
    path = written(tmp_path, image)
    assert [e["kind"] for e in dng.images(path)] == ["main"]
    assert np.array_equal(dng.load_raw(path), image)


def test_a_killed_writer_leaves_nothing(tmp_path):
    """The process dies with every byte written, before the file is named."""
    script = (f"import os, signal, numpy as np, dng\nfrom dng._write import writer as _write\n"
              f"_write._fsync = lambda fd: os.kill(os.getpid(), signal.SIGKILL)\n"
              f"dng.write({str(tmp_path / 'x.dng')!r}, np.ones((64, 64), np.uint16))\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True)
    assert done.returncode == -signal.SIGKILL and os.listdir(tmp_path) == []


@pytest.mark.parametrize("overwrite", [False, True])
@pytest.mark.parametrize("unnamed", [True, False], ids=["unnamed file", "temporary name"])
def test_a_file_appears_whole_with_the_usual_mode(tmp_path, monkeypatch, overwrite, unnamed):
    if not unnamed:  # systems without O_TMPFILE
        monkeypatch.setattr(_write, "_unnamed_file", lambda folder: None)
    target = tmp_path / "x.dng"
    if overwrite:
        target.write_bytes(b"old")
    dng.write(target, mosaic(), preview=False, overwrite=overwrite)
    assert np.array_equal(dng.load_raw(target), mosaic()) and os.listdir(tmp_path) == ["x.dng"]
    assert oct(target.stat().st_mode & 0o777) == oct(0o666 & ~_write._umask())
