"""JPEG XL and DCT-JPEG chunks, read by dng through imagecodecs; _dng keeps
refusing them as it always has."""
import subprocess
import sys

import numpy as np
import pytest

import _dng
import dng
from conftest import corpus_dir, listed, tool_env
from fixtures.dngfile import make_dng, sample_image
from fixtures.tiffwriter import SHORT, Tag

imagecodecs = pytest.importorskip("imagecodecs")

JXL = 52546


def jxl(bits, **kw):
    """Codes each chunk as a JPEG XL codestream of `bits` bits."""
    def encode(part):
        a = part[:, :, 0] if part.shape[2] == 1 else part
        if bits <= 8:
            a = a.astype(np.uint8)
        return imagecodecs.jpegxl_encode(np.ascontiguousarray(a), bitspersample=bits, **kw)
    return encode


def jxl_dng(img, bits, tile=None, rows_per_strip=None, byteorder="<", raw_in_ifd0=False, raw_tags=(), **kw):
    return make_dng(img, compression=JXL, bits_per_sample=bits, tile=tile, rows_per_strip=rows_per_strip,
                    byteorder=byteorder, raw_in_ifd0=raw_in_ifd0, raw_tags=raw_tags,
                    encode=jxl(bits, lossless=True, **kw))


LOSSLESS = [
    # name, samples (H, W[, C]), bits, layout
    ("ProRAW-like: MM LinearRaw 3 x 10-bit, padded edge tiles", sample_image(100, 150, 3, 10, seed=1), 10,
     {"tile": (64, 48), "byteorder": ">", "raw_tags": [Tag(50712, SHORT, list(range(0, 4096, 4)))]}),
    ("CFA 12-bit tiles", sample_image(70, 90, 1, 12, seed=2), 12, {"tile": (32, 32)}),
    ("Samsung-like: LinearRaw 16-bit, one strip, in IFD0", sample_image(40, 60, 3, 16, seed=3), 16,
     {"raw_in_ifd0": True}),
    ("strips of 16 rows", sample_image(50, 40, 1, 14, seed=4), 14, {"rows_per_strip": 16}),
    ("container form", sample_image(30, 40, 3, 10, seed=5), 10, {"tile": (32, 32), "usecontainer": True}),
    # one stream for the whole image: the codec writes straight into the array
    ("one whole-image strip, MM 3 x 10-bit", sample_image(48, 64, 3, 10, seed=7), 10, {"byteorder": ">"}),
    ("one whole-image strip, container", sample_image(20, 30, 1, 12, seed=8), 12, {"usecontainer": True}),
    ("one whole-image strip of 8-bit samples", sample_image(30, 40, 3, 8, seed=9), 8, {}),
]


@pytest.mark.parametrize("name,img,bits,layout", LOSSLESS, ids=[c[0] for c in LOSSLESS])
def test_lossless_jpeg_xl_is_bit_exact(write, name, img, bits, layout):
    path = write(jxl_dng(img, bits, **layout))
    meta = dng.load(path)
    assert meta["compression"] == JXL and meta["bits_per_sample"] == bits
    assert np.array_equal(meta["raw"], img)  # the codestream's integers, not scaled to 16 bits
    for threads in (2, 0):
        assert np.array_equal(dng.load_raw(path, threads=threads), img)
    if bits == 10 and "raw_tags" in layout:
        assert len(meta["linearization_table"]) == 1024 and meta["raw"].max() <= 1023
    with pytest.raises(RuntimeError, match=r"^(Unsupported compression: 52546\. Only uncompressed \(1\) and "
                                           r"LJPEG \(7\) are supported\.|No CFA or LinearRaw IFD found in DNG "
                                           r"SubIFDs)$"):
        _dng.load_dng(path)


def test_lossy_jpeg_xl_gives_the_decoders_samples_in_place(write):
    img = sample_image(64, 96, 3, 10, seed=6)
    streams = []

    def encode(part):
        streams.append(jxl(10, distance=1.0)(part))
        return streams[-1]
    path = write(make_dng(img, compression=JXL, bits_per_sample=10, tile=(32, 32), encode=encode))
    tiles = [imagecodecs.jpegxl_decode(s) for s in streams]
    expected = np.concatenate([np.concatenate(tiles[r * 3:r * 3 + 3], axis=1) for r in range(2)], axis=0)
    got = dng.load_raw(path)
    assert np.array_equal(got, expected)
    assert np.abs(got.astype(int) - img).mean() < 40  # and it is the picture


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("damage", ["truncated", "garbage"])
def test_undecodable_codestream_names_compression_and_tile(write, damage, threads):
    img = sample_image(32, 192, 1, 12)
    good = jxl(12, lossless=True)

    def bad(part):
        s = good(part)
        return s[:len(s) // 2] if damage == "truncated" else bytes(len(s))
    tiles = iter([good, bad, good, good, bad, good])  # the first bad tile decides
    path = write(make_dng(img, compression=JXL, bits_per_sample=12, tile=(32, 32),
                          encode=lambda part: next(tiles)(part)))
    with pytest.raises(dng.DngError, match=r"^Cannot decode compression 52546 \(JPEG XL\) in tile 1: "):
        dng.load_raw(path, threads=threads)


@pytest.mark.parametrize("threads", [1, 2])
def test_a_damaged_whole_image_stream_fails_as_any_chunk(write, threads):
    img = sample_image(32, 48, 3, 10)
    stream = jxl(10, lossless=True)(img)
    path = write(make_dng(img, compression=JXL, bits_per_sample=10, encode=lambda part: stream[:len(stream) // 2]))
    with pytest.raises(dng.DngError, match=r"^Cannot decode compression 52546 \(JPEG XL\) in strip 0: "):
        dng.load_raw(path, threads=threads)
    # a stream that declares another size is placed as any frame is
    taller = jxl(10, lossless=True)(sample_image(40, 48, 3, 10))
    path = write(make_dng(img, compression=JXL, bits_per_sample=10, encode=lambda part: taller))
    assert np.array_equal(dng.load_raw(path, threads=threads), sample_image(40, 48, 3, 10)[:32])


def test_frames_larger_than_their_tile_are_placed_in_file_order_on_threads(write):
    # Tile 0 codes a 48 x 48 frame into a 32 x 32 cell: it spills into tile 1's
    # cell, which, coming later in the file, must win there.
    img = sample_image(32, 96, 1, 12, seed=7)
    big = sample_image(48, 48, 1, 12, seed=8)[:, :, None]
    count = iter(range(3))
    path = write(make_dng(img, compression=JXL, bits_per_sample=12, tile=(32, 32),
                          encode=lambda part: jxl(12, lossless=True)(big if next(count) == 0 else part)))
    expected = img.copy()
    expected[:, :32] = big[:32, :32, 0]
    for threads in (1, 2, 3):
        assert np.array_equal(dng.load_raw(path, threads=threads), expected)


def test_a_tile_listed_thousands_of_times_fails_alike_on_threads(write):
    from conftest import dng as small_dng, raw_tags
    from fixtures.tiffwriter import LONG, Blob, Ref
    tile = jxl(12, lossless=True)(sample_image(16, 16, 1, 12)[:, :, None])
    n = 20000
    tags = raw_tags(16, 16, compression=JXL, bits=12, strips=False)
    tags += [Tag(322, LONG, [16]), Tag(323, LONG, [16]), Tag(324, LONG, [Ref("t")] * n), Tag(325, LONG, [len(tile)] * n)]
    path = write(small_dng(tags, blobs=[Blob("t", tile)]))
    messages = set()
    for threads in (1, 2):
        with pytest.raises(dng.DngError) as exc:
            dng.load_raw(path, threads=threads)
        messages.add(str(exc.value))
    assert messages == {"LJPEG data far exceeds the size of a 16x16 image"}


def test_without_imagecodecs_the_message_says_how_to_get_it(write):
    path = write(jxl_dng(sample_image(16, 16, 1, 12), 12, tile=(16, 16)))
    code = ("import sys; sys.modules['imagecodecs'] = None\n"
            "import dng\n"
            "try:\n    dng.load_raw(sys.argv[1])\nexcept dng.DngError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, env=tool_env())
    assert out.stdout.strip() == ("Cannot decode compression 52546 (JPEG XL) in tile 0: "
                                  "imagecodecs is not installed (pip install imagecodecs)"), out.stderr


def lossy_corpus():
    return [corpus_dir() / "real" / n for n in ("photoprism_canon_eos_6d_lossy.dng", "skia_sample_1mp_LG-H815_lossy.dng",
                                                "imageio_Blackmagic_PocketCinema4K_cdng.dng")]


@pytest.mark.parametrize("path", listed(lossy_corpus), ids=lambda p: p.name)
def test_lossy_corpus_files_agree_with_tifffile(path):
    tifffile = pytest.importorskip("tifffile")
    ours = dng.load_raw(path)
    with tifffile.TiffFile(path) as tf:
        pages = [tf.pages[0], *(tf.pages[0].pages or [])]
        page = next(p for p in pages if p.photometric in (32803, 34892) and p.subfiletype == 0)
        theirs = page.asarray().reshape(ours.shape)
    assert ours.any()
    assert np.abs(ours.astype(int) - theirs.astype(int)).max() <= 2


def test_dct_jpeg_in_compression_7_decodes(write):
    # A baseline JPEG where a lossless one belongs: _dng leaves zeros, dng decodes it.
    from conftest import dng as small_dng, raw_tags
    from fixtures.tiffwriter import Blob
    img = (sample_image(16, 32, 1, 8, seed=8)).astype(np.uint8)
    stream = imagecodecs.jpeg8_encode(img, level=100)
    path = write(small_dng(raw_tags(32, 16, compression=7, bits=8, data_len=len(stream)),
                           blobs=[Blob("strip", stream)]))
    assert not _dng.load_dng_raw_only(path).any()
    got = dng.load_raw(path).astype(int)
    assert np.abs(got - img).max() <= 4


def test_hostile_codestreams(tmp_path):
    from test_hostile import run_sweep, write_variants
    img = sample_image(48, 64, 3, 10, seed=9)
    data = jxl_dng(img, 10, tile=(32, 32), byteorder=">")
    result = run_sweep(tmp_path, write_variants(tmp_path, [("jxl", data)], np.random.default_rng(52546)))
    assert not result["other"], result["other"][:10]
    assert result["counts"].get("dng DngError", 0) > 0 and result["counts"].get("dng ok", 0) > 0


@pytest.mark.parametrize("container", [False, True])
def test_a_frame_far_larger_than_its_tile_is_refused_before_decoding(write, container):
    """A 2048 x 1536 frame in a 64 x 64 tile: refused from the header alone."""
    big = np.full((1536, 2048), 700, np.uint16)
    count = iter(range(4))

    def encode(part):
        data = part[:, :, 0] if next(count) else big
        return imagecodecs.jpegxl_encode(np.ascontiguousarray(data), bitspersample=12, lossless=True,
                                         usecontainer=container)
    path = write(make_dng(sample_image(64, 128, 1, 12), compression=JXL, bits_per_sample=12, tile=(64, 64),
                          encode=encode))
    for threads in (1, 2):
        with pytest.raises(dng.DngError) as exc:
            dng.load_raw(path, threads=threads)
        assert str(exc.value) == ("Cannot decode compression 52546 (JPEG XL) in tile 0: its JPEG XL header declares "
                                  "2048x1536 pixels, far more than its 64x64 cell")


def test_frames_that_spill_are_decoded_once_on_threads(write):
    """Their sizes are read from the headers, so threads=2 does not decode
    in parallel first and again in order."""
    img = sample_image(32, 96, 1, 12, seed=7)
    big = sample_image(48, 48, 1, 12, seed=8)[:, :, None]
    count = iter(range(3))
    path = write(make_dng(img, compression=JXL, bits_per_sample=12, tile=(32, 32),
                          encode=lambda part: jxl(12, lossless=True)(big if next(count) == 0 else part)))
    code = ("import sys, imagecodecs, dng\n"
            "calls = []\n"
            "real = imagecodecs.jpegxl_decode\n"
            "imagecodecs.jpegxl_decode = lambda *a, **k: calls.append(1) or real(*a, **k)\n"
            "dng.load_raw(sys.argv[1], threads=2)\n"
            "print(len(calls))\n")
    out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, env=tool_env())
    assert out.stdout.strip() == "3", out.stderr
