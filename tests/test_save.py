"""ICC profiles of the output spaces, and pictures saved with them and the
capture's Exif."""

import io

import numpy as np
import pytest

import dng
from conftest import corpus_dir
from dng._render import colour as _colour

ImageCms = pytest.importorskip("PIL.ImageCms")
from PIL import Image  # noqa: E402

RGB = ["srgb", "display-p3", "adobe-rgb", "prophoto", "rec2020"]


@pytest.mark.parametrize("space", RGB + [s + "-linear" for s in RGB] + ["xyz-d50"])
def test_rgb_profiles_carry_the_spaces_colorants(space):
    data = dng.icc_profile(space)
    assert data == dng.icc_profile(space)  # the same bytes every time
    p = ImageCms.ImageCmsProfile(io.BytesIO(data)).profile
    assert p.version == 4.3 and p.xcolor_space == "RGB " and p.connection_space == "XYZ "
    colorants = np.array([p.red_colorant[0], p.green_colorant[0], p.blue_colorant[0]]).T
    want = _colour.rgb_to_xyz(space.removesuffix("-linear"))
    xy = lambda m: (m / m.sum(axis=0))[:2]  # noqa: E731  the primaries' chromaticities
    assert np.abs(xy(colorants) - xy(want)).max() < 1e-4
    assert np.allclose(colorants.sum(axis=1), (0.9642, 1.0, 0.8249), atol=1e-4)  # white: ICC's D50
    assert np.allclose(p.media_white_point[0], (0.9642, 1.0, 0.8249), atol=1e-4)


@pytest.mark.parametrize("space", ["srgb", "adobe-rgb", "prophoto", "rec2020", "gray-2.2", "gray-1.8"])
def test_profile_curves_are_the_renderers(space):
    """Little CMS decoding each 8-bit code through the profile lands on the
    linear value the renderer encodes to that code."""
    gray = space.startswith("gray")
    mode = "L" if gray else "RGB"
    linear_space = "gray-linear" if gray else space + "-linear"
    codes = np.arange(256, dtype=np.uint8)
    picture = Image.fromarray(codes[None, :] if gray else np.repeat(codes[None, :, None], 3, axis=2), mode)
    to_linear = ImageCms.buildTransform(ImageCms.ImageCmsProfile(io.BytesIO(dng.icc_profile(space))),
                                        ImageCms.ImageCmsProfile(io.BytesIO(dng.icc_profile(linear_space))),
                                        mode, mode, renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
    got = np.asarray(ImageCms.applyTransform(picture, to_linear)).reshape(256, -1)[:, 0].astype(float)
    kind = _colour.GRAYS[space] if gray else _colour._SPACES[space][1]
    fine = np.linspace(0, 1, 1 << 16)
    want = np.interp(codes / 255.0, _colour.encode_curve(kind, fine), fine) * 255
    assert np.abs(got - want).max() <= 1.0


def test_unknown_space_is_refused():
    with pytest.raises(ValueError, match="space must be one of"):
        dng.icc_profile("cmyk")


SOURCE = "sdk/cfa_rggb_12bit_1000x700.dng"


@pytest.mark.parametrize("ext", [".jpg", ".png", ".webp", ".tif"])
def test_display_p3_picture_converts_to_srgb(tmp_path, ext):
    path = corpus_dir() / SOURCE
    with dng.open(path) as f:
        p3, srgb = f.develop(space="display-p3", size=300), f.develop(space="srgb", size=300)
        out = tmp_path / f"p3{ext}"
        dng.save(out, p3, space="display-p3", source=f)
    with Image.open(out) as im:
        profile = im.info["icc_profile"] if ext != ".tif" else im.tag_v2[34675]
        assert profile == dng.icc_profile("display-p3")
        converted = ImageCms.profileToProfile(im.convert("RGB"), io.BytesIO(profile), ImageCms.createProfile("sRGB"))
        exif = im.getexif()
    diff = np.abs(np.asarray(converted).astype(int) - srgb)
    lossy = ext in (".jpg", ".webp")
    assert diff.mean() < (3 if lossy else 1.5) and np.percentile(diff, 99) <= (12 if lossy else 4)
    with dng.open(path) as f:
        want, first = f.tags("exif"), f.tags(0)
    assert exif[271] == first[271] and exif[272] == first[272]  # the camera
    assert exif.get(274) == 1 and exif.get(305, "").startswith("dng ")
    sub = exif.get_ifd(0x8769)
    assert sub.get(33434) == pytest.approx(want[33434]) and sub.get(36867) == want.get(36867)


def test_sixteen_bits_and_floats(tmp_path):
    a = (np.arange(48, dtype=np.uint16).reshape(4, 4, 3) * 1000)
    dng.save(tmp_path / "a.png", a, space="rec2020")
    with Image.open(tmp_path / "a.png") as im:
        assert im.info["icc_profile"] == dng.icc_profile("rec2020")
    tifffile = pytest.importorskip("tifffile")
    dng.save(tmp_path / "a.tif", a, space="rec2020")
    assert np.array_equal(tifffile.imread(tmp_path / "a.tif"), a)
    f = np.linspace(0, 4, 48, dtype=np.float32).reshape(4, 4, 3)
    dng.save(tmp_path / "f.tif", f, space="srgb-linear")
    with tifffile.TiffFile(tmp_path / "f.tif") as tf:
        assert np.array_equal(tf.asarray(), f) and tf.pages[0].tags[34675].value == dng.icc_profile("srgb-linear")
    g = np.arange(16, dtype=np.uint8).reshape(4, 4)
    dng.save(tmp_path / "g.png", g, space="gray-2.2")
    with Image.open(tmp_path / "g.png") as im:
        assert np.array_equal(np.asarray(im), g) and im.info["icc_profile"] == dng.icc_profile("gray-2.2")


@pytest.mark.parametrize("name,image,space,message", [
    ("a.bmp", np.zeros((2, 2, 3), np.uint8), "srgb", "must end in"),
    ("a.jpg", np.zeros((2, 2, 3), np.uint16), "srgb", "holds 8 bits"),
    ("a.png", np.zeros((2, 2, 3), np.float32), "srgb", "TIFF only"),
    ("a.png", np.zeros((2, 2, 5), np.uint8), "srgb", "1 to 4 channels"),
    ("a.png", np.zeros((2, 2), np.uint8), "srgb", "cannot be in the space"),
    ("a.png", np.zeros((2, 2, 3), np.uint8), "gray-2.2", "cannot be in the space"),
    ("a.png", np.zeros((2, 2, 3), np.uint8), "rgb", "space must be one of .*srgb.*camera, none"),
])
def test_save_refusals(tmp_path, name, image, space, message):
    with pytest.raises(ValueError, match=message):
        dng.save(tmp_path / name, image, space=space)
    assert list(tmp_path.iterdir()) == []


def test_a_picture_is_srgb_unless_said(tmp_path):
    dng.save(tmp_path / "a.png", np.zeros((2, 2, 3), np.uint8))
    with Image.open(tmp_path / "a.png") as im:
        assert im.info["icc_profile"] == dng.icc_profile("srgb")


def test_save_never_replaces_unasked(tmp_path):
    out = tmp_path / "a.png"
    out.write_bytes(b"mine")
    with pytest.raises(FileExistsError):
        dng.save(out, np.zeros((2, 2, 3), np.uint8), space="srgb")
    assert out.read_bytes() == b"mine" and len(list(tmp_path.iterdir())) == 1
    dng.save(out, np.zeros((2, 2, 3), np.uint8), space="srgb", overwrite=True)
    assert out.read_bytes().startswith(b"\x89PNG")
