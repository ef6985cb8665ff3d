"""Files from real cameras and the reference DNG writer, and peers that read them."""
import builtins
import hashlib

import numpy as np
import _dng
import pytest
from conftest import corpus_dir, listed, open_fds, read_tsv


def digest(a):
    return hashlib.sha256(a.astype("<u2").tobytes()).hexdigest()


def expected_rows():
    return [(sub, *r) for sub in ("sdk", "real") for r in read_tsv(corpus_dir() / sub / "expected.tsv")]


def error_rows():
    return read_tsv(corpus_dir() / "real" / "expected-errors.tsv")


def test_corpus_lists_files():
    assert len(expected_rows()) >= 9 and len(error_rows()) >= 10


@pytest.mark.parametrize("sub,name,sha,shape,compression", listed(expected_rows), ids=lambda v: str(v))
def test_listed_file_decodes_to_its_digest(sub, name, sha, shape, compression):
    path = str(corpus_dir() / sub / name)
    meta = _dng.load_dng(path)
    a = meta["raw"]
    assert "x".join(map(str, a.shape)) == shape
    assert digest(a) == sha
    assert meta["compression"] == int(compression)
    assert np.array_equal(_dng.load_dng_raw_only(path), a)


@pytest.mark.parametrize("name,exc_type,message", listed(error_rows), ids=lambda v: str(v))
def test_listed_error(name, exc_type, message):
    path = str(corpus_dir() / "real" / name)
    before = open_fds()
    for fn in (_dng.load_dng, _dng.load_dng_raw_only):
        with pytest.raises(getattr(builtins, exc_type)) as exc:
            fn(path)
        assert type(exc.value).__name__ == exc_type
        if message != "*":
            assert str(exc.value) == message
    assert open_fds() == before


SDK_METADATA = {
    "width": 1000, "height": 700, "photometric_interpretation": 32803, "samples_per_pixel": 1,
    "active_area": [4, 8, 696, 992], "has_active_area": True,
    "default_crop_origin": [8.0, 6.0], "default_crop_size": [968.0, 680.0],
    "black_level_repeat_rows": 2, "black_level_repeat_cols": 2, "black_level": [256.0, 257.0, 255.0, 258.0],
    "white_level": 4095, "white_level_per_sample": [4095],
    "cfa_repeat_rows": 2, "cfa_repeat_cols": 2, "cfa_pattern": [0, 1, 1, 2], "cfa_layout": 1,
    "noise_profile": {"present": True, "slope": 1.25e-4, "offset": 3.5e-7},
    "forward_matrix_2": None, "calibration_illuminant_1": 17, "calibration_illuminant_2": 21,
    "as_shot_neutral": [0.4731, 1.0, 0.6523], "baseline_exposure": 0.35,
    "make": "TestMake", "model": "TestModel X1", "unique_camera_model": "TestMake TestModel X1",
    "serial_number": "SN0012345", "dng_version": [1, 4, 0, 0],
    "exposure_time": 1 / 125, "f_number": 5.6, "iso_speed": 400.0, "focal_length": 50.0,
    "linearization_table": None, "opcode_list_1": None, "opcode_list_2": None,
}
CM1 = [9124, -3050, -619, -4618, 12494, 2374, -609, 1426, 6849]
CM2 = [7034, -1804, -502, -3987, 11617, 2621, -579, 1201, 6443]
FM1 = [7120, 1530, 993, 2891, 8014, -905, 321, -1874, 9804]


@pytest.mark.parametrize("name,compression", [("cfa_rggb_12bit_1000x700_uncompressed.dng", 1),
                                              ("cfa_rggb_12bit_1000x700.dng", 7)])
def test_reference_writer_metadata(name, compression):
    meta = _dng.load_dng(str(corpus_dir() / "sdk" / name))
    for key, value in SDK_METADATA.items():
        assert meta[key] == value, key
    assert meta["compression"] == compression
    for key, values in (("color_matrix_1", CM1), ("color_matrix_2", CM2), ("forward_matrix_1", FM1)):
        expected = (np.array(values, dtype=np.float64) / 10000).astype(np.float32).reshape(3, 3)
        assert meta[key].dtype == np.float32 and np.array_equal(meta[key], expected), key
    assert len(meta["opcode_list_3"]) == 76
    # opcodes are stored big-endian whatever the file's byte order: count 1, then FixVignetteRadial (3)
    assert meta["opcode_list_3"][:8] == b"\x00\x00\x00\x01\x00\x00\x00\x03"


def test_linear_raw_metadata():
    meta = _dng.load_dng(str(corpus_dir() / "sdk" / "linear_rgb_12bit_1008x756.dng"))
    assert meta["raw"].shape == (756, 1008, 3)
    assert meta["noise_profile"] == {"present": True, "slope": 1.25e-4, "offset": 3.5e-7}
    assert meta["black_level"] == [64.0] * 3 and meta["white_level_per_sample"] == [4095] * 3
    assert meta["cfa_pattern"] == [] and meta["cfa_layout"] == 0
    assert meta["default_crop_origin"] == [4.0, 4.0] and meta["active_area"] == [0, 0, 756, 1008]


def test_real_file_metadata():
    bm = _dng.load_dng(str(corpus_dir() / "real" / "bmpcc_cdng_ljpeg_pred6_subifd.dng"))
    assert bm["unique_camera_model"] == "Blackmagic Pocket Cinema Camera" and bm["make"] == ""
    assert bm["cfa_pattern"] == [1, 2, 0, 1] and len(bm["linearization_table"]) == 4096
    assert bm["black_level"] == [256.0] and bm["white_level"] == 51080
    assert bm["default_crop_origin"] == [16.0, 16.0] and bm["default_crop_size"] == [1920.0, 1080.0]
    assert bm["exposure_time"] == 0.0 and bm["dng_version"] == [1, 2, 0, 0]
    rp = _dng.load_dng(str(corpus_dir() / "real" / "rpicam-still_RPi-GS-IMX296_subifd16.dng"))
    assert (rp["make"], rp["model"]) == ("Raspberry Pi", "imx296")
    assert rp["exposure_time"] == 1342043 / 134217728 and rp["iso_speed"] == 100.0
    assert rp["white_level"] == 1023 and rp["black_level"] == [60.0] * 4
    assert rp["cfa_pattern"] == [2, 1, 1, 0] and rp["calibration_illuminant_1"] == 21
    lr = _dng.load_dng(str(corpus_dir() / "real" / "lightroom_jpeg2dng_linear_ljpeg8.dng"))
    assert lr["as_shot_neutral"] == [] and lr["color_matrix_2"] is None
    assert lr["bits_per_sample"] == 8 and lr["white_level_per_sample"] == [65535] * 3


def readable_files():
    """Every corpus file the module reads."""
    return [corpus_dir() / sub / name for sub, name, *_ in expected_rows()]


@pytest.mark.parametrize("path", listed(readable_files), ids=lambda p: p.name)
def test_libraw_agrees(path):
    rawpy = pytest.importorskip("rawpy")
    meta = _dng.load_dng(str(path))
    ours = meta["raw"]
    # LibRaw hands out samples through the linearization table
    if meta["linearization_table"] is not None:
        ours = np.array(meta["linearization_table"], dtype=np.uint16)[ours]
    with rawpy.imread(str(path)) as raw:
        theirs = raw.raw_image
        if ours.ndim == 3:
            theirs = theirs[..., :ours.shape[2]]
        assert np.array_equal(theirs, ours)


@pytest.mark.parametrize("path", listed(readable_files), ids=lambda p: p.name)
def test_tifffile_agrees(path):
    tifffile = pytest.importorskip("tifffile")
    pytest.importorskip("imagecodecs")
    ours = _dng.load_dng(str(path))["raw"]
    with tifffile.TiffFile(str(path)) as tf:
        page = next(p for p in tf.pages[0].pages if p.photometric in (32803, 34892) and p.subfiletype == 0)
        theirs = page.asarray()
    assert np.array_equal(theirs.reshape(ours.shape), ours)
