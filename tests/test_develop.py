"""dng.develop and dng.demosaic: the colour model against an independent
NumPy model, the display steps, OpcodeList3, crop and orientation, both
demosaics on patterns whose answer is known, refusals, the corpus."""
import numpy as np
import pytest
from colour_model import CASES, CM_A, CM_D65, case_dng, chart_round_trip, develop_and_model, model_camera_to_xyz, srational
from conftest import corpus_dir, listed, run_cli

import dng
from fixtures import opcodes as op
from fixtures.dngfile import make_dng
from fixtures.tiffwriter import ASCII, BYTE, FLOAT, LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Tag

SINGLE = CASES["single, neutral"]


@pytest.mark.parametrize("name", sorted(CASES))
def test_colour_model_against_the_numpy_model(name):
    got, want = develop_and_model(CASES[name])
    assert np.abs(got - want).max() < 1e-4


def test_a_chart_through_the_inverse_model_comes_back():
    mean, worst = chart_round_trip()
    assert mean < 0.1 and worst < 0.5


def srgb(x):
    x = np.clip(x, 0, 1)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055)


D50_XYZ = np.array([0.3457 / 0.3585, 1.0, (1 - 0.3457 - 0.3585) / 0.3585])
SRGB_ROWS = np.array([[.4361, .3851, .1431], [.2225, .7169, .0606], [.0139, .0971, .7141]])
PROPHOTO_ROWS = np.array([[.7977, .1352, .0313], [.2880, .7119, .0001], [0, 0, .8249]])


def to_xyz(rows):
    return rows * (D50_XYZ / rows.sum(1))[:, None]


# Identity tone curve, no shadows, no exposure: what is left of the display
# steps is the colour transform.
PURE = [Tag(50940, FLOAT, [0.0, 0.0, 1.0, 1.0]), Tag(51110, SHORT, [1])]


def display_model(data, adjust=None):
    """The display steps in NumPy from the linear XYZ: ProPhoto clamp, the
    table step (adjust), output matrix clamp, the sRGB curve."""
    xyz = dng.develop(data, space="xyz-d50", look="linear")
    working = np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(PROPHOTO_ROWS)), xyz), 0, 1)
    if adjust is not None:
        working = np.apply_along_axis(adjust, 2, working)
    return srgb(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(SRGB_ROWS)) @ to_xyz(PROPHOTO_ROWS), working))


def test_display_without_looks_is_the_pure_colour_transform():
    rng = np.random.default_rng(3)
    pixels = np.round(rng.uniform(0, 1, (5, 7, 3)) * 65535) / 65535
    data = case_dng(SINGLE, pixels, ifd0_tags=PURE)
    got = dng.develop(data, look="display", dtype=np.float32)
    assert np.abs(got - display_model(data)).max() < 2e-3  # the curve through a 4096-step table
    u16 = dng.develop(data, look="display", dtype=np.uint16)
    assert np.array_equal(u16, np.floor(got * 65535 + 0.5).astype(np.uint16))


@pytest.mark.parametrize("with_sat_zero", [True, False])
def test_hue_sat_map_shifts_hue_and_scales_saturation(with_sat_zero):
    import colorsys
    hues, sats = 6, 3
    entry = [30.0, 0.5, 1.0]  # degrees, saturation scale, value scale
    count = hues * (sats if with_sat_zero else sats - 1)
    table = [Tag(50937, LONG, [hues, sats, 1]), Tag(50938, FLOAT, entry * count)]
    rng = np.random.default_rng(7)
    pixels = np.round(rng.uniform(0.05, 0.5, (4, 5, 3)) * 65535) / 65535
    data = case_dng(SINGLE, pixels, ifd0_tags=PURE + table)

    def adjust(rgb):
        h, s, v = colorsys.rgb_to_hsv(*rgb)
        return colorsys.hsv_to_rgb((h + 30 / 360) % 1, min(s * 0.5, 1), v)

    if with_sat_zero:
        assert np.abs(dng.develop(data, look="display", dtype=np.float32) - display_model(data, adjust)).max() < 2e-3
    else:  # the omitted saturation-0 column copies saturation 1 with value scale 1: the same here
        full = case_dng(SINGLE, pixels, ifd0_tags=PURE + [Tag(50937, LONG, [hues, sats, 1]),
                                                        Tag(50938, FLOAT, entry * hues * sats)])
        assert np.allclose(dng.develop(data, look="display", dtype=np.float32), dng.develop(full, look="display", dtype=np.float32), atol=1e-6)


def test_three_illuminants_with_one_matrix_are_one_illuminant():
    cm = SINGLE["cm1"]
    three = [Tag(50722, SRATIONAL, srational(cm)), Tag(50779, SHORT, [17]), Tag(52531, SRATIONAL, srational(cm)),
             Tag(52529, SHORT, [23])]
    pixels = np.random.default_rng(8).uniform(0.05, 0.5, (3, 4, 3))
    one = dng.develop(case_dng(SINGLE, pixels), space="xyz-d50", look="linear")
    assert np.allclose(dng.develop(case_dng(SINGLE, pixels, ifd0_tags=three), space="xyz-d50", look="linear"), one, atol=1e-5)


def test_display_exposure_and_default_curve_brighten_and_stay_in_range():
    pixels = np.full((4, 4, 3), 0.18)
    flat = dng.develop(case_dng(SINGLE, pixels, ifd0_tags=[Tag(50940, FLOAT, [0.0, 0.0, 1.0, 1.0]),
                                                             Tag(51110, SHORT, [1])]), look="display", dtype=np.float32)
    curved = dng.develop(case_dng(SINGLE, pixels), look="display", dtype=np.float32)
    brighter = dng.develop(case_dng(SINGLE, pixels, ifd0_tags=[Tag(50730, SRATIONAL, [(1, 1)])]), look="display", dtype=np.float32)
    assert 0 <= flat.min() and curved.max() <= 1
    assert flat.mean() < curved.mean() < brighter.mean()


def orient_model(img, o):
    h, w = img.shape[:2]
    r, c = np.mgrid[0:(w if o >= 5 else h), 0:(h if o >= 5 else w)]
    src = {1: (r, c), 2: (r, w - 1 - c), 3: (h - 1 - r, w - 1 - c), 4: (h - 1 - r, c), 5: (c, r),
           6: (h - 1 - c, r), 7: (h - 1 - c, w - 1 - r), 8: (c, w - 1 - r)}[o]
    return img[src]


@pytest.mark.parametrize("orientation", range(1, 9))
def test_the_eight_orientations(orientation):
    pixels = np.arange(18).reshape(2, 3, 3) / 20.0
    data = case_dng(SINGLE, pixels, ifd0_tags=[Tag(274, SHORT, [orientation])])
    plain = dng.develop(data, orient=False, look="linear")
    assert np.array_equal(dng.develop(data, look="linear"), orient_model(plain, orientation))


def test_default_crop_and_scale():
    y, x = np.mgrid[0:10, 0:12]
    pixels = np.stack([0.1 + 0.01 * x, 0.2 + 0.01 * y, 0.1 + 0.005 * (x + y)], -1)
    crop = [Tag(50719, RATIONAL, [(2, 1), (3, 1)]), Tag(50720, RATIONAL, [(8, 1), (5, 1)])]
    data = case_dng(SINGLE, pixels, raw_tags=crop)
    whole = dng.develop(data, crop=False, look="linear")
    assert np.array_equal(dng.develop(data, look="linear"), whole[3:8, 2:10])
    scaled = dng.develop(case_dng(SINGLE, pixels, raw_tags=crop + [Tag(50718, RATIONAL, [(1, 2), (1, 1)])]), look="linear")
    assert scaled.shape == (5, 4, 3)
    assert np.allclose(scaled.mean(axis=(0, 1)), whole[3:8, 2:10].mean(axis=(0, 1)), atol=2e-3)
    for bad, message in (((1000, 1), "would stretch the 8x5 crop more than 4 times"),
                         ((0, 1), "is not two numbers above 0")):
        data = case_dng(SINGLE, pixels, raw_tags=crop + [Tag(50718, RATIONAL, [(bad[0], 1), (bad[1], 1)])])
        with pytest.raises(dng.DngError, match=message):
            dng.develop(data, look="linear")
        assert dng.develop(data, crop=False, look="linear").shape == (10, 12, 3)


@pytest.mark.parametrize("method", ["directional", "bilinear"])
def test_a_cropped_mosaic_is_the_crop_of_the_whole(method):
    # Only the crop is demosaiced when nothing needs the whole image; an odd
    # origin shifts the pattern's phase.
    m = (np.random.default_rng(4).uniform(0.05, 0.5, (150, 140)) * 65535).astype(np.uint16)
    crop = [Tag(50719, RATIONAL, [(3, 1), (5, 1)]), Tag(50720, RATIONAL, [(121, 1), (130, 1)])]
    data = make_dng(m, raw_tags=[*crop, Tag(50717, SHORT, [65535])])
    whole = dng.develop(data, crop=False, demosaic=method, look="linear")
    assert np.array_equal(dng.develop(data, demosaic=method, look="linear"), whole[5:135, 3:124])
    assert np.array_equal(dng.develop(data, demosaic=method, threads=2, look="linear"), whole[5:135, 3:124])


def test_opcode_list_3_gain_map_and_what_cannot_be_applied():
    pixels = np.full((6, 8, 3), 0.25)
    gains = np.array([[[1.0], [2.0]], [[1.0], [2.0]]])  # 2x2 points, left to right 1 -> 2
    list3 = op.opcode_list([op.gain_map(op.area(0, 0, 6, 8, 0, 3), gains, (1.0, 1.0))])
    plain = dng.develop(case_dng(SINGLE, pixels), space="camera", look="linear")
    gained = dng.develop(case_dng(SINGLE, pixels, raw_tags=[Tag(51022, UNDEFINED, list3)]), space="camera", look="linear")
    col = (np.arange(8) + 0.5) / 8
    assert np.allclose(gained, plain * (1 + col)[None, :, None], atol=1e-5)
    vignette = op.opcode_list([op.fix_vignette_radial([0.5, 0.1, 0, 0, 0], 0.25, 0.5)])
    got = dng.develop(case_dng(SINGLE, pixels, raw_tags=[Tag(51022, UNDEFINED, vignette)]), space="camera", look="linear")
    r, c = np.mgrid[0:6, 0:8] + 0.5
    rho2 = ((r - 3) ** 2 + (c - 2) ** 2) / (3 ** 2 + 6 ** 2)
    assert np.allclose(got, plain * (1 + 0.5 * rho2 + 0.1 * rho2 ** 2)[:, :, None], atol=1e-5)
    unknown = op.opcode(99, b"")
    with pytest.raises(dng.DngError, match="OpcodeList3: opcode 0 \\(Unknown\\) cannot be applied"):
        dng.develop(case_dng(SINGLE, pixels, raw_tags=[Tag(51022, UNDEFINED, op.opcode_list([unknown]))]), look="linear")
    optional = op.opcode(99, b"", flags=op.OPTIONAL)
    skipped = dng.develop(case_dng(SINGLE, pixels, raw_tags=[Tag(51022, UNDEFINED, op.opcode_list([optional]))]),
                          space="camera", look="linear")
    assert np.array_equal(skipped, plain)


def keys(t):
    t = np.abs(t)
    a = -0.75
    return np.where(t < 1, (a + 2) * t ** 3 - (a + 3) * t ** 2 + 1,
                    np.where(t < 2, a * t ** 3 - 5 * a * t ** 2 + 8 * a * t - 4 * a, 0.0))


def warp_model(img, cx, cy, kind, k):
    """Each output pixel sampled where the lens model puts it (one plane of
    coefficients for all), by the 4x4 Keys cubic with 1/32 fractions."""
    h, w, _ = img.shape
    Cy, Cx = cy * h, cx * w
    rmax = np.hypot(max(Cx, w - Cx), max(Cy, h - Cy))
    r, c = np.mgrid[0:h, 0:w].astype(float)
    dv, dh = (r - Cy) / rmax, (c - Cx) / rmax
    r2 = np.minimum(dv ** 2 + dh ** 2, 1)
    if kind == "rectilinear":
        ratio = k[0] + k[1] * r2 + k[2] * r2 ** 2 + k[3] * r2 ** 3
        tv = k[4] * (r2 + 2 * dv ** 2) + 2 * k[5] * dh * dv
        th = k[5] * (r2 + 2 * dh ** 2) + 2 * k[4] * dh * dv
    else:
        rr = np.sqrt(r2)
        t = np.arctan(rr)
        ratio = np.where(rr < 1e-12, 1.0, t * (k[0] + k[1] * t ** 2 + k[2] * t ** 4 + k[3] * t ** 6)
                         / np.maximum(rr, 1e-12))
        tv = th = 0
    sy = np.clip(Cy + rmax * (dv * ratio + tv), 0, h - 1)
    sx = np.clip(Cx + rmax * (dh * ratio + th), 0, w - 1)
    out = np.zeros_like(img)
    by, bx = np.floor(sy), np.floor(sx)
    fy, fx = np.floor((sy - by) * 32) / 32, np.floor((sx - bx) * 32) / 32
    wy = np.stack([keys(fy - (i - 1)) for i in range(4)])
    wx = np.stack([keys(fx - (j - 1)) for j in range(4)])
    wy, wx = wy / wy.sum(0), wx / wx.sum(0)
    for i in range(4):
        yi = np.clip(by + i - 1, 0, h - 1).astype(int)
        for j in range(4):
            xj = np.clip(bx + j - 1, 0, w - 1).astype(int)
            out += (wy[i] * wx[j])[:, :, None] * img[yi, xj]
    return np.clip(out, 0, 1)


@pytest.mark.parametrize("kind,k", [("rectilinear", [1.0, 0.0, 0, 0, 0, 0]),
                                    ("rectilinear", [0.98, 0.04, -0.01, 0, 0.002, -0.001]),
                                    ("fisheye", [1.0, 0.05, 0, 0])])
def test_warps_against_the_model(kind, k):
    y, x = np.mgrid[0:20, 0:24]
    pixels = np.stack([0.1 + 0.01 * x, 0.1 + 0.02 * y, 0.3 + 0.1 * np.sin(x / 3.0)], -1)
    writer = op.warp_rectilinear if kind == "rectilinear" else op.warp_fisheye
    list3 = op.opcode_list([writer([k], 0.45, 0.55)])
    plain = dng.develop(case_dng(SINGLE, pixels), space="camera", look="linear")
    got = dng.develop(case_dng(SINGLE, pixels, raw_tags=[Tag(51022, UNDEFINED, list3)]), space="camera", look="linear")
    _, c = model_camera_to_xyz(SINGLE)
    stage3 = np.round(pixels * 65535) / 65535
    want = np.minimum(warp_model(stage3, 0.45, 0.55, kind, k), c) / c
    assert np.abs(got - want).max() < 1e-5
    if k == [1.0, 0.0, 0, 0, 0, 0]:
        assert np.allclose(got, plain, atol=1e-6)


def bilinear_model(m, pattern):
    """The fixed kernels of the reference, 16-bit rounding, mirrored borders."""
    h, w = m.shape
    p = np.pad(m.astype(np.int64), 1, mode="reflect")
    colour = np.array(pattern).reshape(2, 2)
    out = np.zeros((h, w, 3), np.int64)
    for y in range(h):
        for x in range(w):
            Y, X = y + 1, x + 1
            own = colour[y % 2, x % 2]
            out[y, x, own] = p[Y, X]
            if own == 1:
                out[y, x, colour[y % 2, (x + 1) % 2]] = (128 * p[Y, X - 1] + 128 * p[Y, X + 1] + 128) >> 8
                out[y, x, colour[(y + 1) % 2, x % 2]] = (128 * p[Y - 1, X] + 128 * p[Y + 1, X] + 128) >> 8
            else:
                out[y, x, 1] = (64 * (p[Y - 1, X] + p[Y + 1, X] + p[Y, X - 1] + p[Y, X + 1]) + 128) >> 8
                out[y, x, 2 - own] = (64 * (p[Y - 1, X - 1] + p[Y - 1, X + 1] + p[Y + 1, X - 1]
                                            + p[Y + 1, X + 1]) + 128) >> 8
    return out


@pytest.mark.parametrize("pattern", [(0, 1, 1, 2), (2, 1, 1, 0), (1, 0, 2, 1), (1, 2, 0, 1)])
def test_bilinear_is_the_reference_kernel(pattern):
    m = np.random.default_rng(5).integers(0, 65536, (7, 9)).astype(np.uint16)
    got = dng.demosaic(m, pattern, method="bilinear")
    assert got.dtype == np.uint16 and np.array_equal(got, bilinear_model(m, pattern))
    f = dng.demosaic(m.astype(np.float32) / 65535, pattern, method="bilinear")
    assert np.abs(f * 65535 - got).max() <= 0.51  # float32 steps at 65535


@pytest.mark.parametrize("method", ["directional", "bilinear"])
def test_demosaic_patterns(method):
    pattern = (0, 1, 1, 2)
    const = np.full((8, 10), 0.4, np.float32)
    assert np.allclose(dng.demosaic(const, pattern, method=method), 0.4, atol=1e-6)
    # A grey step, vertical then horizontal: the edge-aware demosaic keeps it.
    step = np.zeros((12, 12), np.float32)
    step[:, 6:] = 0.8
    for img in (step, step.T.copy()):
        out = dng.demosaic(img, pattern, method=method)
        err = np.abs(out - img[:, :, None]).max()
        assert err < 1e-4 if method == "directional" else err > 0.1
    # A one-pixel grey checkerboard: every value stays within the samples' range.
    board = (np.indices((8, 8)).sum(0) % 2).astype(np.float32)
    out = dng.demosaic(board, pattern, method=method)
    assert np.isfinite(out).all() and out.min() >= -0.5 and out.max() <= 1.5


@pytest.mark.parametrize("args,error,message", [
    ({"space": "rec709"}, ValueError, "space must be one of"),
    ({"look": "filmic"}, ValueError, "look must be"),
    ({"demosaic": "ahd"}, ValueError, "demosaic must be"),
    ({"look": "display", "space": "camera"}, ValueError, "needs an output colour space"),
    ({"white_balance": (1, 2)}, ValueError, "temperature must lie between"),
    ({"white_balance": "daylight"}, ValueError, "white_balance must be"),
        ({"exposure": "bright"}, ValueError, "exposure must be"),
    ({"white_balance": np.ones(4)}, ValueError, "white_balance must be"),
    ({"white_balance": (1, float("nan"), 1)}, ValueError, "white_balance must be"),
    ({"white_balance": (0, 0, 0)}, ValueError, "needs values >= 0, one of them above 0"),
    ({"dtype": np.int32}, TypeError, "dtype must be"),
    ({"threads": -1}, ValueError, "threads must be"),
])
def test_argument_errors(args, error, message):
    with pytest.raises(error, match=message):
        dng.develop(case_dng(SINGLE, np.zeros((2, 2, 3))), **args)


def test_what_cannot_be_developed():
    mosaic = np.zeros((4, 4), np.uint16)
    with pytest.raises(dng.DngError, match="is not a Bayer pattern"):
        dng.develop(make_dng(mosaic, cfa_pattern=(0, 1, 2, 1)), look="linear")
    with pytest.raises(dng.DngError, match="no usable ColorMatrix1"):
        dng.develop(make_dng(mosaic, ifd0_tags=[Tag(50706, 1, bytes([1, 4, 0, 0]))]), look="linear")
    with pytest.raises(dng.DngError, match="too small to demosaic"):
        dng.develop(make_dng(np.zeros((1, 4), np.uint16)), look="linear")
    with pytest.raises(ValueError, match="cfa_pattern must be the 4 colours"):
        dng.demosaic(mosaic.astype(np.float32), [0, 1, 2])
    with pytest.raises(ValueError, match="16-bit mosaics are demosaiced by 'bilinear' only"):
        dng.demosaic(mosaic, [0, 1, 1, 2])


def test_white_balance_choices_move_the_white():
    pixels = np.full((2, 2, 3), [0.5, 1.0, 0.7]) * 0.5
    data = case_dng(SINGLE, pixels)
    as_shot = dng.develop(data, look="linear")[0, 0]
    assert np.allclose(as_shot / as_shot[1], 1, atol=1e-4)  # the as-shot neutral comes out grey
    assert np.allclose(dng.develop(data, white_balance=(0.5, 1.0, 0.7), look="linear")[0, 0], as_shot, atol=1e-5)
    assert np.allclose(dng.develop(data, white_balance=np.array([0.5, 1.0, 0.7], np.float32), look="linear")[0, 0], as_shot,
                       atol=1e-5)
    warm, cool = dng.develop(data, white_balance=(3000, 0), look="linear")[0, 0], dng.develop(data, white_balance=(9000, 0), look="linear")[0, 0]
    assert warm[2] / warm[0] > as_shot[2] / as_shot[0] > cool[2] / cool[0]


def corpus_files():
    root = corpus_dir()
    return sorted(root.glob("real/*.dng")) + sorted(root.glob("sdk/*.dng"))


@pytest.mark.parametrize("path", listed(corpus_files), ids=lambda p: p.name)
def test_corpus_files_develop(path):
    try:
        dng.load_raw(path)
        info = dng.info(path)
    except dng.DngError:
        pytest.skip("dng does not read this file")
    if info["color_matrix_1"] is None or not np.any(info["color_matrix_1"]):
        with pytest.raises(dng.DngError, match="ColorMatrix1"):
            dng.develop(path, look="linear")
        return
    out = dng.develop(path, look="display", dtype=np.uint8, threads=2)
    assert out.ndim == 3 and out.shape[2] == 3 and out.dtype == np.uint8
    lin = dng.develop(path, look="linear")
    assert np.isfinite(lin).all()


def test_dng_info_develop(tmp_path):
    pixels = np.random.default_rng(2).uniform(0, 0.5, (30, 40, 3))
    src = tmp_path / "f.dng"
    src.write_bytes(case_dng(SINGLE, pixels, ifd0_tags=[Tag(274, SHORT, [6])]))
    from PIL import Image
    r = run_cli(str(src), "--preview", str(tmp_path / "full.png"), "--develop", "--preview-size", "0")
    assert r.returncode == 0, r.stderr
    with Image.open(tmp_path / "full.png") as im:
        full = np.asarray(im)
        # The picture says it is sRGB, and upright.
        assert im.info["icc_profile"] == dng.icc_profile("srgb") and im.getexif()[274] == 1
    assert np.array_equal(full, dng.develop(src, look="display", dtype=np.uint8)) and full.shape == (40, 30, 3)
    r = run_cli(str(src), "--preview", str(tmp_path / "small.png"), "--develop", "--preview-size", "20")
    assert r.returncode == 0 and Image.open(tmp_path / "small.png").size == (15, 20)
    # --develop is what --preview does now: accepted, and the same picture
    r = run_cli(str(src), "--preview", str(tmp_path / "same.png"), "--preview-size", "0")
    assert r.returncode == 0 and np.array_equal(np.asarray(Image.open(tmp_path / "same.png")), full)


@pytest.mark.parametrize("name,mode,exact", [("p.jpg", "RGB", False), ("p.webp", "RGB", False),
                                              ("p.tif", "uint16", True), ("p.tiff", "uint16", True)])
def test_dng_info_develop_writes_the_format_its_name_asks_for(tmp_path, name, mode, exact):
    y, x = np.mgrid[0:30, 0:40] / 40.0
    pixels = np.stack([0.1 + 0.3 * x, 0.05 + 0.4 * y, 0.2 + 0.1 * x * y], -1)  # smooth: lossy codecs keep it
    src = tmp_path / "f.dng"
    src.write_bytes(case_dng(SINGLE, pixels, ifd0_tags=[Tag(274, SHORT, [6])]))
    r = run_cli(str(src), "--preview", str(tmp_path / name), "--develop", "--preview-size", "0")
    assert r.returncode == 0, r.stderr
    if mode == "uint16":  # 16 bits per sample, read back by a TIFF reader of its own
        import tifffile
        got = tifffile.imread(tmp_path / name)
        want = dng.develop(src, dtype=np.uint16)
    else:
        from PIL import Image
        with Image.open(tmp_path / name) as im:
            assert im.mode == mode
            got = np.asarray(im)
        want = dng.develop(src, dtype=np.uint8)
    assert got.shape == want.shape == (40, 30, 3)
    diff = np.abs(got.astype(np.int64) - want)
    assert diff.max() == 0 if exact else diff.mean() < 6


def test_warp_rectilinear2_is_the_polynomial_in_r():
    # kr2 r^2 in WarpRectilinear2 is kr1 r^2 of WarpRectilinear; its reciprocal form inverts the ratio.
    y, x = np.mgrid[0:16, 0:20]
    pixels = np.stack([0.1 + 0.02 * x, 0.1 + 0.02 * y, 0.2 + 0.01 * (x + y)], -1)

    def developed(opcode):
        return dng.develop(case_dng(SINGLE, pixels, raw_tags=[Tag(51022, UNDEFINED, op.opcode_list([opcode]))]),
                           space="camera", look="linear")

    k2 = [1.0, 0.0, 0.04] + [0.0] * 12 + [0.002, -0.001, 0.0, 1.0]
    assert np.allclose(developed(op.warp_rectilinear2([k2], 0.5, 0.5)),
                       developed(op.warp_rectilinear([[1.0, 0.04, 0, 0, 0.002, -0.001]], 0.5, 0.5)), atol=1e-6)
    half = [2.0] + [0.0] * 14 + [0.0, 0.0, 0.0, 1.0]
    assert np.allclose(developed(op.warp_rectilinear2([half], 0.5, 0.5, reciprocal=True)),
                       developed(op.warp_rectilinear([[0.5, 0, 0, 0, 0, 0]], 0.5, 0.5)), atol=1e-6)


def test_greys_of_the_corpus_chart_stay_grey():
    """White balanced on one grey patch of the chart (its camera values read
    off the linear mosaic), the neighbouring greys come out grey."""
    from colour_model import ciede2000, lab
    path = corpus_dir() / "real" / "tinydng_colorchart_ML_CanonKissX4.dng"
    if not path.exists():
        pytest.skip("no corpus")
    meta, mosaic = dng.info(path), dng.linear(path)
    assert meta["default_crop_origin"] == [0.0, 0.0] and meta["orientation"] == 1
    pattern = np.array(meta["cfa_pattern"]).reshape(2, 2)
    rows, cols = slice(920, 945), slice(801, 825)  # the second grey of the bottom row
    patch = mosaic[rows, cols]
    neutral = [np.mean([patch[i::2, j::2].mean() for i in range(2) for j in range(2)
                        if pattern[(920 + i) % 2, (801 + j) % 2] == colour]) for colour in range(3)]
    xyz = dng.develop(path, space="xyz-d50", white_balance=np.array(neutral), look="linear")
    for left in (692, 801, 909):  # the first three greys
        grey = lab(xyz[rows, left:left + 24].reshape(-1, 3).mean(0))
        assert ciede2000(grey, np.array([grey[0], 0.0, 0.0])) < 2


def test_one_plane_linear_raw_is_grey():
    y, x = np.mgrid[0:6, 0:8]
    img = ((0.05 + 0.1 * x + 0.02 * y) * 65535).astype(np.uint16)
    data = make_dng(img, photometric=34892, ifd0_tags=[Tag(50706, 1, bytes([1, 4, 0, 0]))],
                    raw_tags=[Tag(50717, SHORT, [65535])])
    rgb = dng.develop(data, look="linear")
    assert rgb.shape == (6, 8, 3) and np.allclose(rgb, (img / 65535.0)[:, :, None], atol=2e-4)
    assert np.allclose(dng.develop(data, space="xyz-d50", look="linear")[..., 1], img / 65535.0, atol=1e-6)


# --- hostile or broken files: bounded work, a DngError, never a silently wrong picture ----------

def neutral_greys(values):
    """Pixels that are grey to the camera of the single case: v times its white."""
    white = np.asarray(SINGLE["neutral"]) / max(SINGLE["neutral"])
    return np.asarray(values, float)[:, None, None] * white[None, None, :] * np.ones((1, 2, 1))


def test_default_tone_curve_is_the_reference_table():
    from dng._render import tone_data as _tone_data
    table = np.asarray(_tone_data.DEFAULT_TONE_CURVE, np.float32)
    v = np.linspace(0.002, 0.95, 40)
    data = case_dng(SINGLE, neutral_greys(v), ifd0_tags=[Tag(51110, SHORT, [1])])  # no shadow cut
    got = dng.develop(data, look="display", dtype=np.float32)[:, 0, 1]
    grid = np.linspace(0, 1, 4097)
    t = (grid * 1024).astype(np.float32)
    i = np.minimum(np.floor(t), 1023).astype(int)
    tone = table[i] + (t - i) * (table[i + 1] - table[i])
    want = srgb(np.interp(v, grid, tone))
    assert np.abs(got - want).max() < 2e-3
    assert np.allclose(table[[0, 256, 512, 1024]], [0.0, 0.52069, 0.80486, 1.0], atol=3e-3)


def invalid_curves():
    ramp = np.linspace(0, 1, 8193)
    yield "more than 8192 points", np.stack([ramp, ramp ** 0.5], 1).ravel()
    yield "a coordinate past 1", [0.0, 0.0, 0.5, 1.2, 1.0, 1.0]
    yield "x not increasing", [0.0, 0.0, 0.6, 0.7, 0.5, 0.8, 1.0, 1.0]
    yield "odd count", [0.0, 0.0, 0.5, 0.5, 1.0]
    yield "one point", [0.0, 0.0]


@pytest.mark.parametrize("name,points", list(invalid_curves()), ids=[c[0] for c in invalid_curves()])
def test_an_invalid_profile_tone_curve_gives_the_default_curve(name, points):
    pixels = neutral_greys(np.linspace(0.01, 0.9, 6))
    default = dng.develop(case_dng(SINGLE, pixels), look="display", dtype=np.float32)
    got = dng.develop(case_dng(SINGLE, pixels, ifd0_tags=[Tag(50940, FLOAT, list(points))]), look="display", dtype=np.float32)
    assert np.array_equal(got, default)


def test_a_tone_curve_of_8192_points_is_solved_in_linear_time():
    x = np.linspace(0, 1, 8192)
    pixels = neutral_greys(np.linspace(0.01, 0.9, 6))
    many = dng.develop(case_dng(SINGLE, pixels, ifd0_tags=PURE[1:] + [Tag(50940, FLOAT, np.stack([x, x], 1).ravel())]),
                       look="display", dtype=np.float32)
    assert np.allclose(many, dng.develop(case_dng(SINGLE, pixels, ifd0_tags=PURE), look="display", dtype=np.float32), atol=1e-6)


def declared_mosaic(size, list3):
    """A CFA image of size x size over 16 bytes of samples, with OpcodeList3."""
    return make_dng(np.zeros((size, size), np.uint16), encode=lambda part: bytes(16),
                    raw_tags=[Tag(51022, UNDEFINED, list3)])


def test_lens_warps_cost_what_the_image_and_file_account_for():
    warp = op.warp_rectilinear([[1.0, 0.01, 0, 0, 0, 0]], 0.5, 0.5)
    assert dng.develop(declared_mosaic(256, op.opcode_list([warp] * 2)), look="linear").shape == (256, 256, 3)
    with pytest.raises(dng.DngError, match=r"^OpcodeList3: 3 opcodes would work the 256x256 image more than 40 "
                                           r"times over"):
        dng.develop(declared_mosaic(256, op.opcode_list([warp] * 3)), look="linear")


NAN = float("nan")


@pytest.mark.parametrize("name,opcode", [
    ("WarpRectilinear", op.warp_rectilinear([[1.0, NAN, 0, 0, 0, 0]], 0.5, 0.5)),
    ("WarpRectilinear", op.warp_rectilinear([[1.0, 0.0, 0, 0, 0, 0]], float("inf"), 0.5)),
    ("WarpFisheye", op.warp_fisheye([[1.0, 0.0, NAN, 0]], 0.5, 0.5)),
    ("WarpRectilinear2", op.warp_rectilinear2([[1.0] + [0.0] * 14 + [0.0, NAN, 0.0, 1.0]], 0.5, 0.5)),
    ("FixVignetteRadial", op.fix_vignette_radial([NAN, 0, 0, 0, 0], 0.5, 0.5)),
])
def test_list_3_parameters_that_are_not_finite(name, opcode):
    pixels = np.full((6, 8, 3), 0.25)
    with pytest.raises(dng.DngError, match=rf"^OpcodeList3: opcode 0 \({name}\): parameters hold NaN or infinity$"):
        dng.develop(case_dng(SINGLE, pixels, raw_tags=[Tag(51022, UNDEFINED, op.opcode_list([opcode]))]), look="linear")


SINGULAR = [[0.5, 0.2, 0.1], [1.0, 0.4, 0.2], [0.3, 0.9, 0.4]]  # row 2 = 2 x row 1


def test_unusable_matrices():
    pixels = np.random.default_rng(4).uniform(0.1, 0.6, (3, 4, 3))
    plain = dng.develop(case_dng(SINGLE, pixels), look="linear")
    # A singular ColorMatrix is refused like an all-zero one.
    with pytest.raises(dng.DngError, match="no usable ColorMatrix1"):
        dng.develop(case_dng({**SINGLE, "cm1": SINGULAR}, pixels), look="linear")
    # A singular second matrix is dropped, as an absent one is.
    dual = {**SINGLE, "cm2": SINGULAR, "ill2": 17}
    assert np.allclose(dng.develop(case_dng(dual, pixels), look="linear"), plain, atol=1e-6)
    # A singular CameraCalibration is ignored; an all-zero or singular ForwardMatrix too.
    assert np.allclose(dng.develop(case_dng({**SINGLE, "cc1": SINGULAR}, pixels), look="linear"), plain, atol=1e-6)
    for fm in (np.zeros((3, 3)), SINGULAR):
        assert np.allclose(dng.develop(case_dng({**SINGLE, "fm1": fm}, pixels), look="linear"), plain, atol=1e-6)


@pytest.mark.parametrize("xy", [(0.4, 0.0), (0.5, 0.6), (0.7, 0.4), (0.0, 0.5)])
def test_as_shot_white_xy_outside_the_chromaticities_is_ignored(xy):
    pixels = np.random.default_rng(5).uniform(0.1, 0.6, (3, 4, 3))
    bad = {"cm1": SINGLE["cm1"], "ill1": SINGLE["ill1"], "white_xy": list(xy)}
    no_white = {"cm1": SINGLE["cm1"], "ill1": SINGLE["ill1"]}  # falls back to D55
    assert np.allclose(dng.develop(case_dng(bad, pixels), look="linear"), dng.develop(case_dng(no_white, pixels), look="linear"), atol=1e-6)


@pytest.mark.parametrize("scale,message", [((1e-6, 1.0), "would shrink"), ((0.2, 0.2), "would shrink"),
                                            ((5.0, 1.0), "would stretch")])
def test_default_scale_out_of_bounds(scale, message):
    data = case_dng(SINGLE, np.full((8, 8, 3), 0.3), raw_tags=[
        Tag(50718, RATIONAL, [(max(1, int(s * 1e6)), 10 ** 6) for s in scale])])
    with pytest.raises(dng.DngError, match=f"^DefaultScale .* {message}"):
        dng.develop(data, look="linear")
    assert dng.develop(data, crop=False, look="linear").shape == (8, 8, 3)


@pytest.mark.parametrize("shape", [(0, 6, 3), (6, 0, 3)])
def test_an_image_without_pixels_is_a_dng_error(shape):
    with pytest.raises(dng.DngError, match="has no pixels to develop"):
        dng.develop(make_dng(np.zeros(shape, np.uint16), encode=lambda part: bytes(16)), look="linear")


@pytest.mark.parametrize("width,height,planes,extra", [
    (2 ** 32 - 1, 8, 1, []),                                      # ImageWidth far past the samples
    (8, 8, 1, [Tag(50829, LONG, [0, 0, 4000, 4000])]),            # ActiveArea past the image
    (2007567422, 3062868337, 3, []),                              # a LinearRaw of 2^62 samples
])
def test_geometry_is_checked_before_memory_is_set_aside(width, height, planes, extra):
    from conftest import dng as build_dng, raw_tags
    from fixtures.dngfile import camera_ifd0_tags
    tags = raw_tags(width, height, spp=planes, photometric=32803 if planes == 1 else 34892, data_len=128) + extra
    data = build_dng(sorted(tags, key=lambda t: t.tag), ifd0=camera_ifd0_tags(), samples=np.zeros(64, np.uint16))
    with pytest.raises(dng.DngError):
        dng.linear(data)
    with pytest.raises(dng.DngError):
        dng.develop(data, look="linear")


def test_float_specials_map_to_white_or_black_before_the_demosaic():
    from fixtures.tiffwriter import SHORT as S
    mosaic = np.full((8, 8), 0.25, np.float32)
    mosaic[3, 3], mosaic[4, 4], mosaic[2, 5], mosaic[5, 2] = np.inf, 1e20, -np.inf, np.nan
    data = make_dng(mosaic.view(np.uint32), bits_per_sample=32, raw_tags=[Tag(339, S, [3])],
                    encode=lambda part: part.astype("<u4").tobytes())
    out = dng.develop(data, look="linear")
    assert np.isfinite(out).all()
    far = dng.develop(data, look="display", dtype=np.float32)
    assert np.isfinite(far).all() and far.min() >= 0 and far.max() <= 1


def test_text_mode_file_objects_are_refused_alike(tmp_path):
    path = tmp_path / "f.dng"
    path.write_bytes(case_dng(SINGLE, np.full((4, 4, 3), 0.2)))
    for call in (dng.load, dng.info, dng.linear, dng.develop, dng.load_raw):
        with open(path) as f, pytest.raises(TypeError, match="opened in binary mode"):
            call(f)


def test_demosaic_takes_the_pattern_as_letters():
    mosaic = np.random.default_rng(2).uniform(0, 1, (8, 8)).astype(np.float32)
    for letters, numbers in (("RGGB", (0, 1, 1, 2)), ("bggr", (2, 1, 1, 0)), ("GRBG", (1, 0, 2, 1))):
        assert np.array_equal(dng.demosaic(mosaic, letters), dng.demosaic(mosaic, numbers))
    for bad in ("RGB", "RGGX", ["R", 1, 1, 2]):
        with pytest.raises(ValueError, match="cfa_pattern must be the 4 colours"):
            dng.demosaic(mosaic, bad)


# --- the reference renderer's inputs, spaces, defaults and exposure -----------------------------

def srgb_decode(y):
    return np.where(y <= 0.04045, y / 12.92, ((y + 0.055) / 1.055) ** 2.4)


@pytest.mark.parametrize("values", [1, 4])
def test_hue_sat_map_encoded_value_axis(values):
    # Encoding 1: indexed by the sRGB-encoded value when there is a value
    # axis, and the result decoded even when there is none (as the reference does).
    import colorsys
    hues, sats = 6, 2
    entry = [0.0, 1.0, 1.0]
    table = [Tag(50937, LONG, [hues, sats, values]), Tag(50938, FLOAT, entry * hues * sats * values),
             Tag(51107, LONG, [1])]
    pixels = np.round(np.random.default_rng(9).uniform(0.05, 0.6, (3, 4, 3)) * 65535) / 65535
    data = case_dng(SINGLE, pixels, ifd0_tags=PURE + table)

    def adjust(rgb):
        h, s, v = colorsys.rgb_to_hsv(*rgb)
        v = float(srgb_decode(v)) if values == 1 else v  # an identity table, but decoded without an encode
        return colorsys.hsv_to_rgb(h, s, v)

    got = dng.develop(data, look="display", dtype=np.float32)
    assert np.abs(got - display_model(data, adjust)).max() < 2e-3


def test_reference_rounding_of_its_inputs():
    pixels = neutral_greys(np.linspace(0.02, 0.6, 8))

    def render(tags):
        return dng.develop(case_dng(SINGLE, pixels, ifd0_tags=tags), dtype=np.uint16)

    def exposure(num, den):
        return [Tag(50730, SRATIONAL, [(num, den)])]
    assert np.array_equal(render(exposure(355, 1000)), render(exposure(36, 100)))    # 0.01 EV, halves away
    assert np.array_equal(render(exposure(354, 1000)), render(exposure(35, 100)))
    assert not np.array_equal(render(exposure(35, 100)), render(exposure(36, 100)))
    # ShadowScale outside (0, 1] counts as 1
    assert np.array_equal(render([Tag(50739, RATIONAL, [(2, 1)])]), render([]))
    assert not np.array_equal(render([Tag(50739, RATIONAL, [(1, 2)])]), render([]))


def test_temperature_table_row_at_325_mired_is_the_reference_one():
    from dng._render import colour as _colour
    assert _colour.temperature_tint((0.4369, 0.4041))[0] == pytest.approx(2987.2, abs=0.1)
    assert _colour.temperature_tint((0.3127, 0.3290))[0] == pytest.approx(6503.7, abs=0.2)


def rec709(x):
    x = np.clip(x, 0, 1)
    return np.where(x <= 0.0180539685108078, 4.5 * x, 1.0992968268094429 * x ** 0.45 - 0.0992968268094429)


REC2020_ROWS = np.array([[.6735, .1657, .1251], [.2791, .6753, .0456], [-.0019, .0300, .7971]])


def test_rec2020_and_gray_spaces():
    pixels = np.random.default_rng(10).uniform(0.05, 0.6, (3, 4, 3))
    data = case_dng(SINGLE, pixels, ifd0_tags=PURE)
    xyz = dng.develop(data, look="linear", space="xyz-d50").astype(np.float64)
    rec2020 = dng.develop(data, look="linear", space="rec2020")
    assert np.allclose(rec2020, np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(REC2020_ROWS)), xyz), atol=1e-5)
    for gray in ("gray-2.2", "gray-1.8"):
        y = dng.develop(data, look="linear", space=gray)
        assert y.shape == (3, 4) and y.dtype == np.float32 and np.allclose(y, xyz[:, :, 1], atol=1e-5)
        assert dng.develop(data, space=gray).shape == (3, 4)
    # display: the working ProPhoto clamp, then the space's matrix and curve
    working = np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(PROPHOTO_ROWS)), xyz), 0, 1)
    linear = np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(REC2020_ROWS)) @ to_xyz(PROPHOTO_ROWS), working),
                     0, 1)
    got = dng.develop(data, space="rec2020", dtype=np.float32)
    assert np.abs(got - rec709(linear)).max() < 2e-3
    y = np.clip(np.einsum("j,hwj->hw", to_xyz(PROPHOTO_ROWS)[1], working), 0, 1)
    assert np.abs(dng.develop(data, space="gray-1.8", dtype=np.float32) - y ** (1 / 1.8)).max() < 2e-3


def test_defaults_and_exposure():
    pixels = neutral_greys(np.linspace(0.02, 0.5, 6))
    data = case_dng(SINGLE, pixels)
    picture = dng.develop(data)
    assert picture.dtype == np.uint8 and np.array_equal(picture, dng.develop(data, look="display", dtype=np.uint8))
    assert dng.develop(data, look="linear").dtype == np.float32
    # exposure: a gain in the linear look, added to BaselineExposure in the display look
    assert np.allclose(dng.develop(data, look="linear", exposure=1.0), 2 * dng.develop(data, look="linear"),
                       rtol=1e-6)
    with_tag = case_dng(SINGLE, pixels, ifd0_tags=[Tag(50730, SRATIONAL, [(1, 1)])])
    assert np.array_equal(dng.develop(data, exposure=1.0, dtype=np.uint16), dng.develop(with_tag, dtype=np.uint16))
    assert np.array_equal(dng.develop(with_tag, exposure=-1.0, dtype=np.uint16), dng.develop(data, dtype=np.uint16))


@pytest.mark.parametrize("args,error,message", [
    ({"look": "linear", "dtype": np.uint8}, ValueError, "8 bits of linear values"),
    ({"exposure": 11}, ValueError, "exposure must be a number of EV from -10 to 10"),
    ({"exposure": float("nan")}, ValueError, "exposure must be"),
    ({"exposure": "1"}, ValueError, "exposure must be"),
])
def test_new_argument_errors(args, error, message):
    with pytest.raises(error, match=message):
        dng.develop(case_dng(SINGLE, np.zeros((2, 2, 3))), **args)


# --- ProfileGainTableMap ----------------------------------------------------------------------

def gain_table_map_bytes(gains, spacing, origin, weights, byteorder="<", version=2, data_type=3, gamma=1.0,
                         gain_range=(1.0, 1.0)):
    """The tag's bytes: gains (V, H, N) as floats, or codes for data types 0 and 1."""
    import struct
    g = np.asarray(gains)
    v, h, n = g.shape
    head = struct.pack(byteorder + "IIddddI5f", v, h, spacing[0], spacing[1], origin[0], origin[1], n, *weights)
    if version == 2:
        head += struct.pack(byteorder + "Ifff", data_type, gamma, *gain_range)
    kind = {0: "u1", 1: "u2", 2: "f2", 3: "f4"}[data_type]
    return head + g.astype(byteorder + kind).tobytes()


def gain_map_model(working, spec, left=0, top=0, w3=None, h3=None):
    """The map on linear ProPhoto pixels (H, W, 3), as the format describes it."""
    h, w, _ = working.shape
    w3, h3 = w3 or w, h3 or h
    table = np.asarray(spec["table"], float)
    pv, ph, n = table.shape
    (sv, sh), (ov, oh) = spec["spacing"], spec["origin"]
    y = np.clip(((top + np.arange(h) + 0.5) / h3 - ov) / sv, 0, pv - 1)
    x = np.clip(((left + np.arange(w) + 0.5) / w3 - oh) / sh, 0, ph - 1)
    y0, x0 = np.minimum(y.astype(int), pv - 1), np.minimum(x.astype(int), ph - 1)
    y1, x1 = np.minimum(y0 + 1, pv - 1), np.minimum(x0 + 1, ph - 1)
    fy, fx = (y - y0)[:, None], (x - x0)[None, :]
    wts = np.asarray(spec["weights"], float)
    feats = np.concatenate([working, working.min(2, keepdims=True), working.max(2, keepdims=True)], 2)
    weight = np.clip(feats @ wts * spec.get("exposure", 1.0), 0, 1) ** spec.get("gamma", 1.0)
    pos = weight * n
    i = np.minimum(pos.astype(int), n - 1)
    j = np.minimum(i + 1, n - 1)
    f = pos - i

    def at(rows, cols):
        t = table[rows[:, None], cols[None, :]]  # (h, w, n)
        ti = np.take_along_axis(t, i[:, :, None], 2)[:, :, 0]
        tj = np.take_along_axis(t, j[:, :, None], 2)[:, :, 0]
        return ti + f * (tj - ti)
    top_row = at(y0, x0) + fx * (at(y0, x1) - at(y0, x0))
    bottom = at(y1, x0) + fx * (at(y1, x1) - at(y1, x0))
    gain = top_row + fy * (bottom - top_row)
    return np.clip(working * gain[:, :, None], 0, 1)


GAIN_SPEC = {"table": np.linspace(0.6, 1.8, 3 * 4 * 5).reshape(3, 4, 5), "spacing": (0.4, 0.3),
             "origin": (0.05, 0.1), "weights": (0.2, 0.3, 0.1, 0.1, 0.3)}


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("where", ["52544 in IFD 0", "52525 in the raw IFD"])
def test_gain_table_map_against_the_model(byteorder, where):
    pixels = np.random.default_rng(11).uniform(0.05, 0.7, (9, 12, 3))
    spec = GAIN_SPEC
    version = 2 if where.startswith("52544") else 1
    blob = gain_table_map_bytes(spec["table"], spec["spacing"], spec["origin"], spec["weights"], byteorder,
                                version)
    tag = Tag(52544 if version == 2 else 52525, UNDEFINED, blob)
    ifd0, raw = (PURE + [tag], []) if version == 2 else (PURE, [tag])
    plain = case_dng(SINGLE, pixels, ifd0_tags=PURE)
    samples = np.round(np.clip(pixels, 0, 1) * 65535).astype(np.uint16)
    data = make_dng(samples, byteorder=byteorder, ifd0_tags=sorted(
        single_ifd0() + ifd0, key=lambda t: t.tag), raw_tags=[Tag(50717, SHORT, [65535] * 3), *raw])
    parsed = dng.info(data)["colour"]["profile_gain_table_map"]
    assert parsed is not None and parsed["tag"] == tag.tag and parsed["points"] == [3, 4]
    assert np.allclose(parsed["gains"], spec["table"], atol=1e-6) and parsed["gains"].dtype == np.float32
    xyz = dng.develop(plain, look="linear", space="xyz-d50").astype(np.float64)
    working = np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(PROPHOTO_ROWS)), xyz), 0, 1)
    want = srgb(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(SRGB_ROWS)) @ to_xyz(PROPHOTO_ROWS),
                          gain_map_model(working, spec)))
    got = dng.develop(data, dtype=np.float32)
    assert np.abs(got - want).max() < 2e-3
    assert np.abs(got - dng.develop(plain, dtype=np.float32)).max() > 0.05  # the map does something


def single_ifd0():
    """The IFD 0 tags case_dng writes for the single case."""
    return [Tag(50706, BYTE, bytes([1, 6, 0, 0])), Tag(50708, ASCII, b"Model\0"),
            Tag(50721, SRATIONAL, srational(SINGLE["cm1"])), Tag(50778, SHORT, [SINGLE["ill1"]]),
            Tag(50728, RATIONAL, srational(SINGLE["neutral"]))]


@pytest.mark.parametrize("data_type,codes,gain_range", [
    (0, [[[0, 128, 255]]], (0.5, 2.0)), (1, [[[0, 32768, 65535]]], (0.5, 2.0)), (2, [[[0.5, 1.25, 2.0]]], (1, 1)),
])
def test_gain_table_map_data_types_gamma_and_crop(data_type, codes, gain_range):
    pixels = np.random.default_rng(12).uniform(0.05, 0.7, (10, 14, 3))
    blob = gain_table_map_bytes(codes, (1.0, 1.0), (0.0, 0.0), (0, 0, 0, 0, 1.0), data_type=data_type, gamma=2.0,
                                gain_range=gain_range)
    crop = [Tag(50719, RATIONAL, [(3, 1), (2, 1)]), Tag(50720, RATIONAL, [(8, 1), (6, 1)])]
    data = case_dng(SINGLE, pixels, ifd0_tags=PURE + [Tag(52544, UNDEFINED, blob)], raw_tags=crop)
    plain = case_dng(SINGLE, pixels, ifd0_tags=PURE, raw_tags=crop)
    table = np.asarray(codes, float)
    if data_type < 2:
        table = gain_range[0] + table / (255 if data_type == 0 else 65535) * (gain_range[1] - gain_range[0])
    parsed = dng.info(data)["colour"]["profile_gain_table_map"]
    assert np.allclose(parsed["gains"], table, atol=1e-6) and parsed["gamma"] == 2.0
    xyz = dng.develop(plain, look="linear", space="xyz-d50").astype(np.float64)
    working = np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(PROPHOTO_ROWS)), xyz), 0, 1)
    spec = {"table": table, "spacing": (1.0, 1.0), "origin": (0.0, 0.0), "weights": (0, 0, 0, 0, 1.0), "gamma": 2.0}
    # positions count in the whole stage-3 image, the crop's origin included
    want = srgb(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(SRGB_ROWS)) @ to_xyz(PROPHOTO_ROWS),
                          gain_map_model(working, spec, left=3, top=2, w3=14, h3=10)))
    assert np.abs(dng.develop(data, dtype=np.float32) - want).max() < 2e-3


@pytest.mark.parametrize("name,blob", [
    ("too short", gain_table_map_bytes(np.ones((2, 2, 3)), (0.5, 0.5), (0, 0), (1, 0, 0, 0, 0))[:-4]),
    ("spacing 0", gain_table_map_bytes(np.ones((2, 2, 3)), (0.0, 0.5), (0, 0), (1, 0, 0, 0, 0))),
    ("gamma 9", gain_table_map_bytes(np.ones((2, 2, 3)), (0.5, 0.5), (0, 0), (1, 0, 0, 0, 0), gamma=9.0)),
    ("data type 4", gain_table_map_bytes(np.ones((2, 2, 3)), (0.5, 0.5), (0, 0), (1, 0, 0, 0, 0))[:64]
     + (4).to_bytes(4, "little") + bytes(12 + 48)),
    ("header only", b"\0" * 40),
])
def test_a_gain_table_map_the_reference_would_not_use_is_ignored(name, blob):
    pixels = np.random.default_rng(13).uniform(0.05, 0.7, (4, 5, 3))
    data = case_dng(SINGLE, pixels, ifd0_tags=[Tag(52544, UNDEFINED, blob)])
    assert dng.info(data)["colour"]["profile_gain_table_map"] is None
    assert np.array_equal(dng.develop(data), dng.develop(case_dng(SINGLE, pixels)))


def test_gain_table_map_survives_the_stored_metadata():
    pytest.importorskip("dask")
    import json

    import dng.dask
    blob = gain_table_map_bytes(GAIN_SPEC["table"], GAIN_SPEC["spacing"], GAIN_SPEC["origin"], GAIN_SPEC["weights"])
    info = dng.info(case_dng(SINGLE, np.full((2, 2, 3), 0.2), ifd0_tags=[Tag(52544, UNDEFINED, blob)]))
    back = dng.dask.unpack_metadata(json.loads(json.dumps(dng.dask.pack_metadata(["f"], [info]))))[0]
    want, got = info["colour"]["profile_gain_table_map"], back["colour"]["profile_gain_table_map"]
    assert got.keys() == want.keys() and np.array_equal(got.pop("gains"), want.pop("gains")) and got == want


# --- IlluminantData (calibration illuminant 255) -------------------------------------------------

def illuminant_data(xy=None, spectrum=None, byteorder="<"):
    """IlluminantData bytes: type 0 (x, y) or type 1 (first nm, spacing, samples)."""
    import struct
    from fractions import Fraction

    def rational(v):
        f = Fraction(v).limit_denominator(1000000)
        return struct.pack(byteorder + "II", f.numerator, f.denominator)
    if xy is not None:
        return struct.pack(byteorder + "H", 0) + rational(xy[0]) + rational(xy[1])
    first, spacing, samples = spectrum
    return (struct.pack(byteorder + "HI", 1, len(samples)) + rational(first) + rational(spacing)
            + b"".join(rational(s) for s in samples))


XY_A, XY_D65 = (0.4476, 0.4074), (0.3127, 0.3290)


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_illuminant_data_is_parsed(byteorder):
    tags = [Tag(50778, SHORT, [255]), Tag(52533, UNDEFINED, illuminant_data(xy=XY_A, byteorder=byteorder)),
            Tag(52534, UNDEFINED, illuminant_data(spectrum=(380, 10, [1.0, 2.0, 0.5]), byteorder=byteorder)),
            Tag(52535, UNDEFINED, b"\x00\x07")]  # unknown type, and too short: ignored
    ifd0 = [t for t in camera_ifd0() if t.tag != 50778] + tags
    colour = dng.info(make_dng(np.zeros((4, 4), np.uint16), byteorder=byteorder, ifd0_tags=ifd0))["colour"]
    assert colour["illuminant_data_1"] == {"type": 0, "xy": [pytest.approx(XY_A[0]), pytest.approx(XY_A[1])]}
    assert colour["illuminant_data_2"] == {"type": 1, "first_nm": 380.0, "spacing_nm": 10.0,
                                           "samples": [1.0, 2.0, 0.5]}
    assert colour["illuminant_data_3"] is None


def camera_ifd0():
    from fixtures.dngfile import camera_ifd0_tags
    return camera_ifd0_tags()


def test_the_white_of_a_spectrum():
    from dng._render import colour as _colour
    # Equal energy: each sum over its own column's, so x = y = 1/3.
    assert _colour.illuminant_data_xy({"type": 1, "first_nm": 300.0, "spacing_nm": 100.0,
                                       "samples": [5.0] * 7}) == pytest.approx((1 / 3, 1 / 3), abs=1e-12)
    # Power only in the blue end: a blue white.
    x, y = _colour.illuminant_data_xy({"type": 1, "first_nm": 380.0, "spacing_nm": 50.0,
                                       "samples": [1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]})
    assert x < 0.2 and y < 0.1
    assert _colour.illuminant_data_xy({"type": 1, "first_nm": 380.0, "spacing_nm": 50.0,
                                       "samples": [0.0, 0.0]}) is None
    assert _colour.temperature_tint(XY_A)[0] == pytest.approx(2854.9, abs=0.1)


def test_calibration_illuminant_255_takes_its_light_from_illuminant_data():
    pixels = np.random.default_rng(14).uniform(0.05, 0.6, (3, 4, 3))
    dual = {"cm1": CM_A, "ill1": 17, "cm2": CM_D65, "ill2": 21, "neutral": [0.6, 1.0, 0.55]}
    named = dng.develop(case_dng(dual, pixels), look="linear", space="xyz-d50")
    other = {**dual, "ill1": 255, "ill2": 255}
    lights = [Tag(52533, UNDEFINED, illuminant_data(xy=XY_A)), Tag(52534, UNDEFINED, illuminant_data(xy=XY_D65))]
    measured = dng.develop(case_dng(other, pixels, ifd0_tags=lights), look="linear", space="xyz-d50")
    # 2854.9 K and 6503.7 K against 2850 K and 6500 K: nearly the same weights
    assert np.abs(measured - named).max() < 2e-3
    single = dng.develop(case_dng({k: v for k, v in dual.items() if not k.endswith("2")}, pixels),
                         look="linear", space="xyz-d50")
    assert np.abs(measured - single).max() > 1e-2
    # Two 255 lights with the same white are one light: the second matrix is dropped.
    same = [Tag(52533, UNDEFINED, illuminant_data(xy=XY_A)), Tag(52534, UNDEFINED, illuminant_data(xy=XY_A))]
    assert np.allclose(dng.develop(case_dng(other, pixels, ifd0_tags=same), look="linear", space="xyz-d50"), single,
                       atol=1e-6)
    # Without its data, 255 is an unknown light: one matrix.
    assert np.allclose(dng.develop(case_dng(other, pixels), look="linear", space="xyz-d50"), single, atol=1e-6)


# --- planes: more than three, and files without a colour matrix --------------------------------

CM4 = np.array([[0.60, -0.05, -0.09], [-0.40, 1.20, 0.20], [-0.09, 0.22, 0.55], [0.20, 0.60, 0.10]])
RM4 = np.array([[1.0, 0.0, 0.0, 0.0], [0.0, 0.5, 0.0, 0.5], [0.0, 0.0, 1.0, 0.0]])


def four_plane_dng(pixels, extra=(), neutral=(0.55, 1.0, 0.7, 0.9), orientation=None):
    tags = [Tag(50706, BYTE, bytes([1, 6, 0, 0])), Tag(50708, ASCII, b"Model\0"),
            Tag(50721, SRATIONAL, srational(CM4)), Tag(50778, SHORT, [21]),
            Tag(50728, RATIONAL, srational(neutral)), *extra]
    if orientation is not None:
        tags.append(Tag(274, SHORT, [orientation]))
    samples = np.round(np.clip(pixels, 0, 1) * 65535).astype(np.uint16)
    return make_dng(samples, ifd0_tags=sorted(tags, key=lambda t: t.tag), raw_tags=[Tag(50717, SHORT, [65535] * 4)])


def four_plane_model(pixels, neutral, reduction):
    from colour_model import BRAD, D50, xyz
    s = (CM4 @ D50).max()
    cm = np.round(CM4 / s if not 0.99 <= s <= 1.01 else CM4, 4)
    n = np.asarray(neutral) / max(neutral)
    w = np.linalg.pinv(cm) @ n          # one matrix: the white in one step
    white_xy = w[:2] / w.sum()
    c = np.clip(cm @ xyz(white_xy) / (cm @ xyz(white_xy)).max(), 0.001, 1)
    rho = np.clip((BRAD @ xyz(white_xy)) / (BRAD @ D50), 0.1, 10)
    p = cm @ np.linalg.inv(BRAD) @ np.diag(rho) @ BRAD
    p = p / (p @ D50).max()
    m = np.linalg.inv(reduction @ p) @ reduction if reduction is not None else np.linalg.pinv(p)
    return np.einsum("ij,hwj->hwi", m, np.minimum(np.round(pixels * 65535) / 65535, c)), c


@pytest.mark.parametrize("reduction", [RM4, None], ids=["ReductionMatrix1", "pseudo-inverse"])
def test_four_plane_linear_raw_against_the_model(reduction):
    pixels = np.random.default_rng(15).uniform(0.05, 0.8, (3, 5, 4))
    extra = [] if reduction is None else [Tag(50725, SRATIONAL, srational(reduction))]
    data = four_plane_dng(pixels, extra)
    want, c = four_plane_model(pixels, (0.55, 1.0, 0.7, 0.9), reduction)
    assert np.abs(dng.develop(data, look="linear", space="xyz-d50") - want).max() < 1e-4
    picture = dng.develop(data)
    assert picture.shape == (3, 5, 3) and picture.dtype == np.uint8
    # the camera's own four channels, each over its white, turned by Orientation
    camera = dng.develop(data, look="linear", space="camera")
    assert camera.shape == (3, 5, 4)
    assert np.allclose(camera, np.minimum(np.round(pixels * 65535) / 65535, c) / c, atol=1e-5)
    turned = dng.develop(four_plane_dng(pixels, extra, orientation=6), look="linear", space="camera")
    assert np.array_equal(turned, np.rot90(camera, k=-1))


def test_a_file_without_a_colour_matrix_gives_the_camera_channels():
    pixels = np.random.default_rng(16).uniform(0.05, 0.8, (4, 6, 3))
    samples = np.round(pixels * 65535).astype(np.uint16)
    ifd0 = [Tag(50706, BYTE, bytes([1, 6, 0, 0])), Tag(50728, RATIONAL, srational([0.5, 1.0, 0.8]))]
    data = make_dng(samples, ifd0_tags=ifd0, raw_tags=[Tag(50717, SHORT, [65535] * 3)])
    c = np.array([0.5, 1.0, 0.8])
    got = dng.develop(data, look="linear", space="camera")
    assert np.allclose(got, np.minimum(samples / 65535, c) / c, atol=1e-5)
    for args in ({}, {"look": "linear"}, {"look": "linear", "space": "prophoto"}):
        with pytest.raises(dng.DngError, match="no usable ColorMatrix1 .* space='camera' gives the camera's own"):
            dng.develop(data, **args)
    with pytest.raises(dng.DngError, match="a white balance by temperature needs them"):
        dng.develop(data, look="linear", space="camera", white_balance=(5000, 0))


# --- RGBTables -------------------------------------------------------------------------------

def rgb_tables_bytes(tables, method=0, byteorder="<", draft=False):
    """tables: (name, samples (D, D, D, 3) in [0, 1], sample_type, curve, primaries, gamut)."""
    import struct
    out = struct.pack(byteorder + "I", len(tables)) + (b"" if draft else struct.pack(byteorder + "I", method))
    for name, samples, sample_type, curve, primaries, gamut in tables:
        d = samples.shape[0]
        out += struct.pack(byteorder + "H", len(name)) + name.encode() + bytes([d, sample_type, curve, primaries, gamut])
        if sample_type == 0:
            out += np.round(samples * 255).astype(np.uint8).tobytes()
        elif sample_type == 1:
            out += np.round(samples * 65535).astype(byteorder + "u2").tobytes()
        else:
            out += samples.astype(byteorder + "f4").tobytes()
    return out


def curve_model(code):
    from dng._render import colour as _colour
    kind = _colour.RGB_TABLE_CURVES[code]
    fine = np.linspace(0, 1, 1 << 16 | 1)
    return (lambda x: _colour.encode_curve(kind, np.clip(x, 0, 1)),
            lambda y: np.interp(y, _colour.encode_curve(kind, fine), fine))


def tetrahedral(table, v):
    """The table (D, D, D, 3) at v (..., 3) in [0, 1], by the six tetrahedra."""
    d = table.shape[0]
    x = v * (d - 1)
    i = np.minimum(np.floor(x).astype(int), d - 2)
    f = x - i
    fr, fg, fb = f[..., 0:1], f[..., 1:2], f[..., 2:3]

    def c(dr, dg, db):
        return table[i[..., 0] + dr, i[..., 1] + dg, i[..., 2] + db]
    cases = [
        (fr >= fg) & (fg >= fb), (fr >= fb) & (fb >= fg), (fb >= fr) & (fr >= fg),
        (fg >= fr) & (fr >= fb), (fg >= fb) & (fb >= fr), np.ones_like(fr, dtype=bool)]
    values = [
        (1 - fr) * c(0, 0, 0) + (fr - fg) * c(1, 0, 0) + (fg - fb) * c(1, 1, 0) + fb * c(1, 1, 1),
        (1 - fr) * c(0, 0, 0) + (fr - fb) * c(1, 0, 0) + (fb - fg) * c(1, 0, 1) + fg * c(1, 1, 1),
        (1 - fb) * c(0, 0, 0) + (fb - fr) * c(0, 0, 1) + (fr - fg) * c(1, 0, 1) + fg * c(1, 1, 1),
        (1 - fg) * c(0, 0, 0) + (fg - fr) * c(0, 1, 0) + (fr - fb) * c(1, 1, 0) + fb * c(1, 1, 1),
        (1 - fg) * c(0, 0, 0) + (fg - fb) * c(0, 1, 0) + (fb - fr) * c(0, 1, 1) + fr * c(1, 1, 1),
        (1 - fb) * c(0, 0, 0) + (fb - fg) * c(0, 0, 1) + (fg - fr) * c(0, 1, 1) + fr * c(1, 1, 1)]
    out = values[-1]
    for case, value in reversed(list(zip(cases[:-1], values[:-1]))):
        out = np.where(case, value, out)
    return out


PRIMARY_ROWS = {0: SRGB_ROWS, 4: PROPHOTO_ROWS}


def rgb_table_model(working, table, curve, primaries, gamut):
    to_table = np.linalg.inv(to_xyz(PRIMARY_ROWS[primaries])) @ to_xyz(PROPHOTO_ROWS)
    v = np.einsum("ij,hwj->hwi", to_table, working)
    held = np.clip(v, 0, 1)
    rest = v - held if gamut == 1 else 0
    enc, dec = curve_model(curve)
    out = dec(tetrahedral(table, enc(held))) + rest
    return np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(to_table), out), 0, 1)


def twisted_table(d, seed):
    """A smooth, non-linear table around the identity."""
    g = np.stack(np.meshgrid(*[np.linspace(0, 1, d)] * 3, indexing="ij"), -1)
    rng = np.random.default_rng(seed)
    return np.clip(g + 0.08 * np.sin(3 * g[..., ::-1] + rng.uniform(0, 3, 3)), 0, 1)


RGB_TABLE_CASES = [  # sample type, curve, primaries, gamut, byte order, draft
    (1, 1, 0, 0, "<", False), (0, 3, 4, 0, ">", False), (2, 0, 0, 1, "<", False), (1, 1, 0, 1, ">", True),
]


@pytest.mark.parametrize("sample_type,curve,primaries,gamut,byteorder,draft", RGB_TABLE_CASES)
def test_rgb_table_against_the_model(sample_type, curve, primaries, gamut, byteorder, draft):
    pixels = np.random.default_rng(17).uniform(0.02, 0.9, (5, 6, 3))
    samples = twisted_table(9, sample_type)
    blob = rgb_tables_bytes([("", samples, sample_type, curve, primaries, gamut),
                             ("urn:example:sky", np.zeros((2, 2, 2, 3)), 1, 0, 0, 0)], byteorder=byteorder,
                            draft=draft)
    tag = Tag(52539 if draft else 52543, UNDEFINED, blob)
    data = make_dng(np.round(pixels * 65535).astype(np.uint16), byteorder=byteorder,
                    ifd0_tags=sorted(single_ifd0() + PURE + [tag], key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3)])
    tables = dng.info(data)["colour"]["rgb_tables"]
    assert [t["name"] for t in tables["tables"]] == ["", "urn:example:sky"]
    stored = tables["tables"][0]["samples"]
    assert stored.shape == (9, 9, 9, 3) and stored.dtype == np.uint16
    table = stored / 65535.0
    assert np.abs(table - samples).max() <= (1 / 255 if sample_type == 0 else 1 / 65535)
    # the display steps, the background table between the tone curve and the output matrix
    got = dng.develop(data, dtype=np.float32)
    want = display_model(data, lambda rgb: rgb_table_model(rgb[None, None], table, curve, primaries, gamut)[0, 0])
    assert np.abs(got - want).max() < 3e-3
    assert np.abs(got - display_model(data)).max() > 0.01  # the table does something


def test_rgb_tables_without_a_background_or_malformed_do_nothing():
    pixels = np.random.default_rng(18).uniform(0.02, 0.9, (3, 4, 3))
    plain = dng.develop(case_dng(SINGLE, pixels))
    only_masks = rgb_tables_bytes([("urn:example:skin", twisted_table(3, 1), 1, 1, 0, 0)])
    for blob, parsed in ((only_masks, True), (only_masks[:-2], False), (b"\x15\0\0\0\0\0\0\0", False)):
        data = case_dng(SINGLE, pixels, ifd0_tags=[Tag(52543, UNDEFINED, blob)])
        assert (dng.info(data)["colour"]["rgb_tables"] is not None) == parsed
        assert np.array_equal(dng.develop(data), plain)


# --- ExtraCameraProfiles ------------------------------------------------------------------------

def profiled_dng(pixels, profiles, byteorder="<", default_name=b"Adobe Standard\0"):
    """A LinearRaw DNG of the single case whose IFD 0 profile is named, with
    ExtraCameraProfiles blocks: (name, colour matrix, tone curve or None, block byte order)."""
    from fixtures.dngfile import camera_profile_block
    from fixtures.tiffwriter import Blob, Ref
    blocks = []
    for name, cm, curve, block_order in profiles:
        tags = [Tag(50936, ASCII, name.encode() + b"\0"), Tag(50721, SRATIONAL, srational(cm)),
                Tag(50778, SHORT, [21]), Tag(51110, SHORT, [1])]
        if curve is not None:
            tags.append(Tag(50940, FLOAT, curve))
        blocks.append(Blob(f"profile{len(blocks)}", camera_profile_block(tags, block_order)))
    ifd0 = single_ifd0() + [Tag(50936, ASCII, default_name), Tag(51110, SHORT, [1]),
                            Tag(50933, LONG, [Ref(b.name) for b in blocks])]
    samples = np.round(np.clip(pixels, 0, 1) * 65535).astype(np.uint16)
    return make_dng(samples, byteorder=byteorder, ifd0_tags=sorted(ifd0, key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3)], extra_ifds=blocks)


@pytest.mark.parametrize("byteorder,block_order", [("<", "<"), (">", "<"), ("<", ">")])
def test_extra_camera_profiles_are_listed_and_chosen(byteorder, block_order):
    pixels = np.random.default_rng(19).uniform(0.05, 0.7, (3, 4, 3))
    flat = [0.0, 0.0, 1.0, 1.0]
    data = profiled_dng(pixels, [("Camera Neutral", CM_A, flat, block_order),
                                 ("Camera Vivid", SINGLE["cm1"], [0.0, 0.0, 0.3, 0.5, 1.0, 1.0], block_order)],
                        byteorder)
    colour = dng.info(data)["colour"]
    assert colour["profiles"] == ["Adobe Standard", "Camera Neutral", "Camera Vivid"]
    assert [p["profile_name"] for p in colour["camera_profiles"]] == ["Camera Neutral", "Camera Vivid"]
    assert colour["camera_profiles"][0]["calibration_illuminant_1"] == 21
    default = dng.develop(data, dtype=np.float32)
    assert np.array_equal(dng.develop(data, profile="adobe standard", dtype=np.float32), default)
    # A profile's own matrix: as the single case written with that matrix.
    neutral = dng.develop(data, profile="CAMERA NEUTRAL", look="linear", space="xyz-d50")
    want = dng.develop(case_dng({**SINGLE, "cm1": CM_A, "ill1": 21}, pixels), look="linear", space="xyz-d50")
    assert np.allclose(neutral, want, atol=1e-5)
    # A profile's own tone curve, on the file's matrix.
    vivid = dng.develop(data, profile="Camera Vivid", dtype=np.float32)
    curve = case_dng(SINGLE, pixels, ifd0_tags=[Tag(51110, SHORT, [1]),
                                                Tag(50940, FLOAT, [0.0, 0.0, 0.3, 0.5, 1.0, 1.0])])
    assert np.allclose(vivid, dng.develop(curve, dtype=np.float32), atol=1e-6)
    assert np.abs(vivid - default).max() > 0.02
    with pytest.raises(ValueError, match=r"no camera profile named 'Camera Standard'; this file has "
                                         r"'Adobe Standard', 'Camera Neutral', 'Camera Vivid'"):
        dng.develop(data, profile="Camera Standard")


def test_unreadable_profile_blocks_are_left_out():
    from fixtures.tiffwriter import Blob, Ref
    pixels = np.full((2, 2, 3), 0.3)
    bad = [Blob("junk", b"XXRC\x08\0\0\0" + bytes(16)), Blob("cut", b"IIRC\xff\xff\0\0")]
    ifd0 = single_ifd0() + [Tag(50933, LONG, [Ref("junk"), Ref("cut"), 1 << 30])]
    data = make_dng(np.round(pixels * 65535).astype(np.uint16), ifd0_tags=sorted(ifd0, key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3)], extra_ifds=bad)
    colour = dng.info(data)["colour"]
    assert colour["profiles"] == ["embedded"] and colour["camera_profiles"] == []
    assert dng.develop(data).shape == (2, 2, 3)


# --- HDR profiles ---------------------------------------------------------------------------------

def hdr_encode(x):
    return x * (256 + x) / (256 * (1 + x))


def hdr_decode(y):
    return 16 * (8 * y - 8 + np.sqrt(64 * y * y - 127 * y + 64))


def hdr_tone_on_encoded(e):
    """The default tone curve of an encoded value, a line past e = 1."""
    from dng._render import tone_data as _tone_data
    table = np.asarray(_tone_data.DEFAULT_TONE_CURVE, np.float32)
    grid = np.linspace(0, 1, 4097)
    t = (grid * 1024).astype(np.float32)
    i = np.minimum(np.floor(t), 1023).astype(int)
    sampled = table[i] + (t - i) * (table[i + 1] - table[i])

    def tone(v):
        return np.interp(v, grid, sampled)
    slope = (tone(1.0) - tone(0.999)) / 0.001
    return np.where(e <= 1, tone(np.minimum(e, 1)), tone(1.0) + slope * (e - 1))


def hdr_tone_model(rgb):
    """Hue-preserving tone on encoded values: the largest and smallest
    channel through the curve, the middle one placed between them by its
    encoded value; all three decoded."""
    e = hdr_encode(np.maximum(rgb, 0))
    hi, lo = e.max(-1, keepdims=True), e.min(-1, keepdims=True)
    thi, tlo = hdr_tone_on_encoded(hi), hdr_tone_on_encoded(lo)
    return hdr_decode(tlo + (thi - tlo) * (e - lo) / np.where(hi > lo, hi - lo, 1))


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_hdr_profile_keeps_values_above_1_in_linear_form(byteorder):
    import struct
    pixels = np.random.default_rng(20).uniform(0.02, 0.9, (4, 5, 3))
    hdr = struct.pack(byteorder + "HHf", 1, 1, 8.0)
    tags = [Tag(51110, SHORT, [1]), Tag(50730, SRATIONAL, [(1, 1)]), Tag(52551, UNDEFINED, hdr)]
    samples = np.round(pixels * 65535).astype(np.uint16)
    data = make_dng(samples, byteorder=byteorder, ifd0_tags=sorted(single_ifd0() + tags, key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3)])
    assert dng.info(data)["colour"]["profile_dynamic_range"] == {"dynamic_range": 1, "hint_max_output_value": 8.0}
    xyz = dng.develop(data, look="linear", space="xyz-d50").astype(np.float64)
    working = np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(PROPHOTO_ROWS)), xyz), 0, 1)
    ramped = working / 0.5  # BaselineExposure +1: white at 0.5, nothing clamped
    toned = hdr_tone_model(ramped)
    # Placing the middle channel on linear values instead would differ here.
    hi, lo = ramped.max(2, keepdims=True), ramped.min(2, keepdims=True)
    thi, tlo = (hdr_decode(hdr_tone_on_encoded(hdr_encode(v))) for v in (hi, lo))
    linear_rule = tlo + (thi - tlo) * (ramped - lo) / np.where(hi > lo, hi - lo, 1)
    assert np.abs(linear_rule - toned).max() > 0.05
    want = np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(SRGB_ROWS)) @ to_xyz(PROPHOTO_ROWS), toned)
    got = dng.develop(data, dtype=np.float32)
    assert got.max() > 1.5
    assert np.allclose(got, want, rtol=2e-3, atol=2e-3)
    u16 = dng.develop(data, dtype=np.uint16)
    assert np.array_equal(u16, np.floor(np.clip(got, 0, 1) * 65535 + 0.5).astype(np.uint16))
    # version 2 is not one the reference reads: the standard render
    sdr = make_dng(samples, byteorder=byteorder, ifd0_tags=sorted(single_ifd0() + tags[:2] + [
        Tag(52551, UNDEFINED, struct.pack(byteorder + "HHf", 2, 1, 8.0))], key=lambda t: t.tag),
        raw_tags=[Tag(50717, SHORT, [65535] * 3)])
    assert dng.develop(sdr, dtype=np.float32).max() <= 1


# --- a small picture fast -----------------------------------------------------------------------

def area_weights(n_src, n_dst):
    """(n_dst, n_src): the share of each source pixel in each output pixel."""
    w = np.zeros((n_dst, n_src))
    step = n_src / n_dst
    for i in range(n_dst):
        a, b = i * step, (i + 1) * step
        for j in range(n_src):
            w[i, j] = max(0.0, min(b, j + 1) - max(a, j)) / step
    return w


def area_model(image, width, height):
    h, w = image.shape[:2]
    return np.einsum("ij,kl,jlc->ikc", area_weights(h, height), area_weights(w, width), image.astype(np.float64))


@pytest.mark.parametrize("pattern", [(0, 1, 1, 2), (2, 1, 1, 0), (1, 0, 2, 1), (1, 2, 0, 1)])
def test_bin_cells_of_each_bayer_phase(pattern):
    from dng._render import develop as _develop
    mosaic = np.random.default_rng(21).uniform(0, 1, (6, 8)).astype(np.float32)
    binned = _develop.bin_cells(mosaic, list(pattern))
    cells = mosaic.reshape(3, 2, 4, 2)
    for colour in range(3):
        sites = [cells[:, k // 2, :, k % 2] for k, c in enumerate(pattern) if c == colour]
        assert np.allclose(binned[:, :, colour], np.mean(sites, axis=0))


def test_area_resample_weighs_each_source_pixel_by_its_share():
    from dng._render import develop as _develop
    img = np.random.default_rng(22).uniform(0, 1, (12, 18, 3)).astype(np.float32)
    for width, height in ((6, 4), (5, 7), (18, 12), (1, 1)):
        got = _develop.area_resample(img, width, height)
        assert got.shape == (height, width, 3)
        assert np.allclose(got, area_model(img, width, height), atol=2e-6)


def mosaic_of(rgb):
    """An RGGB mosaic of an RGB image."""
    m = rgb[:, :, 1].copy()
    m[0::2, 0::2] = rgb[0::2, 0::2, 0]
    m[1::2, 1::2] = rgb[1::2, 1::2, 2]
    return m


@pytest.mark.parametrize("orientation", [1, 6])
def test_develop_size_gives_a_small_picture_close_to_the_full_one(orientation):
    from dng._render import develop as _develop
    y, x = np.mgrid[0:96, 0:128] / 128.0
    smooth = np.stack([0.2 + 0.3 * x, 0.15 + 0.4 * y, 0.3 + 0.2 * np.sin(3 * x + y)], -1)
    turned = [Tag(274, SHORT, [orientation])]
    cfa = make_dng(np.round(mosaic_of(smooth) * 4095).astype(np.uint16), ifd0_tags=camera_ifd0() + turned,
                   raw_tags=[Tag(50717, SHORT, [4095])])
    for photometric, data in (("LinearRaw", case_dng(SINGLE, smooth, ifd0_tags=turned)), ("CFA", cfa)):
        want_shape = (24, 32, 3) if orientation == 1 else (32, 24, 3)
        # Linear values: the binned mosaic against the demosaiced image, area-resampled
        # (a cell's red and blue sit half a pixel off its centre: gradients shift a little).
        full = dng.develop(data, look="linear")
        small = dng.develop(data, look="linear", size=32)
        assert small.shape == want_shape, photometric
        shrunk = _develop.area_resample(full, want_shape[1], want_shape[0])
        assert np.abs(small - shrunk).mean() < 4e-3 and np.abs(small - shrunk).max() < 2e-2, photometric
        # Displayed: the curves are steep in the shadows, where averaging before or after them differs most.
        display = _develop.area_resample(dng.develop(data, dtype=np.float32), want_shape[1], want_shape[0])
        assert np.abs(dng.develop(data, dtype=np.float32, size=32) - display).mean() < 4e-3, photometric
        assert dng.develop(data, size=1000).shape == dng.develop(data).shape  # already fits: full size
    with pytest.raises(ValueError, match="size must be a number of pixels above 0"):
        dng.develop(cfa, size=0)


def test_a_profile_block_listed_many_times_is_read_once():
    from fixtures.dngfile import camera_profile_block
    from fixtures.tiffwriter import Blob, Ref
    block = Blob("p", camera_profile_block([Tag(50936, ASCII, b"Twice\0"), Tag(50721, SRATIONAL, srational(CM_A)),
                                            Tag(50940, FLOAT, list(np.linspace(0, 1, 2000)))]))
    ifd0 = single_ifd0() + [Tag(50933, LONG, [Ref("p")] * 1000)]
    data = make_dng(np.full((2, 2, 3), 9000, np.uint16), ifd0_tags=sorted(ifd0, key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3)], extra_ifds=[block])
    assert dng.info(data)["colour"]["profiles"] == ["embedded", "Twice"]


def test_a_small_picture_takes_the_gain_table_map_where_the_full_one_does():
    from dng._render import develop as _develop
    y, x = np.mgrid[0:48, 0:64] / 64.0
    pixels = np.stack([0.2 + 0.3 * x, 0.15 + 0.4 * y, 0.3 + 0.2 * x * y], -1)
    spec = GAIN_SPEC
    blob = gain_table_map_bytes(spec["table"], spec["spacing"], spec["origin"], spec["weights"])
    data = make_dng(np.round(pixels * 65535).astype(np.uint16),
                    ifd0_tags=sorted(single_ifd0() + PURE + [Tag(52544, UNDEFINED, blob)], key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3)])
    full = _develop.area_resample(dng.develop(data, dtype=np.float32), 16, 12)
    assert np.abs(dng.develop(data, dtype=np.float32, size=16) - full).mean() < 5e-3


def test_baseline_exposure_is_held_within_32_ev():
    pixels = np.random.default_rng(21).uniform(0.0, 0.6, (4, 6, 3))
    for far, limit in ((2000, 32), (-2000, -32)):
        at = {v: dng.develop(case_dng(SINGLE, pixels, ifd0_tags=[Tag(50730, SRATIONAL, [(v, 1)])]),
                             dtype=np.float32) for v in (far, limit)}
        assert np.array_equal(at[far], at[limit])


def test_hostile_headers_fail_before_the_work_they_would_buy():
    from conftest import dng as build_dng, raw_tags
    from fixtures.dngfile import camera_ifd0_tags
    many = raw_tags(2, 2, spp=65535, photometric=34892, data_len=16)  # one BitsPerSample value
    with pytest.raises(dng.DngError):
        dng.develop(build_dng(sorted(many, key=lambda t: t.tag), ifd0=camera_ifd0_tags(),
                              samples=np.zeros(8, np.uint16)), look="linear")
    planes = 40
    wide = [t for t in raw_tags(2, 2, spp=planes, photometric=34892) if t.tag != 258] + [Tag(258, SHORT, [16] * planes)]
    with pytest.raises(dng.DngError, match="LinearRaw of 40 samples per pixel: dng.develop renders 1 to 32 planes"):
        dng.develop(build_dng(sorted(wide, key=lambda t: t.tag), ifd0=camera_ifd0_tags(),
                              samples=np.zeros(2 * 2 * planes, np.uint16)), look="linear")
    # The list's bound is known from the header: said before the (undecodable) samples are read.
    warp = op.warp_rectilinear([[1.0, 0.01, 0, 0, 0, 0]], 0.5, 0.5)
    garbage = make_dng(np.zeros((256, 256), np.uint16), compression=7, encode=lambda part: bytes(64),
                       raw_tags=[Tag(51022, UNDEFINED, op.opcode_list([warp] * 3))])
    with pytest.raises(dng.DngError, match=r"^OpcodeList3: 3 opcodes would work the 256x256 image"):
        dng.develop(garbage, look="linear")


@pytest.mark.parametrize("size", [None, 16])
def test_a_cfa_colour_past_blue_is_refused_alike_on_every_path(size):
    data = make_dng(np.zeros((32, 32), np.uint16) + 1000, cfa_pattern=(0, 1, 3, 2))
    with pytest.raises(dng.DngError, match="CFA pattern 0132 is not a Bayer pattern"):
        dng.develop(data, size=size)


@pytest.mark.parametrize("gain", [0.0, -5.0, 3e38])
def test_a_gain_table_map_with_impossible_gains_is_not_used(gain):
    pixels = np.random.default_rng(13).uniform(0.05, 0.7, (6, 8, 3))
    blob = gain_table_map_bytes([[[1.0, gain]]], (1.0, 1.0), (0.0, 0.0), (0, 0, 0, 0, 1.0))
    hdr = Tag(52551, UNDEFINED, bytes([1, 0, 1, 0, 0, 0, 0, 0]))  # ProfileDynamicRange: HDR
    for extra in ([], [hdr]):
        data = case_dng(SINGLE, pixels, ifd0_tags=PURE + extra + [Tag(52544, UNDEFINED, blob)])
        assert dng.info(data)["colour"]["profile_gain_table_map"] is None
        plain = dng.develop(case_dng(SINGLE, pixels, ifd0_tags=PURE + extra), dtype=np.float32)
        assert np.array_equal(dng.develop(data, dtype=np.float32), plain) and plain.max() > 0.1


def test_an_image_of_no_finite_sample_is_an_error_not_a_black_picture():
    from fixtures.tiffwriter import SHORT as S
    mosaic = np.full((8, 8), np.nan, np.float32)
    data = make_dng(mosaic.view(np.uint32), bits_per_sample=32, raw_tags=[Tag(339, S, [3])],
                    encode=lambda part: part.astype("<u4").tobytes())
    with pytest.raises(dng.DngError, match="holds no finite sample"):
        dng.develop(data)


@pytest.mark.parametrize("temperature", [1500, 100000])
def test_temperatures_past_the_isotemperature_lines_are_refused(temperature):
    with pytest.raises(ValueError, match="temperature must lie between 1667 and 50000 K"):
        dng.develop(case_dng(SINGLE, np.zeros((2, 2, 3))), white_balance=(temperature, 0))


@pytest.mark.parametrize("tags", [(50937, 50938), (50981, 50982)], ids=["HueSatMap", "LookTable"])
def test_a_stored_saturation_zero_value_scale_renders_as_1(tags):
    hues, sats = 4, 3
    stored = np.tile(np.array([10.0, 0.8, 0.9], np.float32), (hues, sats, 1))
    stored[:, 0, 2] = 0.7
    as_one = stored.copy()
    as_one[:, 0, 2] = 1.0
    pixels = np.random.default_rng(8).uniform(0.05, 0.5, (4, 5, 3))
    pixels[0, 0] = pixels[0, 0, 1]  # a grey
    got = [dng.develop(case_dng(SINGLE, pixels, ifd0_tags=PURE + [Tag(tags[0], LONG, [hues, sats, 1]),
                                                                  Tag(tags[1], FLOAT, list(t.ravel()))]),
                       dtype=np.float32) for t in (stored, as_one)]
    assert np.array_equal(got[0], got[1])


def hdr_rgb_table_model(working, table, curve, primaries, gamut):
    """A table under an HDR profile: on e(x) of the table's primaries, what
    lies past [0, 1] kept (always for a ProPhoto table), decoded by d, no clamp."""
    to_table = np.linalg.inv(to_xyz(PRIMARY_ROWS[primaries])) @ to_xyz(PROPHOTO_ROWS)
    x = hdr_encode(np.einsum("ij,hwj->hwi", to_table, working))
    held = np.clip(x, 0, 1)
    rest = x - held if gamut == 1 or primaries == 4 else 0
    enc, dec = curve_model(curve)
    out = hdr_decode(dec(tetrahedral(table, enc(held))) + rest)
    return np.einsum("ij,hwj->hwi", np.linalg.inv(to_table), out)


@pytest.mark.parametrize("primaries,gamut", [(0, 0), (4, 0), (0, 1)])
def test_rgb_table_under_an_hdr_profile_against_the_model(primaries, gamut):
    import struct
    pixels = np.random.default_rng(22).uniform(0.02, 0.9, (5, 6, 3))
    table = twisted_table(9, 3)
    tags = [Tag(51110, SHORT, [1]), Tag(50730, SRATIONAL, [(1, 1)]),
            Tag(52551, UNDEFINED, struct.pack("<HHf", 1, 1, 8.0)),
            Tag(52543, UNDEFINED, rgb_tables_bytes([("", table, 1, 1, primaries, gamut)]))]
    samples = np.round(pixels * 65535).astype(np.uint16)
    data = make_dng(samples, ifd0_tags=sorted(single_ifd0() + tags, key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3)])
    xyz = dng.develop(data, look="linear", space="xyz-d50").astype(np.float64)
    working = np.clip(np.einsum("ij,hwj->hwi", np.linalg.inv(to_xyz(PROPHOTO_ROWS)), xyz), 0, 1)
    toned = hdr_tone_model(working / 0.5)
    stored = dng.info(data)["colour"]["rgb_tables"]["tables"][0]["samples"] / 65535.0
    to_srgb = np.linalg.inv(to_xyz(SRGB_ROWS)) @ to_xyz(PROPHOTO_ROWS)
    want = np.einsum("ij,hwj->hwi", to_srgb, hdr_rgb_table_model(toned, stored, 1, primaries, gamut))
    got = dng.develop(data, dtype=np.float32)
    assert got.max() > 1.5 and np.abs(got - want).max() < 1e-3
    clamped = np.einsum("ij,hwj->hwi", to_srgb, np.clip(rgb_table_model(toned, stored, 1, primaries, gamut), 0, 1))
    assert np.abs(got - clamped).max() > 0.1  # the SDR form of the step would differ
