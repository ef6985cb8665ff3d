"""dng.linear and the opcode lists: each stage held to the NumPy model of the
format's description, the 16-bit result exactly, the float one within a
16-bit step; opcode lists as data; bad lists refused with their name."""
import struct

import numpy as np
import pytest
from conftest import corpus_dir

import dng
import linear_model as model
from fixtures import opcodes as op
from fixtures.dngfile import make_dng, sample_image
from fixtures.tiffwriter import LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Tag

LIST_TAGS = {1: 51008, 2: 51009, 3: 51022}


def file_with(img, *, lists=None, tags=(), bits=16, **kw):
    """A DNG of stored codes img (H, W[, C]) with opcode lists {n: bytes} and extra raw tags."""
    raw_tags = list(tags) + [Tag(LIST_TAGS[n], UNDEFINED, data) for n, data in (lists or {}).items()]
    return make_dng(img, raw_tags=raw_tags, bits_per_sample=bits, **kw)


def planes3(img):
    return img if img.ndim == 3 else img[:, :, None]


def check(data, expected_u16, expected_f32, **kw):
    """The 16-bit result exactly; the float one within one 16-bit step of it and of the model."""
    got16 = dng.linear(data, dtype=np.uint16, **kw)
    got32 = dng.linear(data, **kw)
    assert got16.dtype == np.uint16 and got32.dtype == np.float32
    assert np.array_equal(planes3(got16), expected_u16)
    assert np.abs(planes3(got32).astype(np.float64) - expected_u16 / 65535).max() <= 1 / 65535
    if expected_f32 is not None:
        assert np.allclose(planes3(got32), np.clip(expected_f32, 0, 1), atol=2e-7, rtol=1e-6)
    for threads in (2, 0):
        assert np.array_equal(dng.linear(data, dtype=np.uint16, threads=threads, **kw), got16)


# --- stage 2 without opcodes --------------------------------------------------------

def levels_case(name):
    rng = np.random.default_rng(7)
    h, w = 12, 18
    cases = {
        "no black, 12-bit white": dict(img=sample_image(h, w, 1, 12), tags=[], model={"bits": 12}),
        "constant black": dict(img=sample_image(h, w, 1, 12), tags=[Tag(50714, SHORT, [200])],
                               model={"black": [200], "bits": 12}),
        "2x2 pattern": dict(img=sample_image(h, w, 1, 12),
                            tags=[Tag(50713, SHORT, [2, 2]), Tag(50714, SHORT, [100, 300, 500, 700])],
                            model={"black": [100, 300, 500, 700], "repeat": (2, 2), "bits": 12}),
        "rows only (2x1), fractional": dict(
            img=sample_image(h, w, 1, 12),
            tags=[Tag(50713, SHORT, [2, 1]), Tag(50714, RATIONAL, [(2561, 10), (1003, 4)])],
            model={"black": [256.1, 250.75], "repeat": (2, 1), "bits": 12}),
        "deltas H and V": dict(
            img=sample_image(h, w, 1, 12),
            tags=[Tag(50714, SHORT, [64]),
                  Tag(50715, SRATIONAL, [(int(v * 100), 100) for v in rng.uniform(-20, 20, w)]),
                  Tag(50716, SRATIONAL, [(int(v * 100), 100) for v in rng.uniform(-10, 30, h)])],
            model={"black": [64], "bits": 12, "delta_h": "tag50715", "delta_v": "tag50716"}),
        "table, codes beyond it": dict(
            img=sample_image(h, w, 1, 12),
            tags=[Tag(50712, SHORT, [min(4095, int(4095 * (i / 2047) ** 2)) for i in range(2048)]),
                  Tag(50714, SHORT, [30])],
            model={"table": [min(4095, int(4095 * (i / 2047) ** 2)) for i in range(2048)], "black": [30],
                   "bits": 12}),
        "LinearRaw, per-plane whites and blacks": dict(
            img=sample_image(h, w, 3, 14),
            tags=[Tag(50714, SHORT, [100, 200, 300]), Tag(50717, SHORT, [16000, 15000, 16383])],
            model={"black": [100, 200, 300], "white": [16000, 15000, 16383], "bits": 14}),
        "pattern x planes": dict(
            img=sample_image(h, w, 3, 14),
            tags=[Tag(50713, SHORT, [1, 2]), Tag(50714, SHORT, [10, 20, 30, 40, 50, 60])],
            model={"black": [10, 20, 30, 40, 50, 60], "repeat": (1, 2), "bits": 14}),
    }
    return cases[name]


LEVEL_CASES = ["no black, 12-bit white", "constant black", "2x2 pattern", "rows only (2x1), fractional",
               "deltas H and V", "table, codes beyond it", "LinearRaw, per-plane whites and blacks",
               "pattern x planes"]


@pytest.mark.parametrize("name", LEVEL_CASES)
@pytest.mark.parametrize("active", [None, (1, 3, 11, 17)])
def test_levels(name, active):
    case = levels_case(name)
    img, tags, kw = case["img"], list(case["tags"]), dict(case["model"])
    bits = kw.pop("bits", 16)
    if active is not None:
        tags.append(Tag(50829, LONG, list(active)))
    for key, tag, n in (("delta_h", 50715, active_extent(active, 1)),
                        ("delta_v", 50716, active_extent(active, 0))):
        if key in kw:  # the deltas count the active area's columns and rows
            t = next(t for t in tags if t.tag == tag)
            tags[tags.index(t)] = Tag(tag, SRATIONAL, t.values[:n])
            kw[key] = [a / b for a, b in t.values[:n]]
    white = kw.pop("white", [(1 << bits) - 1])
    if not any(t.tag == 50717 for t in tags):
        tags.append(Tag(50717, SHORT, white))
    data = file_with(img, tags=tags)
    raw = planes3(img)
    check(data, model.stage2(raw, active=active, white=white, **kw),
          model.stage2(raw, active=active, white=white, as_float=True, **kw))
    unclipped = model.stage2(raw, active=active, white=white, as_float=True, clip=False, **kw)
    assert np.allclose(planes3(dng.linear(data, clip=False)), unclipped, atol=2e-7, rtol=1e-6)
    meta = dng.info(data)
    assert meta["black_level_delta_h"] == kw.get("delta_h") and meta["black_level_delta_v"] == kw.get("delta_v")


def active_extent(active, axis):
    """Columns (axis 1) or rows (axis 0) of the active area of a 12 x 18 image."""
    if active is None:
        return (12, 18)[axis]
    return active[3] - active[1] if axis == 1 else active[2] - active[0]


def test_unclipped_floats_keep_what_lies_below_black_and_above_white(write):
    img = np.array([[0, 100, 1000, 4095]], dtype=np.uint16)
    data = file_with(img, tags=[Tag(50714, SHORT, [100]), Tag(50717, SHORT, [1000])])
    assert dng.linear(data, clip=False)[0].tolist() == pytest.approx([-100 / 900, 0, 1, 3995 / 900])
    assert dng.linear(data)[0].tolist() == [0, 0, 1, 1]
    assert dng.linear(data, dtype=np.uint16)[0].tolist() == [0, 0, 65535, 65535]


@pytest.mark.parametrize("tags,message", [
    ([Tag(50714, SHORT, [5000]), Tag(50717, SHORT, [4095])],
     "WhiteLevel 4095 of plane 0 is not above its black level 5000.000000"),
    ([Tag(50714, SHORT, [1, 2, 3])], "BlackLevel has 3 values, expected 1 (1x1x1)"),
    ([Tag(50715, SHORT, [1, 2])], "BlackLevelDeltaH has 2 values for an active area 6 wide"),
    ([Tag(50829, LONG, [2, 0, 1, 6])], "ActiveArea (2, 0, 1, 6) is not inside the 6x4 image"),
])
def test_levels_that_cannot_describe_the_image(tags, message):
    data = file_with(sample_image(4, 6, 1, 12), tags=tags)
    with pytest.raises(dng.DngError, match=f"^{__import__('re').escape(message)}$"):
        dng.linear(data)


# --- opcodes --------------------------------------------------------------------------

H, W = 20, 24
BASE = sample_image(H, W, 1, 16, seed=11)
BASE3 = sample_image(H, W, 3, 16, seed=12)


def whole(plane=0, planes=1, pitch=(1, 1), rect=(0, 0, H, W)):
    return (*rect, plane, planes, *pitch)


def gains(pv, ph, m, seed=3):
    return np.random.default_rng(seed).uniform(0.8, 2.5, (pv, ph, m)).astype(np.float32)


# name, image, list number, opcode bytes, model(image as stage 2, 16-bit or float)
OPCODE_CASES = [
    ("MapTable, codes past the table", BASE, 2, op.map_table(op.area(*whole()), [min(5 * i, 65535) for i in range(40000)]),
     lambda x: model.map_table(x, whole(), [min(5 * i, 65535) for i in range(40000)])),
    ("MapTable in list 1, pitch 2, clipped area", BASE, 1,
     op.map_table(op.area(-3, 1, 30, 18, 0, 1, 2, 3), list(range(65535, 0, -1))),
     None),
    ("MapPolynomial on stored codes", BASE, 1, op.map_polynomial(op.area(*whole()), [300.0, 0.9, 1e-7]),
     None),
    ("MapPolynomial in list 2", BASE3, 2,
     op.map_polynomial(op.area(*whole(1, 2)), [0.01, 1.2, -0.3, 0.05]),
     lambda x: model.map_polynomial(x, whole(1, 2), [0.01, 1.2, -0.3, 0.05])),
    ("DeltaPerRow", BASE, 2, op.per_row_or_column(10, op.area(0, 0, H, W, 0, 1, 2, 1), np.linspace(-900, 700, 10)),
     lambda x: model.per_row_or_column(x, 10, (0, 0, H, W, 0, 1, 2, 1), np.linspace(-900, 700, 10))),
    ("DeltaPerColumn", BASE, 2, op.per_row_or_column(11, op.area(*whole()), np.linspace(-50, 5000, W)),
     lambda x: model.per_row_or_column(x, 11, whole(), np.linspace(-50, 5000, W))),
    ("ScalePerRow", BASE3, 2, op.per_row_or_column(12, op.area(*whole(0, 3)), np.linspace(0.5, 1.7, H)),
     lambda x: model.per_row_or_column(x, 12, whole(0, 3), np.linspace(0.5, 1.7, H))),
    ("ScalePerColumn, pitch 3", BASE, 2,
     op.per_row_or_column(13, op.area(0, 2, H, W, 0, 1, 1, 3), np.linspace(0.9, 1.3, 8)),
     lambda x: model.per_row_or_column(x, 13, (0, 2, H, W, 0, 1, 1, 3), np.linspace(0.9, 1.3, 8))),
    ("GainMap, 3 planes, origin and spacing", BASE3, 2,
     op.gain_map(op.area(*whole(0, 3)), gains(5, 4, 3), (0.2, 0.3), (0.1, -0.05)),
     lambda x: model.gain_map(x, whole(0, 3), gains(5, 4, 3), (0.2, 0.3), (0.1, -0.05))),
    ("GainMap, fewer map planes than planes", BASE3, 2,
     op.gain_map(op.area(*whole(1, 2)), gains(3, 3, 1), (0.5, 0.5)),
     lambda x: model.gain_map(x, whole(1, 2), gains(3, 3, 1), (0.5, 0.5))),
    ("GainMap, one point high", BASE, 2, op.gain_map(op.area(*whole()), gains(1, 6, 1), (7.0, 0.2), (9.0, 0.0)),
     lambda x: model.gain_map(x, whole(), gains(1, 6, 1), (7.0, 0.2), (9.0, 0.0))),
]


def pixel_gain_maps():
    """What Android phones write: four GainMaps over RGGB, one per CFA colour position, pitch 2."""
    ops, fns = [], []
    for k, (r, c) in enumerate([(0, 0), (0, 1), (1, 0), (1, 1)]):
        g = gains(17, 13, 1, seed=20 + k)
        a = (r, c, H, W, 0, 1, 2, 2)
        ops.append(op.gain_map(op.area(*a), g, (1 / 16, 1 / 12)))
        fns.append(lambda x, a=a, g=g: model.gain_map(x, a, g, (1 / 16, 1 / 12)))
    return ops, fns


@pytest.mark.parametrize("name,img,n,opcode,fn", OPCODE_CASES, ids=[c[0] for c in OPCODE_CASES])
def test_opcode_against_the_model(name, img, n, opcode, fn):
    tags = [Tag(50714, SHORT, [1000]), Tag(50717, SHORT, [60000])]
    data = file_with(img, lists={n: op.opcode_list([opcode])}, tags=tags)
    raw = planes3(img)
    kw = {"black": [1000], "white": [60000]}
    if n == 1:
        if "MapTable" in name:
            stored = model.map_table(raw, (-3, 1, 30, 18, 0, 1, 2, 3), list(range(65535, 0, -1)))
        else:
            stored = model.map_polynomial(raw, whole(), [300.0, 0.9, 1e-7], stored_codes=True)
        check(data, model.stage2(stored, **kw), model.stage2(stored, as_float=True, **kw))
    else:
        check(data, fn(model.stage2(raw, **kw)), fn(model.stage2(raw, as_float=True, **kw)))
    assert np.array_equal(dng.linear(data, opcodes=False, dtype=np.uint16), planes3_or_2d(model.stage2(raw, **kw)))


def planes3_or_2d(a):
    return a[:, :, 0] if a.shape[2] == 1 else a


def test_pixel_like_lens_shading():
    ops, fns = pixel_gain_maps()
    data = file_with(BASE, lists={2: op.opcode_list(ops)}, tags=[Tag(50714, SHORT, [64])])
    expected16 = model.stage2(planes3(BASE), black=[64])
    expected32 = model.stage2(planes3(BASE), black=[64], as_float=True)
    for fn in fns:
        expected16, expected32 = fn(expected16), fn(expected32)
    check(data, expected16, expected32)
    maps = dng.info(data)["opcodes"]["list_2"]
    assert [m["name"] for m in maps] == ["GainMap"] * 4
    assert maps[3]["gains"].shape == (17, 13, 1) and maps[3]["gains"].dtype == np.float32
    assert (maps[3]["top"], maps[3]["left"], maps[3]["row_pitch"]) == (1, 1, 2)


def test_trim_bounds_in_list_2_crops_the_result():
    data = file_with(BASE, lists={2: op.opcode_list([op.trim_bounds(2, 3, 12, 20)])})
    full = dng.linear(data, opcodes=False, dtype=np.uint16)
    assert np.array_equal(dng.linear(data, dtype=np.uint16), full[2:12, 3:20])
    assert dng.linear(data, out=np.zeros((10, 17), np.float32)).shape == (10, 17)
    with pytest.raises(ValueError, match=r"\(10, 17\) needed"):
        dng.linear(data, out=np.zeros((H, W), np.float32))


# --- bad pixels -------------------------------------------------------------------------

def flat_with_defects(seed=5):
    rng = np.random.default_rng(seed)
    img = rng.integers(1000, 3000, (H, W)).astype(np.uint16)
    return img


@pytest.mark.parametrize("phase", [0, 1, 2, 3])
def test_fix_bad_pixels_constant(phase):
    img = flat_with_defects()
    for r, c in [(0, 0), (5, 5), (5, 6), (H - 1, W - 1), (10, 1), (1, W - 2), (6, 6)]:
        img[r, c] = 0
    data = file_with(img, lists={1: op.opcode_list([op.fix_bad_pixels_constant(0, phase)])},
                     tags=[Tag(50717, SHORT, [4095])])
    stored = model.fix_bad_pixels_constant(planes3(img), 0, phase)
    check(data, model.stage2(stored, bits=12, white=[4095]), None)


BAD_LISTS = [
    ("isolated points, every colour", [(5, 5), (5, 10), (10, 7), (14, 14), (8, 17)], []),
    ("points near edges", [(0, 0), (1, 5), (H - 1, 3), (7, W - 2), (H - 2, W - 1)], []),
    ("clusters", [(6, 6), (6, 7), (7, 6), (8, 8), (12, 12), (12, 14)], []),
    ("a rect and a point beside it", [(4, 9)], [(5, 5, 8, 9)]),
    ("rects overlapping, one past the image", [(15, 15)], [(2, 2, 4, 6), (3, 4, 7, 5), (H - 2, W - 3, H + 5, W + 9)]),
    ("a one-column rect", [], [(4, 11, 14, 12)]),
    ("rects over all but a border", [], [(0, 0, H - 2, W), (H - 2, 0, H, W - 3)]),
    ("a rect over the whole image and past it", [(3, 3)], [(-5, -5, H + 5, W + 5)]),
]


@pytest.mark.parametrize("phase", [0, 1, 2, 3])
@pytest.mark.parametrize("name,points,rects", BAD_LISTS, ids=[c[0] for c in BAD_LISTS])
def test_fix_bad_pixels_list(phase, name, points, rects):
    img = flat_with_defects(seed=phase)
    for r, c in points:
        img[r, c] = 65535
    data = file_with(img, lists={1: op.opcode_list([op.fix_bad_pixels_list(phase, points, rects)])})
    stored = model.fix_bad_pixels_list(planes3(img), phase, points, rects)
    check(data, model.stage2(stored), None)
    parsed = dng.info(data)["opcodes"]["list_1"][0]
    assert parsed["bayer_phase"] == phase
    assert parsed["points"].shape == (len(points), 2) and parsed["rects"].shape == (len(rects), 4)


def test_bad_pixels_on_three_planes_cannot_be_fixed():
    opcode = op.fix_bad_pixels_constant(0, 1)
    data = file_with(BASE3, lists={1: op.opcode_list([opcode])})
    with pytest.raises(dng.DngError, match=r"^OpcodeList1: opcode 0 \(FixBadPixelsConstant\) cannot be applied"):
        dng.linear(data)
    optional = file_with(BASE3, lists={1: op.opcode_list([op.fix_bad_pixels_constant(0, 1, flags=op.OPTIONAL)])})
    assert np.array_equal(dng.linear(optional), dng.linear(optional, opcodes=False))


# --- the list as data, and lists that are not well formed ---------------------------------

def test_every_opcode_as_data():
    ops = [op.warp_rectilinear([[1, 0.01, 0, 0, 0.001, 0]], 0.5, 0.5),
           op.fix_vignette_radial([0.1, 0.2, 0, 0, 0], 0.45, 0.55, flags=op.OPTIONAL | op.PREVIEW_SKIP),
           op.fix_bad_pixels_constant(0, 1),
           op.fix_bad_pixels_list(2, [(1, 2)], [(3, 4, 5, 6)]),
           op.trim_bounds(1, 2, 3, 4),
           op.map_table(op.area(0, 0, 4, 4), [1, 2, 3]),
           op.map_polynomial(op.area(0, 0, 4, 4, 1, 2, 2, 3), [0.0, 1.0]),
           op.gain_map(op.area(0, 0, 4, 4), np.ones((2, 3, 1)), (1.0, 0.5)),
           op.per_row_or_column(10, op.area(0, 0, 4, 4), [1, 2, 3, 4]),
           op.opcode(99, b"\x01\x02", version=(1, 9, 0, 0), flags=op.OPTIONAL)]
    lists = dng.info(file_with(BASE, lists={3: op.opcode_list(ops)}))["opcodes"]
    assert lists["list_1"] == [] and lists["list_2"] == []
    got = lists["list_3"]
    assert [o["name"] for o in got] == ["WarpRectilinear", "FixVignetteRadial", "FixBadPixelsConstant",
                                        "FixBadPixelsList", "TrimBounds", "MapTable", "MapPolynomial", "GainMap",
                                        "DeltaPerRow", "Unknown"]
    assert got[0]["coefficients"].tolist() == [[1, 0.01, 0, 0, 0.001, 0]] and got[0]["center_x"] == 0.5
    assert got[1]["optional"] and got[1]["preview_skip"] and got[1]["coefficients"] == [0.1, 0.2, 0, 0, 0]
    assert got[3]["points"].tolist() == [[1, 2]] and got[3]["rects"].tolist() == [[3, 4, 5, 6]]
    assert (got[4]["top"], got[4]["right"]) == (1, 4)
    assert got[5]["table"].tolist() == [1, 2, 3] and got[5]["table"].dtype == np.uint16
    assert got[6]["coefficients"] == [0.0, 1.0] and (got[6]["plane"], got[6]["planes"]) == (1, 2)
    assert (got[6]["row_pitch"], got[6]["col_pitch"]) == (2, 3)
    assert got[7]["gains"].shape == (2, 3, 1) and got[7]["spacing_h"] == 0.5
    assert got[8]["values"].tolist() == [1, 2, 3, 4]
    assert got[9]["id"] == 99 and got[9]["data"] == b"\x01\x02" and got[9]["dng_version"] == [1, 9, 0, 0]


GAIN = op.gain_map(op.area(0, 0, 4, 4), np.ones((2, 2, 1)), (1.0, 1.0))
MALFORMED = [
    ("count past the bytes", op.opcode_list([GAIN], count=1000), "1000 opcodes cannot fit in"),
    ("parameter size wrong", op.opcode_list([op.opcode(6, b"\x00" * 16, size=20)]),
     "opcode 0 (TrimBounds): parameters of 20 bytes past the end of the list"),
    ("trailing bytes", op.opcode_list([GAIN]) + b"\x00", "1 bytes after the last opcode"),
    ("gain map larger than its bytes",
     op.opcode_list([op.opcode(9, op.area(0, 0, 4, 4) + struct.pack(">IIddddI", 65535, 65535, 1, 1, 0, 0, 65535)
                               + b"\x00" * 16)]),
     "opcode 0 (GainMap): parameters of 92 bytes, expected 1125848368021576"),
    ("map table of 0 entries", op.opcode_list([op.opcode(7, op.area(0, 0, 4, 4) + b"\x00\x00\x00\x00")]),
     "opcode 0 (MapTable): table of 0 entries (1 to 65536)"),
    ("degree 9", op.opcode_list([op.map_polynomial(op.area(0, 0, 4, 4), [0.0] * 10)]),
     "opcode 0 (MapPolynomial): degree 9 (at most 8)"),
    ("empty area", op.opcode_list([op.map_table(op.area(4, 0, 4, 4), [1])]), "opcode 0 (MapTable): empty area"),
    ("too few row values", op.opcode_list([op.per_row_or_column(10, op.area(0, 0, 4, 4), [1, 2])]),
     "opcode 0 (DeltaPerRow): 2 values for 4 rows"),
    ("second header cut", op.opcode_list([op.fix_bad_pixels_constant(0, 1), b"\x00" * 12], count=2),
     "opcode 1: header past the end of the list"),
]


@pytest.mark.parametrize("name,data,message", MALFORMED, ids=[m[0] for m in MALFORMED])
def test_malformed_lists(name, data, message):
    f = file_with(BASE, lists={2: data})
    meta = dng.load(f)
    assert meta["opcodes"]["list_2"] is None and meta["opcode_list_2"] == data
    with pytest.raises(dng.DngError) as exc:
        dng.linear(f)
    assert str(exc.value).startswith("OpcodeList2: ") and message in str(exc.value)
    assert np.array_equal(dng.linear(f, opcodes=False), dng.linear(file_with(BASE)))


@pytest.mark.parametrize("opcode,applies", [
    (op.warp_rectilinear([[1, 0.01, 0, 0, 0, 0]], 0.5, 0.5), False),
    (op.opcode(99, b""), False),
    (op.map_table(op.area(*whole()), [7], version=(1, 9, 0, 0)), False),
    (op.map_table(op.area(*whole()), [7], version=(1, 7, 1, 0)), True),
])
def test_opcodes_this_reader_cannot_apply(opcode, applies):
    f = file_with(BASE, lists={2: op.opcode_list([opcode])})
    if applies:
        assert (dng.linear(f, dtype=np.uint16) == 7).all()
        return
    with pytest.raises(dng.DngError, match=r"^OpcodeList2: opcode 0 \("):
        dng.linear(f)
    skipped = file_with(BASE, lists={2: op.opcode_list([opcode[:8] + b"\x00\x00\x00\x01" + opcode[12:]])})
    assert np.array_equal(dng.linear(skipped), dng.linear(f, opcodes=False))


def test_linear_arguments():
    data = file_with(BASE)
    with pytest.raises(TypeError, match="dtype must be numpy.float32 or numpy.uint16"):
        dng.linear(data, dtype=np.float64)
    with pytest.raises(TypeError, match="out must have dtype float32"):
        dng.linear(data, out=np.zeros((H, W), np.uint16))
    buf = np.zeros((H, W), np.uint16)
    assert dng.linear(data, dtype=np.uint16, out=buf) is buf


# --- files from cameras and the reference writer ----------------------------------------------

def corpus_files():
    return sorted(p.name for p in corpus_dir().glob("*/*.dng"))


@pytest.mark.parametrize("name,lists", [
    ("cfa_rggb_12bit_1000x700.dng", {"list_3": ["FixVignetteRadial"]}),
    ("photoprism_canon_eos_6d_lossy.dng", {"list_2": ["MapPolynomial"] * 3}),
    ("skia_sample_1mp_LG-H815_lossy.dng", {"list_2": ["MapPolynomial"] * 3}),
    ("ml_raw2dng_Canon_000000.dng", {"list_1": ["FixBadPixelsConstant"]}),
])
def test_corpus_opcode_lists(name, lists):
    path = next(corpus_dir().glob(f"*/{name}"))
    meta = dng.info(path)
    for key, names in lists.items():
        assert [o["name"] for o in meta["opcodes"][key]] == names
    if name.startswith("cfa_rggb_12bit"):
        (v,) = meta["opcodes"]["list_3"]
        assert len(v["coefficients"]) == 5 and 0 <= v["center_x"] <= 1
    out = dng.linear(path)
    assert out.dtype == np.float32 and 0 <= out.min() and out.max() <= 1
    assert abs(out.astype(np.float64) - dng.linear(path, dtype=np.uint16) / 65535).max() <= 1 / 65535


@pytest.mark.parametrize("black", [[0.0], [100.0, 0.0, 50.0] * 8 + [7.0]])
def test_many_planes_each_with_its_own_white(black):
    """25 planes of distinct whites, with a linearization table: past the
    tables the planes share, samples are computed one by one, to the same
    values."""
    rng = np.random.default_rng(11)
    planes = 25
    img = rng.integers(0, 4096, (3, 5, planes)).astype(np.uint16)
    table = list(range(0, 8192, 2))
    whites = [4000 + 100 * p for p in range(planes)]
    tags = [Tag(50712, SHORT, table), Tag(50717, SHORT, whites),
            Tag(50714, RATIONAL, [(int(b * 256), 256) for b in black])]
    data = make_dng(img, photometric=34892, raw_tags=tags)
    kw = {"table": table, "black": black, "white": whites}
    check(data, model.stage2(img, **kw), model.stage2(img, as_float=True, **kw))


def test_an_image_without_samples_costs_nothing():
    # No column, thousands of planes: nothing to linearize, whatever the levels say.
    data = make_dng(np.zeros((4, 0, 1), np.uint16), photometric=34892, samples_per_pixel=3000)
    for dtype in (np.float32, np.uint16):
        assert dng.linear(data, dtype=dtype).shape == (4, 0, 3000)
    # Nor do opcodes on a billion rows of nothing (their tables would be sized by the rows).
    tall = file_with(np.zeros((1 << 30, 0), np.uint16),
                     lists={1: op.opcode_list([op.fix_bad_pixels_list(0, rects=[(0, 0, 1 << 30, 1)])])})
    assert dng.linear(tall).shape == (1 << 30, 0)


# --- what a list may cost, and numbers it may not hold ------------------------------

NAN, INF = float("nan"), float("inf")
NON_FINITE = {
    "MapPolynomial": lambda **kw: op.map_polynomial(op.area(*whole()), [0.0, NAN], **kw),
    "GainMap": lambda **kw: op.gain_map(op.area(*whole()), np.full((2, 2, 1), INF), (1.0, 1.0), **kw),
    "GainMap origin": lambda **kw: op.gain_map(op.area(*whole()), np.ones((2, 2, 1)), (1.0, 1.0), (NAN, 0.0), **kw),
    "ScalePerRow": lambda **kw: op.per_row_or_column(12, op.area(*whole()), [1.0] * (H - 1) + [NAN], **kw),
    "DeltaPerColumn": lambda **kw: op.per_row_or_column(11, op.area(*whole()), [-INF] + [0.0] * (W - 1), **kw),
    "FixVignetteRadial": lambda **kw: op.fix_vignette_radial([0.1, INF, 0, 0, 0], 0.5, 0.5, **kw),
    "FixVignetteRadial centre": lambda **kw: op.fix_vignette_radial([0.1, 0, 0, 0, 0], NAN, 0.5, **kw),
}


@pytest.mark.parametrize("name", NON_FINITE)
def test_parameters_that_are_not_finite(name):
    # Required: refused, naming the opcode; optional: skipped. Never a silently blank image.
    required = file_with(BASE, lists={2: op.opcode_list([NON_FINITE[name]()])})
    with pytest.raises(dng.DngError, match=rf"^OpcodeList2: opcode 0 \({name.split()[0]}\): parameters hold NaN or "
                                           r"infinity$"):
        dng.linear(required)
    optional = file_with(BASE, lists={2: op.opcode_list([NON_FINITE[name](flags=op.OPTIONAL)])})
    assert np.array_equal(dng.linear(optional), dng.linear(optional, opcodes=False))


def declared(h, w, lists):
    """A CFA image of h x w over 16 bytes of samples (the rest read as 0)."""
    return file_with(np.zeros((h, w), np.uint16), lists=lists, encode=lambda part: bytes(16))


def test_a_list_costs_what_its_image_and_file_account_for():
    identity = op.map_polynomial(op.area(0, 0, 512, 512), [0.0, 1.0])
    assert dng.linear(declared(512, 512, {2: op.opcode_list([identity] * 8)})).shape == (512, 512)
    with pytest.raises(dng.DngError, match=r"^OpcodeList2: 60 opcodes would work the 512x512 image more than 40 "
                                           r"times over, far more than the file's size accounts for$"):
        dng.linear(declared(512, 512, {2: op.opcode_list([identity] * 60)}))
    with pytest.raises(dng.DngError, match=r"^OpcodeList1: 60 opcodes"):
        dng.linear(declared(512, 512, {1: op.opcode_list([identity] * 60)}))
    # The same list over samples that are all in the file: its bytes pay for it.
    img = sample_image(512, 512, 1, 12)
    paid = file_with(img, lists={2: op.opcode_list([identity] * 60)})
    assert np.array_equal(dng.linear(paid), dng.linear(paid, opcodes=False))


def test_rects_over_a_large_image_cost_one_sweep():
    # Thousands of rects tiling the whole image: no sample outside them, so
    # nothing is within reach of an estimate and the image stays as it was.
    size, step = 1024, 16
    rects = [(y, x, y + step, x + step) for y in range(0, size, step) for x in range(0, size, step)]
    img = sample_image(size, size, 1, 12)
    data = file_with(img, lists={1: op.opcode_list([op.fix_bad_pixels_list(1, rects=rects)])})
    assert np.array_equal(dng.linear(data), dng.linear(data, opcodes=False))
