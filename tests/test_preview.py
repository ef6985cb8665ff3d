"""dng-info --preview: dng.develop's picture in the format the file's name
asks for, framed and turned as the camera meant it."""
import sys

import numpy as np
import pytest
from conftest import run_cli

import dng
from dng._render import colour as _colour
from fixtures.dngfile import make_dng
from fixtures.tiffwriter import RATIONAL, SHORT, SRATIONAL, Tag

Image = pytest.importorskip("PIL.Image")

# Linear scene colours of four quadrants: red, green, blue, 18 % grey.
SCENE = [(0.8, 0.05, 0.05), (0.05, 0.6, 0.05), (0.05, 0.05, 0.7), (0.18, 0.18, 0.18)]
BLACK = [100, 300, 500, 700]  # a 2x2 black-level pattern, far apart so a wrong one shows
WHITE = 4095


def srational_matrix(m):
    return [(int(round(v * 1_000_000)), 1_000_000) for v in np.asarray(m).ravel()]


def scene_planes(h, w, neutral):
    """(h, w, 3) camera values before black: quadrant colours scaled by the neutral."""
    img = np.zeros((h, w, 3))
    for i, colour in enumerate(SCENE):
        ys, xs = divmod(i, 2)
        img[ys * h // 2:(ys + 1) * h // 2, xs * w // 2:(xs + 1) * w // 2] = colour
    return img * np.asarray(neutral)


def build(kind, pattern=(0, 1, 1, 2), neutral=(1.0, 1.0, 1.0)):
    """A file whose camera values, white-balanced, are linear sRGB (its
    ForwardMatrix1 is sRGB's to XYZ D50)."""
    h, w = 32, 48
    scene = scene_planes(h, w, neutral)
    black = np.tile(np.asarray(BLACK, float).reshape(2, 2), (h // 2, w // 2))[:, :, None]
    if kind == "cfa":
        chan = np.tile(np.asarray(pattern).reshape(2, 2), (h // 2, w // 2))
        values = np.take_along_axis(scene, chan[:, :, None], axis=2)
        levels = Tag(50714, SHORT, BLACK)
    else:
        values, black = scene, black.repeat(3, axis=2)
        levels = Tag(50714, SHORT, [b for b in BLACK for _ in range(3)])
    raw = np.round(black + values * (WHITE - black)).astype(np.uint16)
    ifd0 = [Tag(50728, RATIONAL, [(int(n * 10000), 10000) for n in neutral]),
            Tag(50964, SRATIONAL, srational_matrix(_colour.rgb_to_xyz("srgb"))),
            Tag(50721, SRATIONAL, srational_matrix(np.eye(3) * 2))]
    raw_tags = [Tag(50713, SHORT, [2, 2]), levels, Tag(50717, SHORT, [WHITE] * (1 if kind == "cfa" else 3))]
    return make_dng(raw[:, :, 0] if kind == "cfa" else raw, compression=7, tile=(16, 16), precision=12,
                    cfa_pattern=pattern, ifd0_tags=ifd0, raw_tags=raw_tags)


def quadrant_colours(img):
    """The colour at the centre of each quadrant: top-left, top-right, bottom-left, bottom-right."""
    h, w = img.shape[:2]
    return [img[y * h // 2 + h // 4, x * w // 2 + w // 4] for y in (0, 1) for x in (0, 1)]


CASES = [("cfa", (0, 1, 1, 2), (1.0, 1.0, 1.0)), ("cfa", (1, 2, 0, 1), (1.0, 1.0, 1.0)),  # GBRG
         ("cfa", (2, 1, 1, 0), (0.5, 1.0, 0.8)),  # BGGR, white balance
         ("linear", None, (0.6, 1.0, 0.9))]


def hue_of(pixel):
    """Which channel leads, or 'grey' when none does by 10%."""
    return "grey" if np.ptp(pixel) <= 0.1 * pixel.max() else "rgb"[int(np.argmax(pixel))]


@pytest.mark.parametrize("kind,pattern,neutral", CASES)
def test_known_colours(kind, pattern, neutral):
    """Whatever the pattern and white balance, each quadrant shows its colour."""
    img = dng.develop(build(kind, pattern or (0, 1, 1, 2), neutral), look="linear", dtype=np.float32)
    assert [hue_of(p) for p in quadrant_colours(img)][:3] == ["r", "g", "b"]


def test_sample_shows_the_chart_colours():
    from dngtools import sample
    data = sample.sample_dng()
    left, top = (int(v) for v in dng.info(data)["default_crop_origin"])
    img = dng.develop(data, look="linear", dtype=np.float32)
    encoded = np.where(img <= 0.0031308, img * 12.92, 1.055 * np.clip(img, 0, None) ** (1 / 2.4) - 0.055) * 255
    for i, colour in enumerate(sample.CHART):
        y = sample.TOP - top + (i // 6) * (sample.PATCH_H + sample.GAP) + sample.PATCH_H // 2
        x = sample.LEFT - left + (i % 6) * (sample.PATCH_W + sample.GAP) + sample.PATCH_W // 2
        assert np.abs(encoded[y - 3:y + 3, x - 3:x + 3].reshape(-1, 3).mean(axis=0) - colour).max() <= 2, i


def test_cli_writes_a_bounded_png(write, tmp_path):
    path = write(build("cfa"))
    out = tmp_path / "p.png"
    res = run_cli(path, "--preview", str(out), "--preview-size", "12")
    assert res.returncode == 0, res.stderr
    with Image.open(out) as im:
        assert im.format == "PNG" and max(im.size) == 12 and im.mode == "RGB"


@pytest.mark.parametrize("name,fmt", [("p.jpg", "JPEG"), ("p.jpeg", "JPEG"), ("p.tif", "TIFF"), ("p.PNG", "PNG")])
def test_preview_format_follows_the_file_name(write, tmp_path, name, fmt):
    path = write(build("cfa"))
    res = run_cli(path, "--preview", str(tmp_path / name), "--preview-size", "12")
    assert res.returncode == 0, res.stderr
    with Image.open(tmp_path / name) as im:
        assert im.format == fmt


@pytest.mark.parametrize("name", ["p.xyz", "p"])
def test_preview_format_pillow_cannot_write_is_refused(write, tmp_path, name):
    path = write(build("cfa"))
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
    path = write(build("cfa", (0, 1, 1, 0)))
    res = run_cli(path, "--preview", str(tmp_path / "x.png"))
    assert res.returncode == 1 and "Traceback" not in res.stderr
    assert res.stderr.strip().startswith(f"{path}: ") and "pattern" in res.stderr and len(res.stderr.splitlines()) == 1


def test_preview_is_cropped_and_turned_as_the_camera_meant(tmp_path):
    m = dng.load(build("cfa"))
    turned = tmp_path / "turned.dng"
    dng.write(turned, m["raw"], metadata=m, orientation=6)  # stored landscape, seen portrait: clockwise
    img = dng.develop(turned, look="linear", dtype=np.float32)
    assert img.shape[:2] == (48, 32)  # turned
    assert [hue_of(p) for p in quadrant_colours(img)][:2] == ["b", "r"] and hue_of(quadrant_colours(img)[3]) == "g"
    cropped = tmp_path / "cropped.dng"  # the left half of the active area
    dng.write(cropped, m["raw"], metadata=m, default_crop_origin=[0, 0], default_crop_size=[24, 32])
    img = dng.develop(cropped, look="linear", dtype=np.float32)
    assert img.shape[:2] == (32, 24) and hue_of(img[8, 12]) == "r" and hue_of(img[24, 12]) == "b"
    res = run_cli(str(turned), "--preview", str(tmp_path / "p.png"))
    with Image.open(tmp_path / "p.png") as im:
        assert res.returncode == 0 and im.size == (32, 48)


def test_cli_previews_standard_input(write, tmp_path):
    import subprocess
    from conftest import tool_env
    data = build("cfa")
    out = tmp_path / "p.png"
    res = subprocess.run([sys.executable, "-m", "dngtools.cli", "-", "--preview", str(out)], input=data,
                         capture_output=True, env=tool_env())
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode().startswith("<stdin>\n  image        48 x 32, CFA")
    with Image.open(out) as im:
        assert im.size == (48, 32)  # 1024 fits it: full size


@pytest.mark.parametrize("name", ["photoprism_canon_eos_6d_lossy.dng", "skia_sample_1mp_LG-H815_lossy.dng"])
def test_lossy_files_keep_the_colour_balance_libraw_sees(name):
    """Their samples are linear only after the MapPolynomials of OpcodeList2."""
    from conftest import corpus_dir
    rawpy = pytest.importorskip("rawpy")
    path = str(corpus_dir() / "real" / name)
    linear = dng.develop(path, look="linear", dtype=np.float32, size=400).reshape(-1, 3).mean(0)
    with rawpy.imread(path) as raw:
        theirs = raw.postprocess(use_camera_wb=True, no_auto_bright=True, gamma=(1, 1), output_bps=16,
                                 half_size=True).reshape(-1, 3).mean(0)
    assert np.allclose(linear / linear[1], theirs / theirs[1], rtol=0.1)
