"""The dict load_dng returns: keys, types, defaults and the tag rules behind them."""
import numpy as np
import _dng
import pytest
from conftest import dng, raw_tags

from fixtures.tiffwriter import ASCII, BYTE, DOUBLE, LONG, RATIONAL, SHORT, SRATIONAL, Tag

KEYS = [
    "raw", "width", "height", "bits_per_sample", "compression", "photometric_interpretation",
    "samples_per_pixel", "is_tiled", "tile_width", "tile_length", "cfa_pattern", "cfa_repeat_rows",
    "cfa_repeat_cols", "cfa_layout", "black_level", "white_level", "white_level_per_sample",
    "linearization_table", "black_level_repeat_rows", "black_level_repeat_cols", "color_matrix_1",
    "color_matrix_2", "calibration_illuminant_1", "calibration_illuminant_2", "forward_matrix_1",
    "forward_matrix_2", "as_shot_neutral", "active_area", "has_active_area", "default_crop_origin",
    "default_crop_size", "baseline_exposure", "iso_speed", "exposure_time", "f_number", "focal_length",
    "noise_profile", "opcode_list_1", "opcode_list_2", "opcode_list_3", "make", "model",
    "unique_camera_model", "serial_number", "dng_version",
]

# What a file with no optional tag shows.
DEFAULTS = {
    "bits_per_sample": 16, "compression": 1, "photometric_interpretation": 32803, "samples_per_pixel": 1,
    "is_tiled": False, "tile_width": 0, "tile_length": 0, "cfa_pattern": [], "cfa_repeat_rows": 0,
    "cfa_repeat_cols": 0, "cfa_layout": 0, "black_level": [], "white_level": 0,
    "white_level_per_sample": None, "linearization_table": None, "black_level_repeat_rows": 0,
    "black_level_repeat_cols": 0, "color_matrix_2": None, "calibration_illuminant_1": 255,
    "calibration_illuminant_2": 255, "forward_matrix_1": None, "forward_matrix_2": None,
    "as_shot_neutral": [], "active_area": [0, 0, 0, 0], "has_active_area": False,
    "default_crop_origin": [0.0, 0.0], "default_crop_size": [0.0, 0.0], "baseline_exposure": 0.0,
    "iso_speed": 0.0, "exposure_time": 0.0, "f_number": 0.0, "focal_length": 0.0,
    "noise_profile": {"present": False, "slope": 0.0, "offset": 0.0}, "opcode_list_1": None,
    "opcode_list_2": None, "opcode_list_3": None, "make": "", "model": "", "unique_camera_model": "",
    "serial_number": "", "dng_version": [0, 0, 0, 0],
}


def test_keys_types_and_defaults_of_a_bare_file(write):
    meta = _dng.load_dng(write(dng()))
    assert list(meta) == KEYS
    assert list(meta["noise_profile"]) == ["present", "slope", "offset"]
    for key, value in DEFAULTS.items():
        assert meta[key] == value and type(meta[key]) is type(value), key
    for key in ("baseline_exposure", "iso_speed", "exposure_time", "f_number", "focal_length"):
        assert type(meta[key]) is float
    cm = meta["color_matrix_1"]
    assert cm.dtype == np.float32 and cm.shape == (3, 3) and cm.strides == (12, 4) and not cm.any()
    assert cm.flags.owndata and cm.flags.c_contiguous


def test_full_metadata_values(write):
    cm1 = [(9124, 10000), (-3050, 10000), (-619, 10000), (-4618, 10000), (12494, 10000),
           (2374, 10000), (-609, 10000), (1426, 10000), (6849, 10000)]
    ifd0 = [
        Tag(271, ASCII, b"Make\0"), Tag(272, ASCII, b"Model\0"), Tag(50708, ASCII, b"Unique\0"),
        Tag(50735, ASCII, b"SN1\0"), Tag(50706, BYTE, bytes([1, 6, 0, 0])),
        Tag(50721, SRATIONAL, cm1), Tag(50722, SRATIONAL, cm1 + [(1, 1)] * 3),
        Tag(50964, SRATIONAL, cm1), Tag(50965, RATIONAL, [(i, 4) for i in range(9)]),
        Tag(50778, SHORT, [17]), Tag(50779, SHORT, [21]),
        Tag(50728, RATIONAL, [(1, 2), (1, 1), (3, 4)]), Tag(50730, SRATIONAL, [(35, 100)]),
        Tag(51041, DOUBLE, [1.25e-4, 3.5e-7, 9.0, 9.0]),
    ]
    raw = raw_tags() + [
        Tag(33421, SHORT, [2, 2]), Tag(33422, BYTE, bytes([1, 0, 2, 1])), Tag(50711, SHORT, [1]),
        Tag(50713, SHORT, [2, 2]), Tag(50714, RATIONAL, [(65536, 256), (65792, 256), (65280, 256), (66048, 256)]),
        Tag(50717, LONG, [4095, 4000, 3000]), Tag(50712, SHORT, list(range(256))),
        Tag(50829, LONG, [4, 8, 696, 992]), Tag(50719, RATIONAL, [(8, 1), (6, 1)]),
        Tag(50720, RATIONAL, [(968, 1), (680, 1)]), Tag(51008, 7, b"\x00\x01"),
        Tag(51009, 7, bytes(range(76))), Tag(51022, 7, b"\xff" * 5), Tag(322, LONG, [16]), Tag(323, LONG, [8]),
    ]
    exif = [Tag(33434, RATIONAL, [(1, 125)]), Tag(33437, RATIONAL, [(56, 10)]), Tag(34855, SHORT, [400]),
            Tag(37386, RATIONAL, [(50, 1)])]
    meta = _dng.load_dng(write(dng(raw, ifd0=ifd0, exif=exif)))
    expected_cm = np.array([v / 10000 for v, _ in cm1], dtype=np.float32).reshape(3, 3)
    assert np.array_equal(meta["color_matrix_1"], expected_cm)
    assert np.array_equal(meta["color_matrix_2"], expected_cm)  # 12 values: first three rows
    assert np.array_equal(meta["forward_matrix_1"], expected_cm)
    assert meta["forward_matrix_2"].tolist() == [[0, 0.25, 0.5], [0.75, 1, 1.25], [1.5, 1.75, 2]]
    assert meta["color_matrix_1"][0, 1] == np.float32(-0.305)
    assert (meta["calibration_illuminant_1"], meta["calibration_illuminant_2"]) == (17, 21)
    assert meta["as_shot_neutral"] == [0.5, 1.0, 0.75]
    assert meta["baseline_exposure"] == 0.35
    assert meta["noise_profile"] == {"present": True, "slope": 1.25e-4, "offset": 3.5e-7}
    assert (meta["make"], meta["model"], meta["unique_camera_model"], meta["serial_number"]) == \
        ("Make", "Model", "Unique", "SN1")
    assert meta["dng_version"] == [1, 6, 0, 0]
    assert meta["cfa_pattern"] == [1, 0, 2, 1] and meta["cfa_layout"] == 1
    assert (meta["cfa_repeat_rows"], meta["cfa_repeat_cols"]) == (2, 2)
    assert meta["black_level"] == [256.0, 257.0, 255.0, 258.0]
    assert meta["white_level"] == 4095 and meta["white_level_per_sample"] == [4095, 4000, 3000]
    assert meta["linearization_table"] == list(range(256))
    assert meta["active_area"] == [4, 8, 696, 992] and meta["has_active_area"] is True
    assert meta["default_crop_origin"] == [8.0, 6.0] and meta["default_crop_size"] == [968.0, 680.0]
    assert meta["opcode_list_1"] == b"\x00\x01" and meta["opcode_list_2"] == bytes(range(76))
    assert meta["opcode_list_3"] == b"\xff" * 5
    assert (meta["exposure_time"], meta["f_number"], meta["iso_speed"], meta["focal_length"]) == \
        (1 / 125, 5.6, 400.0, 50.0)
    assert meta["is_tiled"] is True and (meta["tile_width"], meta["tile_length"]) == (16, 8)


# (ifd0 tags, raw tags, exif tags, key, expected)
TAG_RULES = [
    ("first entry wins", [Tag(271, ASCII, b"First\0"), Tag(271, ASCII, b"Second\0")], [], None, "make", "First"),
    ("matrix with 6 values ignored", [Tag(50722, SRATIONAL, [(1, 1)] * 6)], [], None, "color_matrix_2", None),
    ("rational matrix reads unsigned", [Tag(50721, RATIONAL, [(0xFFFFFFFF, 2)] * 9)], [], None,
     "color_matrix_1", np.full((3, 3), np.float32(2147483647.5))),
    ("zero denominator", [], [], [Tag(33434, RATIONAL, [(1, 0)])], "exposure_time", 0.0),
    ("baseline RATIONAL", [Tag(50730, RATIONAL, [(1, 2)])], [], None, "baseline_exposure", 0.5),
    ("baseline SRATIONAL negative", [Tag(50730, SRATIONAL, [(-1, 2)])], [], None, "baseline_exposure", -0.5),
    ("baseline RATIONAL of -1/2 bytes", [Tag(50730, RATIONAL, [(0xFFFFFFFF, 2)])], [], None,
     "baseline_exposure", 2147483647.5),
    ("black level SHORT", [], [Tag(50714, SHORT, [64] * 4)], None, "black_level", [64.0] * 4),
    ("black level LONG", [], [Tag(50714, LONG, [70000])], None, "black_level", [70000.0]),
    ("black level SRATIONAL ignored", [], [Tag(50714, SRATIONAL, [(1, 1)])], None, "black_level", []),
    ("black level count 0", [], [Tag(50714, SHORT, [], count=0)], None, "black_level", []),
    ("white level SHORT", [], [Tag(50717, SHORT, [900])], None, "white_level_per_sample", [900]),
    ("white level LONG max", [], [Tag(50717, LONG, [4294967295])], None, "white_level", 4294967295),
    ("white level count 0", [], [Tag(50717, SHORT, [], count=0)], None, "white_level_per_sample", None),
    ("active area of 3 values", [], [Tag(50829, LONG, [1, 2, 3])], None, "has_active_area", False),
    ("active area SHORT", [], [Tag(50829, SHORT, [1, 2, 3, 4])], None, "active_area", [1, 2, 3, 4]),
    ("crop origin SHORT", [], [Tag(50719, SHORT, [16, 12])], None, "default_crop_origin", [16.0, 12.0]),
    ("crop size LONG", [], [Tag(50720, LONG, [1920, 1080])], None, "default_crop_size", [1920.0, 1080.0]),
    ("crop size RATIONAL", [], [Tag(50720, RATIONAL, [(3, 2), (5, 1)])], None, "default_crop_size", [1.5, 5.0]),
    ("as-shot neutral SHORT", [Tag(50728, SHORT, [1, 2, 3])], [], None, "as_shot_neutral", [1.0, 2.0, 3.0]),
    ("crop origin of 1 value", [], [Tag(50719, RATIONAL, [(3, 1)])], None, "default_crop_origin", [0.0, 0.0]),
    ("tile width alone", [], [Tag(322, LONG, [16])], None, "is_tiled", False),
    ("tile width alone keeps 0", [], [Tag(322, LONG, [16])], None, "tile_width", 0),
    ("tile tags SHORT", [], [Tag(322, SHORT, [16]), Tag(323, SHORT, [8])], None, "tile_length", 8),
    ("CFA repeat of 1 value", [], [Tag(33421, SHORT, [2])], None, "cfa_repeat_rows", 0),
    ("DNGVersion count 0", [Tag(50706, BYTE, b"")], [], None, "dng_version", [0, 0, 0, 0]),
    ("DNGVersion of 2 bytes", [Tag(50706, BYTE, bytes([1, 4]))], [], None, "dng_version", [1, 4, 0, 0]),
    ("DNGVersion of 6 bytes", [Tag(50706, BYTE, bytes([1, 2, 3, 4, 5, 6]))], [], None, "dng_version", [1, 2, 3, 4]),
    ("ISO from Exif only", [Tag(34855, SHORT, [800])], [], None, "iso_speed", 0.0),
    ("ISO", [], [], [Tag(34855, SHORT, [65535])], "iso_speed", 65535.0),
    ("exposure tags not read from IFD0", [Tag(33434, RATIONAL, [(1, 2)])], [], None, "exposure_time", 0.0),
    ("colour tags not read from raw IFD", [], [Tag(50721, SRATIONAL, [(1, 1)] * 9)], None, "color_matrix_1",
     np.zeros((3, 3), np.float32)),
    ("make not read from raw IFD", [], [Tag(271, ASCII, b"Raw\0")], None, "make", ""),
    ("black level not read from IFD0", [Tag(50714, SHORT, [1])], [], None, "black_level", []),
    ("noise profile from raw IFD when IFD0 has one value",
     [Tag(51041, DOUBLE, [5.0])], [Tag(51041, DOUBLE, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])], None,
     "noise_profile", {"present": True, "slope": 1.0, "offset": 2.0}),
    ("noise profile: IFD0 wins", [Tag(51041, DOUBLE, [7.0, 8.0])], [Tag(51041, DOUBLE, [1.0, 2.0])], None,
     "noise_profile", {"present": True, "slope": 7.0, "offset": 8.0}),
    ("noise profile count 1", [], [Tag(51041, DOUBLE, [1.0])], None,
     "noise_profile", {"present": False, "slope": 0.0, "offset": 0.0}),
    ("opcode list count 0", [], [Tag(51009, 7, b"")], None, "opcode_list_2", None),
    ("linearization count 0", [], [Tag(50712, SHORT, [], count=0)], None, "linearization_table", None),
    ("as-shot neutral count 0", [Tag(50728, RATIONAL, [], count=0)], [], None, "as_shot_neutral", []),
]


@pytest.mark.parametrize("name,ifd0,raw,exif,key,expected", TAG_RULES, ids=[c[0] for c in TAG_RULES])
def test_tag_rules(write, name, ifd0, raw, exif, key, expected):
    meta = _dng.load_dng(write(dng(raw_tags() + raw, ifd0=ifd0, exif=exif)))
    value = meta[key]
    if isinstance(expected, np.ndarray):
        assert value.dtype == np.float32 and np.array_equal(value, expected)
    else:
        assert value == expected and type(value) is type(expected)


def test_cfa_tags_only_for_cfa_images(write):
    cfa = [Tag(33421, SHORT, [2, 2]), Tag(33422, BYTE, bytes([0, 1, 1, 2])), Tag(50711, SHORT, [2])]
    linear = _dng.load_dng(write(dng(raw_tags(2, 2, spp=1, photometric=34892, data_len=8) + cfa,
                                     samples=[[1, 2], [3, 4]])))
    assert (linear["cfa_pattern"], linear["cfa_repeat_rows"], linear["cfa_repeat_cols"], linear["cfa_layout"]) == \
        ([], 0, 0, 0)
    assert linear["raw"].shape == (2, 2)
    cfa_meta = _dng.load_dng(write(dng(raw_tags() + cfa)))
    assert (cfa_meta["cfa_pattern"], cfa_meta["cfa_repeat_rows"], cfa_meta["cfa_layout"]) == ([0, 1, 1, 2], 2, 2)


@pytest.mark.parametrize("key,tag", [("make", 271), ("model", 272), ("unique_camera_model", 50708),
                                     ("serial_number", 50735)])
def test_camera_strings_are_strict_utf8(write, key, tag):
    path = write(dng(ifd0=[Tag(tag, ASCII, b"\xe9\0")]))
    with pytest.raises(UnicodeDecodeError):
        _dng.load_dng(path)
    assert _dng.load_dng_raw_only(path).shape == (2, 4)
    ok = _dng.load_dng(write(dng(ifd0=[Tag(tag, ASCII, "Ünïcode ✓\0".encode())])))
    assert ok[key] == "Ünïcode ✓"



@pytest.mark.parametrize("exif,expected", [
    (None, (1 / 1008, 100.0)),
    ([Tag(33434, RATIONAL, [(1, 250)])], (1 / 250, 100.0)),  # the Exif directory's value wins where it has one
], ids=["IFD 0 only", "Exif directory too"])
def test_exposure_values_in_ifd0(exif, expected):
    """TIFF/EP writers (Raspberry Pi) keep ExposureTime and ISO in IFD 0."""
    import dng as reader
    data = dng(ifd0=[Tag(50706, BYTE, [1, 4, 0, 0]), Tag(33434, RATIONAL, [(1, 1008)]), Tag(34855, SHORT, [100])],
               exif=exif)
    for meta in (reader.info(data), reader.load(data)):
        assert (meta["exposure_time"], meta["iso_speed"]) == pytest.approx(expected, rel=1e-12)
