"""dng-info --preview: known colours come out as expected."""
import os
import subprocess
import sys

import numpy as np
import pytest
from conftest import ROOT, run_cli

import _dng
from dngtools import preview
from dngtools.dngfile import make_dng
from dngtools.tiffwriter import DOUBLE, LONG, RATIONAL, SHORT, SRATIONAL, Tag

Image = pytest.importorskip("PIL.Image")

# Linear scene colours of four quadrants: red, green, blue, 18 % grey.
SCENE = [(0.8, 0.05, 0.05), (0.05, 0.6, 0.05), (0.05, 0.05, 0.7), (0.18, 0.18, 0.18)]
BLACK = [100, 300, 500, 700]  # a 2x2 black-level pattern, far apart so a wrong one shows
WHITE = 4095


def expected_srgb(rgb):
    return np.round(preview.srgb_gamma(np.asarray(rgb)) * 255)


def srational_matrix(m):
    return [(int(round(v * 1_000_000)), 1_000_000) for v in np.asarray(m).ravel()]


def scene_planes(h, w, neutral):
    """(h, w, 3) camera values before black: quadrant colours scaled by the neutral."""
    img = np.zeros((h, w, 3))
    for i, colour in enumerate(SCENE):
        ys, xs = divmod(i, 2)
        img[ys * h // 2:(ys + 1) * h // 2, xs * w // 2:(xs + 1) * w // 2] = colour
    return img * np.asarray(neutral)


def black_pattern(h, w, planes=1):
    pat = np.asarray(BLACK, dtype=np.float64).reshape(2, 2)
    return np.tile(pat, (h // 2, w // 2))[:, :, None].repeat(planes, axis=2)


def build(kind, matrix, pattern=(0, 1, 1, 2), neutral=(1.0, 1.0, 1.0)):
    h, w = 32, 48
    scene = scene_planes(h, w, neutral)
    if kind == "cfa":
        codes = np.asarray(pattern).reshape(2, 2)
        chan = np.tile(codes, (h // 2, w // 2))
        values = np.take_along_axis(scene, chan[:, :, None], axis=2)
        black = black_pattern(h, w)
        levels = Tag(50714, SHORT, BLACK)
    else:
        values = scene
        black = black_pattern(h, w, 3)
        levels = Tag(50714, SHORT, [b for b in BLACK for _ in range(3)])
    raw = np.round(black + values * (WHITE - black)).astype(np.uint16)
    xyz_to_srgb = np.linalg.inv(preview.XYZ_D50_TO_SRGB) if matrix == "forward" else np.linalg.inv(
        preview.SRGB_TO_XYZ_D65)
    ifd0 = [Tag(50728, RATIONAL, [(int(n * 10000), 10000) for n in neutral])]
    if matrix == "forward":
        ifd0 += [Tag(50964, SRATIONAL, srational_matrix(xyz_to_srgb)),
                 Tag(50721, SRATIONAL, srational_matrix(np.eye(3) * 2))]
    else:
        ifd0 += [Tag(50721, SRATIONAL, srational_matrix(xyz_to_srgb))]
    raw_tags = [Tag(50713, SHORT, [2, 2]), levels, Tag(50717, SHORT, [WHITE] * (1 if kind == "cfa" else 3))]
    return make_dng(raw[:, :, 0] if kind == "cfa" else raw, compression=7, tile=(16, 16), precision=12,
                    cfa_pattern=pattern, ifd0_tags=ifd0, raw_tags=raw_tags)


CASES = [
    ("cfa", "forward", (0, 1, 1, 2), (1.0, 1.0, 1.0)),
    ("cfa", "color", (0, 1, 1, 2), (1.0, 1.0, 1.0)),
    ("cfa", "forward", (1, 2, 0, 1), (1.0, 1.0, 1.0)),   # GBRG
    ("cfa", "color", (2, 1, 1, 0), (0.5, 1.0, 0.8)),     # BGGR, white balance
    ("linear", "forward", None, (0.6, 1.0, 0.9)),
    ("linear", "color", None, (1.0, 1.0, 1.0)),
]


@pytest.mark.parametrize("kind,matrix,pattern,neutral", CASES)
def test_known_colours(write, kind, matrix, pattern, neutral):
    meta = _dng.load_dng(write(build(kind, matrix, pattern or (0, 1, 1, 2), neutral)))
    img = preview.render(meta)
    h, w = img.shape[:2]
    assert (h, w) == ((16, 24) if kind == "cfa" else (32, 48))
    for i, colour in enumerate(SCENE):
        ys, xs = divmod(i, 2)
        centre = img[ys * h // 2 + h // 4, xs * w // 2 + w // 4].astype(int)
        assert np.abs(centre - expected_srgb(colour)).max() <= 3, (i, centre, expected_srgb(colour))


def test_sample_preview_shows_the_chart_colours():
    import dng
    from dngtools import sample
    meta = dng.load(sample.sample_dng())
    img = preview.render(meta)  # one pixel per 2x2 cell of the default crop
    left, top = (int(v) for v in meta["default_crop_origin"])
    for i, colour in enumerate(sample.CHART):
        y = (sample.TOP - top + (i // 6) * (sample.PATCH_H + sample.GAP) + sample.PATCH_H // 2) // 2
        x = (sample.LEFT - left + (i % 6) * (sample.PATCH_W + sample.GAP) + sample.PATCH_W // 2) // 2
        assert np.abs(img[y, x].astype(int) - colour).max() <= 4, (i, img[y, x], colour)


def test_cli_writes_a_bounded_png(write, tmp_path):
    path = write(build("cfa", "forward"))
    out = tmp_path / "p.png"
    res = run_cli(path, "--preview", str(out), "--preview-size", "12")
    assert res.returncode == 0, res.stderr
    with Image.open(out) as im:
        assert im.format == "PNG" and max(im.size) == 12 and im.mode == "RGB"


@pytest.mark.parametrize("name,fmt", [("p.jpg", "JPEG"), ("p.jpeg", "JPEG"), ("p.tif", "TIFF"), ("p.PNG", "PNG")])
def test_preview_format_follows_the_file_name(write, tmp_path, name, fmt):
    path = write(build("cfa", "forward"))
    res = run_cli(path, "--preview", str(tmp_path / name), "--preview-size", "12")
    assert res.returncode == 0, res.stderr
    with Image.open(tmp_path / name) as im:
        assert im.format == fmt


@pytest.mark.parametrize("name", ["p.xyz", "p"])
def test_preview_format_pillow_cannot_write_is_refused(write, tmp_path, name):
    path = write(build("cfa", "forward"))
    res = run_cli(path, "--preview", str(tmp_path / name))
    assert res.returncode == 1 and len(res.stderr.strip().splitlines()) == 1
    assert "cannot write a preview as" in res.stderr and not (tmp_path / name).exists()
    assert res.stdout == ""  # refused before the file is read


def test_cli_reports_a_corrupt_file_in_one_line(write, tmp_path):
    bad = write(b"II*\x00\x08\x00\x00\x00\x01")
    res = run_cli(bad, "--preview", str(tmp_path / "x.png"))
    assert res.returncode == 1
    assert res.stderr.strip() == f"{bad}: The file ends at 9 bytes where its data needs 10 (2 bytes at offset 8): it is truncated or damaged"
    assert "Traceback" not in res.stderr and not (tmp_path / "x.png").exists()


def test_cli_reports_an_image_it_cannot_preview(write, tmp_path):
    # a CFA pattern without blue
    path = write(build("cfa", "forward", (0, 1, 1, 0)))
    res = run_cli(path, "--preview", str(tmp_path / "x.png"))
    assert res.returncode == 1 and "Traceback" not in res.stderr
    assert res.stderr.strip() == f"{path}: CFA pattern [0, 1, 1, 0] is not made of red, green and blue"


@pytest.mark.parametrize("orientation,seen", [
    (1, [[1, 2, 3], [4, 5, 6]]), (2, [[3, 2, 1], [6, 5, 4]]), (3, [[6, 5, 4], [3, 2, 1]]),
    (4, [[4, 5, 6], [1, 2, 3]]), (5, [[1, 4], [2, 5], [3, 6]]), (6, [[4, 1], [5, 2], [6, 3]]),
    (7, [[6, 3], [5, 2], [4, 1]]), (8, [[3, 6], [2, 5], [1, 4]]), (0, [[1, 2, 3], [4, 5, 6]]),
])
def test_orientation_turns_the_stored_image_as_seen(orientation, seen):
    stored = np.array([[1, 2, 3], [4, 5, 6]])[:, :, None]
    assert preview.orient(stored, orientation)[:, :, 0].tolist() == seen


def quadrant_colours(img):
    """The colour at the centre of each quadrant: top-left, top-right, bottom-left, bottom-right."""
    h, w = img.shape[:2]
    return [img[y * h // 2 + h // 4, x * w // 2 + w // 4].astype(int) for y in (0, 1) for x in (0, 1)]


def close_to(pixel, colour):
    return np.abs(pixel - expected_srgb(colour)).max() <= 3


def test_preview_is_cropped_and_turned_as_the_camera_meant(write):
    import dng
    data = build("cfa", "forward")
    meta = dng.load(data)
    meta["orientation"] = 6  # stored landscape, seen portrait: turned clockwise
    img = preview.render(meta)
    assert img.shape[:2] == (24, 16)
    red, green, blue, grey = SCENE
    tl, tr, bl, br = quadrant_colours(img)
    assert close_to(tl, blue) and close_to(tr, red) and close_to(bl, grey) and close_to(br, green)
    # DefaultCrop: the left half of the active area; origin 1 moves back to a whole CFA cell
    meta = dng.load(data)
    meta["default_crop_origin"], meta["default_crop_size"] = [1.0, 0.0], [23.0, 32.0]
    img = preview.render(meta)
    assert img.shape[:2] == (16, 12)
    assert close_to(img[4, 6], red) and close_to(img[12, 6], blue)


def test_cli_previews_standard_input(write, tmp_path):
    import subprocess
    from conftest import tool_env
    data = build("cfa", "forward")
    out = tmp_path / "p.png"
    res = subprocess.run([sys.executable, "-m", "dngtools.cli", "-", "--preview", str(out)], input=data,
                         capture_output=True, env=tool_env())
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode().startswith("<stdin>\n  image        48 x 32, CFA")
    with Image.open(out) as im:
        assert im.size == (24, 16)


@pytest.mark.parametrize("name", ["photoprism_canon_eos_6d_lossy.dng", "skia_sample_1mp_LG-H815_lossy.dng"])
def test_lossy_previews_keep_the_colour_balance_libraw_sees(name):
    """Their samples are linear only after the MapPolynomials of OpcodeList2."""
    import dng
    from conftest import corpus_dir
    rawpy = pytest.importorskip("rawpy")
    path = str(corpus_dir() / "real" / name)
    img = preview.render(dng.load(path), 400, dng.linear(path)).astype(np.float64) / 255
    linear = np.where(img <= 0.04045, img / 12.92, ((img + 0.055) / 1.055) ** 2.4).reshape(-1, 3).mean(0)
    with rawpy.imread(path) as raw:
        theirs = raw.postprocess(use_camera_wb=True, no_auto_bright=True, gamma=(1, 1), output_bps=16,
                                 half_size=True).reshape(-1, 3).mean(0)
    assert np.allclose(linear / linear[1], theirs / theirs[1], rtol=0.1)
