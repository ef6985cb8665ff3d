"""DNGs in Pillow, imageio and notebooks."""

import io

import numpy as np
import pytest

import dng
from conftest import corpus_dir

pytest.importorskip("PIL")
from PIL import Image  # noqa: E402

import dng.pillow  # noqa: E402,F401  (registers the plugin)

SOURCE = ("sdk", "cfa_rggb_12bit_1000x700.dng")


def test_image_open_gives_the_developed_picture():
    path = corpus_dir().joinpath(*SOURCE)
    with Image.open(path) as im:
        assert im.format == "DNG" and im.mode == "RGB"
        assert im.info["icc_profile"] == dng.icc_profile("srgb")
        size = im.size  # known before any pixel is developed
        exif = im.getexif()
        picture = np.asarray(im)
    assert np.array_equal(picture, dng.develop(path)) and size == (picture.shape[1], picture.shape[0])
    with dng.open(path) as f:
        first = f.tags(0)
    assert exif[271] == first[271] and exif[274] == 1


def test_draft_develops_small():
    path = corpus_dir().joinpath(*SOURCE)
    with Image.open(path) as im:
        mode, box = im.draft("RGB", (200, 200))
        assert mode == "RGB" and min(im.size) >= 200 and box == (0, 0, *im.size)
        small = np.asarray(im)
    assert np.array_equal(small, dng.develop(path, size=max(small.shape[:2])))
    with Image.open(path) as im:
        im.thumbnail((128, 128))
        assert max(im.size) == 128


def test_other_tiffs_and_broken_dngs():
    plain = io.BytesIO()
    Image.fromarray(np.zeros((4, 4, 3), np.uint8)).save(plain, format="TIFF")
    with Image.open(io.BytesIO(plain.getvalue())) as im:
        assert im.format == "TIFF"  # no DNGVersion: Pillow's own plugin
    truncated = corpus_dir() / "real" / "exiv2_IMG_1361_iPhone12Pro_ProRAW_trunc.dng"
    with Image.open(truncated) as im:
        assert im.format == "DNG"
        with pytest.raises(OSError, match="cannot be developed"):
            im.load()


def test_imageio_reads_through_the_plugin():
    iio = pytest.importorskip("imageio.v3")
    path = corpus_dir().joinpath(*SOURCE)
    assert np.array_equal(iio.imread(path, plugin="pillow"), dng.develop(path))


def test_notebook_summary(tmp_path):
    gpr = corpus_dir() / "real" / "gopro_hero6_GOPR0024.gpr"
    with dng.open(gpr) as f:
        page = f._repr_html_()
    assert "GoPro HERO6 Black" in page and "33.12689" in page and "data:image/png;base64," in page
    # Names are escaped; a file without a picture says why.
    odd = tmp_path / "<b>odd&.dng"
    odd.write_bytes(corpus_dir().joinpath("real", "exiv2_IMG_1361_iPhone12Pro_ProRAW_trunc.dng").read_bytes())
    with dng.open(odd) as f:
        page = f._repr_html_()
    assert "&lt;b&gt;odd&amp;.dng" in page and "<b>odd" not in page
    assert "no picture" in page


def test_loaded_images_hold_no_file(tmp_path):
    from conftest import open_fds
    path = tmp_path / "a.dng"
    dng.write(path, np.full((40, 60), 1000, np.uint16), preview=False)
    before = open_fds()
    for _ in range(20):
        with Image.open(path) as im:
            im.load()
    held = []
    for _ in range(20):  # without with: let go once loaded, as Pillow's plugins do
        im = Image.open(path)
        im.load()
        held.append(im)
    assert open_fds() == before
    assert np.array_equal(np.asarray(held[-1]), dng.develop(path))


def test_a_raw_image_past_pillows_limit_is_a_bomb(tmp_path, monkeypatch):
    """The picture is the crop's size; the decoding is the raw image's."""
    path = tmp_path / "big.dng"
    dng.write(path, np.full((100, 100), 1000, np.uint16), default_crop_origin=[40, 40], default_crop_size=[20, 20],
              preview=False)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 4000)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(path)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 8000)
    with pytest.warns(Image.DecompressionBombWarning):
        Image.open(path).close()
