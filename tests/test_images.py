"""Everything a DNG holds besides its raw image: the listing of its images,
each read as stored, the preview choice, depth distances, masks placed by
MaskSubArea, and damaged or hostile directories that must not block the
raw image."""
import io
import struct

import numpy as np
import pytest

import dng
from fixtures.dngfile import camera_ifd0_tags, make_dng, sample_image
from fixtures.images import (ALTERNATIVE_PREVIEW, DEPTH_MAP, ENHANCED, PREVIEW, SEMANTIC_MASK, TRANSPARENCY_MASK,
                             image_ifd)
from fixtures.tiffwriter import ASCII, BYTE, LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Blob, Ifd, Ref, Tag

imagecodecs = pytest.importorskip("imagecodecs")

RAW = sample_image(24, 32, 1, 12, seed=3)


def jpeg(a):
    return bytes(imagecodecs.jpeg8_encode(a, level=95))


def jxl(a):
    return bytes(imagecodecs.jpegxl_encode(a, lossless=True, effort=3))


def rgb8(h, w, seed):
    y, x = np.mgrid[0:h, 0:w]
    rng = np.random.default_rng(seed)
    return np.stack([(x * 255 // max(w - 1, 1)), (y * 255 // max(h - 1, 1)),
                     rng.integers(0, 256, (h, w))], -1).astype(np.uint8)


def smooth8(h, w):
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([40 + x * 4, 60 + y * 3, 100 + x + y], -1).astype(np.uint8)


def with_images(images, byteorder="<", ifd0_extra=()):
    blobs = [b for im in images for b in im.blobs]
    return make_dng(RAW, byteorder=byteorder, ifd0_tags=sorted(camera_ifd0_tags() + list(ifd0_extra),
                                                               key=lambda t: t.tag),
                    sub_ifds=[im.ifd for im in images], extra_ifds=blobs)


MASK_XMP = b'<x:xmpmeta xmlns:x="adobe:ns:meta/">sky</x:xmpmeta>'


def kinds_file(byteorder):
    """One of each kind, in several compressions."""
    thumb = rgb8(6, 8, 1)
    preview = smooth8(12, 16)
    depth = (np.arange(12 * 16, dtype=np.uint16).reshape(12, 16) * 300)
    alpha = np.tile(np.arange(32, dtype=np.uint8) * 8, (24, 1))
    enhanced = sample_image(24, 32, 3, 16, seed=4)
    mask = np.tile(np.linspace(0, 255, 16).astype(np.uint8), (12, 1))
    bo = byteorder
    images = [
        image_ifd("thumb", thumb, subfile_type=PREVIEW, photometric=2, byteorder=bo,
                  tags=[Tag(50966, ASCII, b"TestApp\0"), Tag(50970, LONG, [2])]),
        image_ifd("preview", preview, subfile_type=PREVIEW, photometric=6, compression=7, encode=jpeg, byteorder=bo,
                  tags=[Tag(50968, ASCII, b"Vivid\0"), Tag(50969, BYTE, bytes(range(16))),
                        Tag(50971, ASCII, b"2026-12-17T10:00:00Z\0")]),
        image_ifd("alt", rgb8(12, 16, 2), subfile_type=ALTERNATIVE_PREVIEW, photometric=2, byteorder=bo,
                  tags=[Tag(50970, LONG, [4])]),
        image_ifd("alpha", alpha, subfile_type=TRANSPARENCY_MASK, photometric=4, byteorder=bo),
        image_ifd("depth", depth, subfile_type=DEPTH_MAP, photometric=51177, byteorder=bo),
        image_ifd("enhanced", enhanced, subfile_type=ENHANCED, photometric=34892, byteorder=bo,
                  tags=[Tag(51182, ASCII, b"Enhanced=Denoise\0")]),
        image_ifd("sky", mask, subfile_type=SEMANTIC_MASK, photometric=52527, compression=34892, encode=jpeg,
                  byteorder=bo, tags=[Tag(52526, ASCII, b"urn:test:sky\0"), Tag(52528, ASCII, b"1\0"),
                                      Tag(52536, LONG, [2, 3, 20, 16]), Tag(700, BYTE, MASK_XMP)]),
    ]
    depth_tags = [Tag(51177, SHORT, [1]), Tag(51178, RATIONAL, [(1, 2)]), Tag(51179, RATIONAL, [(10, 1)]),
                  Tag(51180, SHORT, [1]), Tag(51181, SHORT, [1])]
    arrays = {"thumb": thumb, "preview": preview, "alt": rgb8(12, 16, 2), "alpha": alpha, "depth": depth,
              "enhanced": enhanced, "sky": mask}
    return with_images(images, bo, depth_tags), arrays


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_every_kind_is_listed_and_read_as_stored(byteorder):
    data, arrays = kinds_file(byteorder)
    listing = dng.images(data)
    got = [(e["kind"], e["ifd"], e["width"], e["height"], e["compression"]) for e in listing]
    assert got == [
        ("preview", "IFD0", 0, 0, 1),  # IFD 0 of this writer is typed a preview but holds no picture
        ("main", "IFD0/SubIFD 0", 32, 24, 1),
        ("preview", "IFD0/SubIFD 1", 8, 6, 1),
        ("preview", "IFD0/SubIFD 2", 16, 12, 7),
        ("alternative_preview", "IFD0/SubIFD 3", 16, 12, 1),
        ("transparency_mask", "IFD0/SubIFD 4", 32, 24, 1),
        ("depth_map", "IFD0/SubIFD 5", 16, 12, 1),
        ("enhanced", "IFD0/SubIFD 6", 32, 24, 1),
        ("semantic_mask", "IFD0/SubIFD 7", 16, 12, 34892),
    ]
    assert [e["index"] for e in listing] == list(range(9))
    assert [e["rendered"] for e in listing] == [False, False, True, True, True, False, False, False, False]
    tags = [e["tags"] for e in listing]
    assert tags[2] == {"preview_application_name": "TestApp", "preview_color_space": "srgb"}
    assert tags[3] == {"preview_settings_name": "Vivid", "preview_settings_digest": bytes(range(16)),
                       "preview_date_time": "2026-12-17T10:00:00Z", "preview_color_space": "srgb"}
    assert tags[4] == {"preview_color_space": "prophoto"}
    assert tags[6] == {"depth_format": 1, "depth_near": 0.5, "depth_far": 10.0, "depth_units": 1,
                       "depth_measure_type": 1}
    assert tags[7] == {"enhance_params": "Enhanced=Denoise"}
    assert tags[8] == {"semantic_name": "urn:test:sky", "semantic_instance_id": "1", "mask_sub_area": [2, 3, 20, 16],
                       "xmp": MASK_XMP.decode()}
    # Samples as stored: lossless kinds exactly, JPEG as the codec decodes it.
    order = {"thumb": 2, "alt": 4, "alpha": 5, "depth": 6, "enhanced": 7}
    for name, index in order.items():
        a = dng.read_image(data, index)
        assert a.dtype == arrays[name].dtype and np.array_equal(a, arrays[name]), name
    for name, index in (("preview", 3), ("sky", 8)):
        a = dng.read_image(data, index)
        stream = imagecodecs.jpeg8_decode(jpeg(arrays[name]))
        assert a.dtype == np.uint8 and np.array_equal(a, stream), name
        assert np.abs(a.astype(int) - arrays[name]).mean() < 3, name
    assert np.array_equal(dng.read_image(data, 1), dng.load_raw(data))


def test_jpeg_xl_and_deflate_images():
    if not imagecodecs.JPEGXL.available:
        pytest.skip("imagecodecs was built without JPEG XL")
    picture = smooth8(12, 16)
    depth = (np.arange(12 * 16, dtype=np.uint16).reshape(12, 16) * 100)
    import zlib
    images = [image_ifd("jxl", picture, subfile_type=PREVIEW, photometric=2, compression=52546, encode=jxl),
              image_ifd("deflate", depth, subfile_type=DEPTH_MAP, photometric=51177, compression=8,
                        encode=lambda a: zlib.compress(a.astype("<u2").tobytes()))]
    data = with_images(images)
    assert np.array_equal(dng.read_image(data, 2), picture)  # lossless JXL
    assert np.array_equal(dng.read_image(data, 3), depth)
    stream, kind = dng.preview_bytes(data)
    assert kind == "jxl" and np.array_equal(imagecodecs.jpegxl_decode(stream), picture)


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_lossless_jpeg_masks_and_depth(byteorder):
    from fixtures import ljpeg
    alpha = np.tile(np.arange(40, dtype=np.uint16) * 1500, (30, 1))
    depth = (np.arange(12 * 16, dtype=np.uint16).reshape(12, 16) * 3)
    images = [image_ifd("alpha", alpha, subfile_type=TRANSPARENCY_MASK, photometric=4, compression=7,
                        encode=lambda a: ljpeg.encode(a, 16), byteorder=byteorder),
              image_ifd("depth", depth.astype(np.uint8), subfile_type=DEPTH_MAP, photometric=51177, compression=7,
                        encode=lambda a: ljpeg.encode(a.astype(np.uint16), 8), byteorder=byteorder)]
    data = with_images(images, byteorder)
    assert np.array_equal(dng.transparency(data), alpha)
    got = dng.read_image(data, 3)
    assert got.dtype == np.uint8 and np.array_equal(got, depth.astype(np.uint8))


def test_preview_choice():
    small, middle, large = rgb8(6, 8, 1), smooth8(30, 40), smooth8(60, 80)
    images = [image_ifd("m", middle, subfile_type=PREVIEW, photometric=6, compression=7, encode=jpeg),
              image_ifd("s", small, subfile_type=PREVIEW, photometric=2),
              image_ifd("l", large, subfile_type=PREVIEW, photometric=6, compression=7, encode=jpeg),
              # neither an alternative preview nor reduced raw data is taken
              image_ifd("a", smooth8(90, 120), subfile_type=ALTERNATIVE_PREVIEW, photometric=2),
              image_ifd("r", np.zeros((100, 150), np.uint16), subfile_type=PREVIEW, photometric=32803)]
    data = with_images(images)
    assert dng.preview(data).shape == (60, 80, 3)
    assert dng.preview(data, min_size=30).shape == (30, 40, 3)
    assert dng.preview(data, min_size=8).shape == (6, 8, 3)
    assert dng.preview(data, min_size=500).shape == (60, 80, 3)  # none reaches it: the largest
    stream, kind = dng.preview_bytes(data, min_size=40)
    assert kind == "jpeg" and stream == jpeg(middle)  # byte for byte as embedded
    assert dng.preview_bytes(data, min_size=8) is None  # stored uncompressed: not one stream
    with pytest.raises(ValueError, match="min_size must be a number of pixels above 0"):
        dng.preview(data, min_size=0)
    plain = make_dng(RAW)
    assert dng.preview(plain) is None and dng.preview_bytes(plain) is None
    assert dng.depth(plain) is None and dng.transparency(plain) is None and dng.semantic_masks(plain) == {}
    # a file object and a path give the same
    assert np.array_equal(dng.preview(io.BytesIO(data)), dng.preview(data))


def test_ifd0_picture_without_a_type_is_a_preview():
    """iPhone ProRAW: IFD 0 holds a full-size JPEG, the raw image is a SubIFD."""
    picture = smooth8(24, 32)
    stream = jpeg(picture)
    own = [t for t in camera_ifd0_tags()]
    from fixtures.images import image_tags
    ifd0 = sorted(own + image_tags(picture, photometric=6, compression=7, data="pv", length=len(stream))
                  + [Tag(274, SHORT, [6])], key=lambda t: t.tag)
    data = make_dng(RAW, ifd0_tags=ifd0, extra_ifds=[Blob("pv", stream)])
    # make_dng marks IFD 0 as a preview (type 1); a file without the tag:
    patched = data.replace(struct.pack("<HHII", 254, 4, 1, 1), struct.pack("<HHII", 255, 4, 1, 1), 1)
    for f in (data, patched):
        listing = dng.images(f)
        assert [e["kind"] for e in listing] == ["preview", "main"]
        assert listing[0]["tags"]["orientation"] == 6
        stored = imagecodecs.jpeg8_decode(stream)
        assert np.array_equal(dng.preview(f, orient=False), stored)
        assert np.array_equal(dng.preview(f), np.rot90(stored, -1))  # upright, as develop turns it
        # the stream with an Exif Orientation before its coded data, which is untouched
        upright, kind = dng.preview_bytes(f)
        at = upright.index(b"\xff\xe1")
        app1_end = at + 2 + struct.unpack(">H", upright[at + 2:at + 4])[0]
        assert kind == "jpeg" and upright[:at] + upright[app1_end:] == stream
        from PIL import Image
        with Image.open(io.BytesIO(upright)) as shown:
            assert shown.getexif()[0x112] == 6
            assert np.array_equal(np.asarray(shown), stored)


DEPTH_CASES = [  # format, near, far, codes -> distances
    (1, (1, 2), (10, 1), [0, 65535, 32768], [0.5, 10.0, 0.5 + 9.5 * 32768 / 65535]),
    (2, (1, 1), (4, 1), [0, 65535, 21845], [1.0, 4.0, 4 / (4 - 3 * 21845 / 65535)]),
    (2, (1, 1), (1, 0), [0, 32768], [1.0, 1 / (1 - 32768 / 65535)]),  # far = 1/0: infinity
    (1, (1, 1), (1, 0), [0, 5], [1.0, np.inf]),
    (0, (1, 1), (4, 1), [0, 5], [np.nan, np.nan]),  # unknown format
]


@pytest.mark.parametrize("form,near,far,codes,want", DEPTH_CASES)
def test_depth_distances(form, near, far, codes, want):
    depth = np.array([codes], np.uint16)
    images = [image_ifd("depth", depth, subfile_type=DEPTH_MAP, photometric=51177)]
    tags = [Tag(51177, SHORT, [form]), Tag(51178, RATIONAL, [near]), Tag(51179, RATIONAL, [far])]
    got = dng.depth(with_images(images, ifd0_extra=tags))
    assert got.dtype == np.float32 and got.shape == (1, len(codes))
    assert np.allclose(got[0], want, rtol=1e-6, equal_nan=True)


@pytest.mark.parametrize("area,placed", [
    ([2, 3, 20, 16], True), ([0, 0, 16, 12], True),
    ([5, 0, 16, 12], False),  # top + height past the full height
    ([0, 5, 16, 12], False),  # left + width past the full width
    ([0, 0, 100000, 100000], None),  # more samples than the file allows: left out, or an error by name
])
def test_semantic_masks_placed_by_mask_sub_area(area, placed):
    mask = np.tile(np.linspace(1, 255, 16).astype(np.uint8), (12, 1))
    images = [image_ifd("sky", mask, subfile_type=SEMANTIC_MASK, photometric=52527,
                        tags=[Tag(52526, ASCII, b"sky\0"), Tag(52536, LONG, area)]),
              image_ifd("skin", mask // 2, subfile_type=SEMANTIC_MASK, photometric=52527,
                        tags=[Tag(52526, ASCII, b"skin\0")])]
    data = with_images(images)
    masks = dng.semantic_masks(data)
    assert np.array_equal(masks["skin"], mask // 2)
    if placed is None:
        assert sorted(masks) == ["skin"]
        with pytest.raises(dng.DngError, match="^the semantic mask 'sky' .*: its 10000000000 samples are more"):
            dng.semantic_masks(data, names="sky")
        return
    assert sorted(masks) == ["skin", "sky"]
    assert sorted(dng.semantic_masks(data, names="sky")) == ["sky"]  # a str is one name, matched whole
    assert dng.semantic_masks(data, names="sk") == {}
    if placed:
        top, left, width, height = area
        want = np.zeros((height, width), np.uint8)
        want[top:top + 12, left:left + 16] = mask
        assert np.array_equal(masks["sky"], want)
    else:
        assert np.array_equal(masks["sky"], mask)


def test_transparency_mask():
    alpha = np.tile(np.arange(32, dtype=np.uint16) * 2000, (24, 1))
    got = dng.transparency(with_images([image_ifd("a", alpha, subfile_type=TRANSPARENCY_MASK, photometric=4)]))
    assert got.dtype == np.uint16 and np.array_equal(got, alpha)


def test_a_damaged_image_never_blocks_the_raw_image():
    good = image_ifd("sky", np.full((4, 4), 9, np.uint8), subfile_type=SEMANTIC_MASK, photometric=52527,
                     tags=[Tag(52526, ASCII, b"sky\0")])
    broken_mask = Ifd("bad", [Tag(254, LONG, [SEMANTIC_MASK]), Tag(256, LONG, [4]), Tag(257, LONG, [4]),
                              Tag(258, SHORT, [8]), Tag(259, SHORT, [1]), Tag(262, SHORT, [52527]),
                              Tag(273, LONG, [10**9]), Tag(277, SHORT, [1]), Tag(278, LONG, [4]),
                              Tag(279, LONG, [16]), Tag(52526, ASCII, b"cloud\0")])
    broken_preview = Ifd("badpv", [Tag(254, LONG, [PREVIEW]), Tag(256, LONG, [8]), Tag(257, LONG, [8]),
                                   Tag(258, SHORT, [8, 8, 8]), Tag(259, SHORT, [7]), Tag(262, SHORT, [6]),
                                   Tag(273, LONG, [Ref("junk")]), Tag(277, SHORT, [3]), Tag(278, LONG, [8]),
                                   Tag(279, LONG, [20])])
    data = make_dng(RAW, sub_ifds=[broken_preview, broken_mask, good.ifd], extra_ifds=[*good.blobs,
                                                                                     Blob("junk", b"\0" * 20)])
    assert np.array_equal(dng.load_raw(data), RAW) and np.array_equal(dng.load(data)["raw"], RAW)
    assert [e["kind"] for e in dng.images(data)] == ["preview", "main", "preview", "semantic_mask", "semantic_mask"]
    with pytest.raises(dng.DngError):
        dng.preview(data)
    with pytest.raises(dng.DngError):
        dng.read_image(data, 3)
    assert list(dng.semantic_masks(data)) == ["sky"]  # the damaged one is left out
    with pytest.raises(IndexError, match="image 9: the file holds 5"):
        dng.read_image(data, 9)
    with pytest.raises(ValueError, match="index must be a number of 0 or more"):
        dng.read_image(data, -1)


def test_the_directory_walk_is_bounded():
    # SubIFDs that point back at IFD 0 and at themselves, a chain deeper than
    # the walk goes, and thousands of entries to one directory.
    deep = [Ifd(f"d{i}", [Tag(254, LONG, [1]), Tag(330, LONG, [Ref(f"d{i + 1}")])]) for i in range(8)]
    deep.append(Ifd("d8", [Tag(254, LONG, [1])]))
    loop = Ifd("loop", [Tag(254, LONG, [1]), Tag(330, LONG, [Ref("loop"), Ref("ifd0")])])
    many = [Ifd(f"m{i}", [Tag(254, LONG, [4])]) for i in range(300)]
    data = make_dng(RAW, sub_ifds=[loop, deep[0], *many], extra_ifds=deep[1:])
    listing = dng.images(data)
    assert len(listing) == 256
    where = [e["ifd"] for e in listing]
    assert where[:3] == ["IFD0", "IFD0/SubIFD 0", "IFD0/SubIFD 1"]  # the raw image, then the loop once
    assert "IFD0/SubIFD 2/SubIFD 0/SubIFD 0/SubIFD 0" in where
    assert not any(w.count("SubIFD") > 4 for w in where)
    assert np.array_equal(dng.load_raw(data), RAW)


def test_dng_info_lists_and_extracts(tmp_path):
    from conftest import run_cli
    data, arrays = kinds_file("<")
    src = tmp_path / "f.dng"
    src.write_bytes(data)
    r = run_cli(str(src))
    assert r.returncode == 0, r.stderr
    assert "  images       0: preview, no picture, in IFD0\n" in r.stdout
    assert "               1: main, 32 x 24, 1x16-bit, uncompressed, in IFD0/SubIFD 0\n" in r.stdout
    assert "               3: preview srgb, 16 x 12, 3x8-bit, JPEG, in IFD0/SubIFD 2\n" in r.stdout
    assert "               8: semantic_mask 'urn:test:sky', 16 x 12, 1x8-bit, lossy JPEG, in IFD0/SubIFD 7" in r.stdout
    import json
    listed = json.loads(run_cli(str(src), "--json").stdout)[0]["images"]
    assert listed[3]["tags"]["preview_settings_digest"] == {"length": 16, "hex_prefix": bytes(range(16)).hex()}
    # the embedded JPEG byte for byte; decoded for other names; arrays as .npy
    r = run_cli(str(src), "--extract", "preview", "-o", str(tmp_path / "p.jpg"))
    assert r.returncode == 0 and "(the embedded JPEG stream" in r.stdout
    assert (tmp_path / "p.jpg").read_bytes() == jpeg(arrays["preview"])
    r = run_cli(str(src), "--extract", "preview", "-o", str(tmp_path / "p.png"))
    from PIL import Image
    assert r.returncode == 0 and np.array_equal(np.asarray(Image.open(tmp_path / "p.png")), dng.preview(data))
    assert run_cli(str(src), "--extract", "depth", "-o", str(tmp_path / "d.npy")).returncode == 0
    assert np.array_equal(np.load(tmp_path / "d.npy"), dng.depth(data))
    assert run_cli(str(src), "--extract", "depth", "-o", str(tmp_path / "d.png")).returncode == 0
    assert np.array_equal(np.asarray(Image.open(tmp_path / "d.png")), arrays["depth"])
    assert run_cli(str(src), "--extract", "mask", "urn:test:sky", "-o", str(tmp_path / "m.npy")).returncode == 0
    assert np.array_equal(np.load(tmp_path / "m.npy"), dng.semantic_masks(data)["urn:test:sky"])
    assert run_cli(str(src), "--extract", "7", "-o", str(tmp_path / "e.tif")).returncode == 0
    import tifffile
    assert np.array_equal(tifffile.imread(tmp_path / "e.tif"), arrays["enhanced"])
    # refusals: an existing file stays as it was; unknown names say what there is
    (tmp_path / "keep.jpg").write_bytes(b"mine")
    r = run_cli(str(src), "--extract", "preview", "-o", str(tmp_path / "keep.jpg"))
    assert r.returncode == 1 and "exists; --extract writes a new file only" in r.stderr
    assert (tmp_path / "keep.jpg").read_bytes() == b"mine"
    r = run_cli(str(src), "--extract", "mask", "cloud", "-o", str(tmp_path / "c.png"))
    assert r.returncode == 1 and "no semantic mask named 'cloud' (the file has 'urn:test:sky')" in r.stderr
    assert not (tmp_path / "c.png").exists()
    for args, message in ((["--extract", "preview"], "give -o too"), (["-o", "x.png"], "give --extract too"),
                          (["--extract", "mask", "-o", "x.png"], "--extract mask NAME"),
                          (["--extract", "thumbnail", "-o", "x.png"], "not 'thumbnail'")):
        r = run_cli(str(src), *args)
        assert r.returncode == 2 and message in r.stderr, args


def test_develop_uses_the_enhanced_image():
    from colour_model import CASES, case_dng
    case = CASES["single, neutral"]
    rng = np.random.default_rng(9)
    pixels = rng.uniform(0.05, 0.8, (24, 32, 3))
    # The enhanced image: demosaiced, linear, camera colours, black 1000.
    codes = np.round(1000 + pixels * (65535 - 1000)).astype(np.uint16)
    enhanced = image_ifd("enh", codes, subfile_type=ENHANCED, photometric=34892,
                         tags=[Tag(51182, ASCII, b"Enhanced\0"), Tag(50714, SHORT, [1000])])
    as_linear_raw = case_dng(case, pixels)  # the same samples as a LinearRaw image, the same colour tags
    base = dng.info(as_linear_raw)
    ifd0 = [t for t in camera_ifd0_tags() if t.tag not in (50721, 50728, 50778)]
    from colour_model import srational
    ifd0 += [Tag(50721, 10, srational(case["cm1"])), Tag(50778, SHORT, [case["ill1"]]),
             Tag(50728, RATIONAL, srational(case["neutral"]))]
    mosaic = sample_image(24, 32, 1, 12, seed=7)
    data = make_dng(mosaic, ifd0_tags=sorted(ifd0, key=lambda t: t.tag), raw_tags=[Tag(50717, SHORT, [4095])],
                    sub_ifds=[enhanced.ifd], extra_ifds=enhanced.blobs)
    assert dng.info(data)["colour"]["color_matrix_1"] == base["colour"]["color_matrix_1"]
    for look in ("linear", "display"):
        got = dng.develop(data, look=look, dtype=np.float32)
        want = dng.develop(as_linear_raw, look=look, dtype=np.float32)
        # the same values quantised over 64535 codes rather than 65535: steep curves show it a little
        assert np.abs(got - want).max() < (2e-4 if look == "linear" else 2e-3), look
    raw_only = make_dng(mosaic, ifd0_tags=sorted(ifd0, key=lambda t: t.tag), raw_tags=[Tag(50717, SHORT, [4095])])
    assert np.array_equal(dng.develop(data, enhanced=False), dng.develop(raw_only))
    # its own crop wins over the raw image's
    cropped = image_ifd("enh", codes, subfile_type=ENHANCED, photometric=34892,
                        tags=[Tag(51182, ASCII, b"Enhanced\0"), Tag(50719, LONG, [4, 2]), Tag(50720, LONG, [20, 16])])
    data = make_dng(mosaic, ifd0_tags=sorted(ifd0, key=lambda t: t.tag), raw_tags=[Tag(50717, SHORT, [4095])],
                    sub_ifds=[cropped.ifd], extra_ifds=cropped.blobs)
    assert dng.develop(data).shape == (16, 20, 3)


@pytest.mark.parametrize("method", [0, 1])
def test_rgb_tables_named_after_masks_apply_by_the_masks(method):
    from test_develop import PURE, rgb_tables_bytes, single_ifd0, twisted_table
    pixels = np.random.default_rng(12).uniform(0.05, 0.8, (16, 24, 3))
    samples = np.round(pixels * 65535).astype(np.uint16)
    background, sky = twisted_table(9, 1), twisted_table(9, 2)

    def file(tables, mask=None):
        tags = single_ifd0() + PURE + [Tag(52543, UNDEFINED, rgb_tables_bytes(tables, method=method))]
        images = [] if mask is None else [image_ifd("m", mask, subfile_type=SEMANTIC_MASK, photometric=52527,
                                                    tags=[Tag(52526, ASCII, b"urn:test:sky\0")])]
        return make_dng(samples, ifd0_tags=sorted(tags, key=lambda t: t.tag), raw_tags=[Tag(50717, SHORT, [65535] * 3)],
                        sub_ifds=[i.ifd for i in images], extra_ifds=[b for i in images for b in i.blobs])
    # A half-size mask: sky (255) on the left, none (0) on the right, half in the middle band.
    mask = np.zeros((8, 12), np.uint8)
    mask[:, :4], mask[:, 4:8] = 255, 128
    both = [("", background, 1, 1, 0, 0), ("urn:test:sky", sky, 1, 1, 0, 0)]
    got = dng.develop(file(both, mask), space="prophoto", dtype=np.float32)
    only_background = dng.develop(file([("", background, 1, 1, 0, 0)]), space="prophoto", dtype=np.float32)
    only_sky = dng.develop(file([("", sky, 1, 1, 0, 0)]), space="prophoto", dtype=np.float32)
    # Away from the edges of the upsampled mask: exactly one table or the other.
    assert np.allclose(got[:, :6], only_sky[:, :6], atol=1e-6)
    assert np.allclose(got[:, 18:], only_background[:, 18:], atol=1e-6)
    middle = got[:, 10:14]
    if method == 0:  # a weighted sum of the two tables' results: between them (ProPhoto: channel by channel)
        lo, hi = np.minimum(only_sky, only_background)[:, 10:14], np.maximum(only_sky, only_background)[:, 10:14]
        assert np.all(middle >= lo - 1e-5) and np.all(middle <= hi + 1e-5)
    # sequential: the sky table works on the background table's half-way result
    assert np.abs(middle - only_background[:, 10:14]).max() > 0.01 and np.abs(middle - only_sky[:, 10:14]).max() > 0.01
    # Without the mask the named table waits: the background alone.
    assert np.allclose(dng.develop(file(both), space="prophoto", dtype=np.float32), only_background, atol=1e-6)


def test_many_directories_sharing_one_stream_or_value_cost_what_the_file_holds():
    """A few kilobytes may list hundreds of masks that all point at one
    Deflate stream, or at one large XMP packet: what is decoded or copied
    stays within what the file's size accounts for."""
    import zlib
    stream = zlib.compress(np.zeros((1024, 1024), np.uint8).tobytes(), 9)
    xmp = b"<x:xmpmeta>" + b" " * 20000 + b"</x:xmpmeta>"
    masks = []
    for i in range(200):
        masks.append(Ifd(f"m{i}", [
            Tag(254, LONG, [SEMANTIC_MASK]), Tag(256, LONG, [1024]), Tag(257, LONG, [1024]), Tag(258, SHORT, [8]),
            Tag(259, SHORT, [8]), Tag(262, SHORT, [52527]), Tag(273, LONG, [Ref("z")]), Tag(277, SHORT, [1]),
            Tag(278, LONG, [1024]), Tag(279, LONG, [len(stream)]), Tag(700, BYTE, count=len(xmp), offset=Ref("x")),
            Tag(52526, ASCII, f"mask{i}\0".encode())]))
    data = make_dng(RAW, sub_ifds=masks, extra_ifds=[Blob("z", stream), Blob("x", xmp)])
    listing = dng.images(data)
    assert len(listing) == 202 and [e["kind"] for e in listing[2:]] == ["semantic_mask"] * 200
    with_xmp = [e for e in listing if "xmp" in e["tags"]]
    assert 1 <= len(with_xmp) <= len(data) // len(xmp)  # the packet copied as often as the file has room for
    decoded = dng.semantic_masks(data)
    assert 1 <= len(decoded) <= 1024 * len(data) // (1024 * 1024)
    assert all(m.shape == (1024, 1024) and not m.any() for m in decoded.values())
    assert list(dng.semantic_masks(data, names={"mask7"})) == ["mask7"]


def test_dng_info_rescues_the_preview_of_a_raw_image_it_cannot_read(tmp_path):
    import json

    from conftest import run_cli
    picture = smooth8(24, 32)
    pv = image_ifd("pv", picture, subfile_type=PREVIEW, photometric=6, compression=7, encode=jpeg)
    src = tmp_path / "lzw.dng"
    src.write_bytes(make_dng(RAW, compression=5, encode=lambda part: b"\0" * 64, sub_ifds=[pv.ifd],
                             extra_ifds=pv.blobs))
    r = run_cli(str(src))
    assert r.returncode == 1
    assert "  raw          cannot be read: Unsupported compression: 5 (LZW)" in r.stdout
    assert "TestMake / TestModel X1" in r.stdout and "2: preview srgb, 32 x 24, 3x8-bit, JPEG" in r.stdout
    assert r.stderr.count("\n") == 1 and "the raw image cannot be read: Unsupported compression: 5" in r.stderr
    shown = json.loads(run_cli(str(src), "--json").stdout)[0]
    assert shown["raw_error"].startswith("Unsupported compression: 5") and "raw" not in shown
    assert shown["make"] == "TestMake"
    r = run_cli(str(src), "--extract", "preview", "-o", str(tmp_path / "p.jpg"))
    assert r.returncode == 1 and (tmp_path / "p.jpg").read_bytes() == jpeg(picture)
    r = run_cli(str(src), "--preview", str(tmp_path / "q.png"))
    assert r.returncode == 1 and "no --preview: the raw image cannot be read" in r.stderr
    assert "--extract preview -o OUT" in r.stderr
    assert not (tmp_path / "q.png").exists()


def test_a_preview_that_is_not_its_stream():
    """Writers leave placeholders where a JPEG should be."""
    dummy = b"<Dummy JpgFromRaw image data>"
    pv = Ifd("pv", [Tag(254, LONG, [PREVIEW]), Tag(256, LONG, [32]), Tag(257, LONG, [24]),
                    Tag(258, SHORT, [8, 8, 8]), Tag(259, SHORT, [7]), Tag(262, SHORT, [6]),
                    Tag(273, LONG, [Ref("dummy")]), Tag(277, SHORT, [3]), Tag(278, LONG, [24]),
                    Tag(279, LONG, [len(dummy)])])
    data = make_dng(RAW, sub_ifds=[pv], extra_ifds=[Blob("dummy", dummy)])
    with pytest.raises(dng.DngError, match=r"^the preview \(IFD0/SubIFD 1\) is not a JPEG stream: its data starts "
                                           r"with 3c 44 75 6d"):
        dng.preview_bytes(data)
    with pytest.raises(dng.DngError):
        dng.preview(data)
    assert np.array_equal(dng.load_raw(data), RAW)


@pytest.mark.parametrize("orientation", range(1, 9))
def test_previews_turn_as_develop_turns(orientation):
    picture = rgb8(6, 10, 3)
    pv = image_ifd("pv", picture, subfile_type=PREVIEW, photometric=2)
    data = with_images([pv], ifd0_extra=[Tag(274, SHORT, [orientation])])
    from dng._read.images import oriented
    assert np.array_equal(dng.preview(data), oriented(picture, orientation))
    assert np.array_equal(dng.preview(data, orient=False), picture)
    assert dng.preview_bytes(data) is None  # uncompressed: no stream to give


def test_a_damaged_mask_sub_area_blocks_nothing():
    mask = np.full((12, 16), 200, np.uint8)
    for area in ([(0, 0), (1, 0), (16, 1), (12, 1)], [(1, 2), (0, 1), (16, 1), (12, 1)]):  # NaN, inf; 0.5
        sky = image_ifd("sky", mask, subfile_type=SEMANTIC_MASK, photometric=52527,
                        tags=[Tag(52526, ASCII, b"sky\0"), Tag(52536, RATIONAL, area)])
        data = with_images([sky])
        entry = [e for e in dng.images(data) if e["kind"] == "semantic_mask"][0]
        assert "mask_sub_area" not in entry["tags"]
        assert np.array_equal(dng.semantic_masks(data)["sky"], mask)  # as stored
        assert np.array_equal(dng.load_raw(data), RAW)


def test_a_mask_that_cannot_be_read_is_named_when_asked_for():
    broken = Ifd("bad", [Tag(254, LONG, [SEMANTIC_MASK]), Tag(256, LONG, [4]), Tag(257, LONG, [4]),
                         Tag(258, SHORT, [8]), Tag(259, SHORT, [7]), Tag(262, SHORT, [52527]),
                         Tag(273, LONG, [Ref("junk")]), Tag(277, SHORT, [1]), Tag(278, LONG, [4]),
                         Tag(279, LONG, [16]), Tag(52526, ASCII, b"cloud\0")])
    data = make_dng(RAW, sub_ifds=[broken], extra_ifds=[Blob("junk", b"\0" * 16)])
    assert dng.semantic_masks(data) == {}
    with pytest.raises(dng.DngError, match=r"^the semantic mask 'cloud' \(IFD0/SubIFD 1\) cannot be read: "):
        dng.semantic_masks(data, names=["cloud"])


@pytest.mark.parametrize("form,near,far", [
    (1, (-1, 1), (4, 1)),  # a distance below 0
    (2, (0, 1), (4, 1)),  # the inverse form's 1/near does not exist
    (2, (-2, 1), (4, 1)),  # would put 1/d through a pole
    (1, (4, 1), (1, 1)),  # far before near
])
def test_impossible_depth_ranges_give_no_distances(form, near, far):
    depth = np.array([[0, 30000, 65535]], np.uint16)
    tags = [Tag(51177, SHORT, [form]), Tag(51178, SRATIONAL, [near]), Tag(51179, RATIONAL, [far])]
    got = dng.depth(with_images([image_ifd("depth", depth, subfile_type=DEPTH_MAP, photometric=51177)],
                                ifd0_extra=tags))
    assert got.dtype == np.float32 and np.isnan(got).all()


def test_a_float_depth_map_is_refused():
    depth = np.linspace(0, 1, 12, dtype=np.float32).reshape(3, 4)
    tags = [Tag(51177, SHORT, [1]), Tag(51178, RATIONAL, [(1, 1)]), Tag(51179, RATIONAL, [(4, 1)])]
    data = with_images([image_ifd("depth", depth, subfile_type=DEPTH_MAP, photometric=51177)], ifd0_extra=tags)
    with pytest.raises(dng.DngError, match="depth maps are 8 or 16-bit whole numbers"):
        dng.depth(data)


def test_a_stream_of_more_bits_than_its_directory_says_is_refused():
    from fixtures import ljpeg
    mask = np.arange(16 * 12, dtype=np.uint16).reshape(12, 16) * 300
    sky = image_ifd("sky", mask.astype(np.uint8), subfile_type=SEMANTIC_MASK, photometric=52527, compression=7,
                    encode=lambda a: ljpeg.encode(mask, 16), tags=[Tag(52526, ASCII, b"sky\0")])
    data = with_images([sky])
    with pytest.raises(dng.DngError, match=r"holds samples up to 57300 where BitsPerSample says 8 bits"):
        dng.read_image(data, 2)


@pytest.mark.parametrize("declared", [(16000, 16000), (12000, 40)])
def test_a_jpeg_larger_than_its_directory_is_refused_before_decoding(declared):
    picture = smooth8(64, 64)
    stream = bytearray(jpeg(picture))
    sof = stream.index(b"\xff\xc0")
    stream[sof + 5:sof + 9] = struct.pack(">HH", declared[1], declared[0])
    pv = image_ifd("pv", picture, subfile_type=PREVIEW, photometric=6, compression=7, encode=lambda a: bytes(stream))
    data = with_images([pv])
    with pytest.raises(dng.DngError, match=rf"declares {declared[0]}x{declared[1]}x3 samples, more than its 64x64 "
                                           "cell holds"):
        dng.preview(data)
    assert np.array_equal(dng.load_raw(data), RAW)


def test_a_scaled_mask_weighs_its_table_as_the_reference_scales_it():
    from test_develop import PURE, rgb_tables_bytes, single_ifd0
    from test_mask_scale import model
    pixels = np.random.default_rng(14).uniform(0.05, 0.8, (12, 16, 3))
    samples = np.round(pixels * 65535).astype(np.uint16)
    # constant tables: the picture is sky's colour where the mask is 1, black where it is 0
    sky = np.full((2, 2, 2, 3), 0.4)
    tables = rgb_tables_bytes([("", np.zeros((2, 2, 2, 3)), 1, 0, 4, 0), ("urn:test:sky", sky, 1, 0, 4, 0)])
    mask = np.zeros((6, 8), np.uint8)
    mask[:, 3:], mask[2:4, 5] = 255, 40  # a sharp edge, and a dip
    sky_ifd = image_ifd("m", mask, subfile_type=SEMANTIC_MASK, photometric=52527,
                        tags=[Tag(52526, ASCII, b"urn:test:sky\0")])
    tags = single_ifd0() + PURE + [Tag(52543, UNDEFINED, tables)]
    data = make_dng(samples, ifd0_tags=sorted(tags, key=lambda t: t.tag), raw_tags=[Tag(50717, SHORT, [65535] * 3)],
                    sub_ifds=[sky_ifd.ifd], extra_ifds=sky_ifd.blobs)
    got = dng.develop(data, space="prophoto", dtype=np.float32)
    # back through ProPhoto's transfer curve to the weight
    linear = np.where(got < 16 / 512, got / 16, got ** 1.8)
    weight = linear / 0.4
    want = model(mask, 12, 16) / 255  # Keys' cubic in integer steps
    assert np.abs(weight - want[:, :, None]).max() < 2e-3
    bilinear = np.interp((np.arange(16) + 0.5) / 2 - 0.5, np.arange(8), mask[0].astype(float)) / 255
    assert np.abs(want[0] - bilinear).max() > 0.02  # where the kernels part


def test_a_jpeg_whose_directory_and_frame_agree_on_a_huge_size_costs_nothing():
    """60000 x 60000 in the directory and the frame header alike, in a file
    of a few kilobytes: refused by the size the file can hold, before any
    codec allocates the picture."""
    import resource
    picture = smooth8(64, 64)
    stream = bytearray(jpeg(picture))
    sof = stream.index(b"\xff\xc0")
    stream[sof + 5:sof + 9] = struct.pack(">HH", 60000, 60000)
    pv = image_ifd("pv", picture, subfile_type=PREVIEW, photometric=6, compression=7, encode=lambda a: bytes(stream))
    data = with_images([pv])
    data = data.replace(struct.pack("<HHII", 256, 4, 1, 64), struct.pack("<HHII", 256, 4, 1, 60000))
    data = data.replace(struct.pack("<HHII", 257, 4, 1, 64), struct.pack("<HHII", 257, 4, 1, 60000))
    entry = [e for e in dng.images(data) if e["kind"] == "preview" and e["width"]][0]
    assert (entry["width"], entry["height"]) == (60000, 60000)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(dng.DngError, match="cannot come from a file of"):
        dng.preview(data)
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 200 * 1024  # KiB: nothing near 10 GB
