"""What dng refuses, and that it says so in its own terms: its limits, not
_dng's; the file's sizes before gigabytes are allocated; the codec's words
without a traceback; hints where the caller likely meant something else."""
import io
import pickle

import numpy as np
import pytest
from conftest import dng as small_dng, raw_tags, run_cli

import _dng
import dng
from fixtures.dngfile import make_dng, sample_image
from fixtures.tiffwriter import LONG, SHORT, Ifd, Ref, Tag, build

READS = "dng reads 1, 7, 8, 9, 32946, 34892, 52546"


def plain_tiff():
    """An RGB TIFF: IFD0 is an image, but no raw one."""
    tags = [Tag(256, LONG, [4]), Tag(257, LONG, [2]), Tag(258, SHORT, [8, 8, 8]), Tag(259, SHORT, [1]),
            Tag(262, SHORT, [2]), Tag(277, SHORT, [3]), Tag(273, LONG, [Ref("strip")]), Tag(279, LONG, [24])]
    from fixtures.tiffwriter import Blob
    return build([Ifd("ifd0", tags), Blob("strip", bytes(24))], ifd0=Ref("ifd0"))


def with_spp(spp, bits_count):
    tags = [t for t in raw_tags(4, 2) if t.tag not in (258, 277)]
    return small_dng(tags + [Tag(258, SHORT, [16] * bits_count), Tag(277, SHORT, [spp])])


CASES = [
    # name, file, dng's message, _dng's (None: not asked of it here)
    ("VC-5", small_dng(raw_tags(compression=9)), "Unsupported VC-5 CFA pattern: dng decodes VC-5 images of the RGGB "
     "pattern",
     "Unsupported compression: 9. Only uncompressed (1) and LJPEG (7) are supported."),
    ("LZW", small_dng(raw_tags(compression=5)), f"Unsupported compression: 5 (LZW). {READS}",
     "Unsupported compression: 5. Only uncompressed (1) and LJPEG (7) are supported."),
    ("unnamed code", small_dng(raw_tags(compression=65535)), f"Unsupported compression: 65535. {READS}",
     "Unsupported compression: 65535. Only uncompressed (1) and LJPEG (7) are supported."),
    ("32-bit", small_dng(raw_tags(bits=32, data_len=32)),
     "Unsupported BitsPerSample for uncompressed: 32. dng reads 8 to 16 bits",
     "Unsupported BitsPerSample for uncompressed: 32. Only 16-bit is supported."),
    ("4-bit", small_dng(raw_tags(bits=4, data_len=4)),
     "Unsupported BitsPerSample for uncompressed: 4. dng reads 8 to 16 bits",
     "Unsupported BitsPerSample for uncompressed: 4. Only 16-bit is supported."),
    ("plain TIFF", plain_tiff(), "A TIFF image, not a DNG: no DNGVersion tag and no CFA or LinearRaw image",
     "No CFA or LinearRaw IFD found in DNG SubIFDs"),
    ("SamplesPerPixel against BitsPerSample", with_spp(4, 3),
     "SamplesPerPixel 4 does not match the 3 values of BitsPerSample", None),
    ("a few bytes declaring 65535 x 65535", small_dng(raw_tags(65535, 65535, data_len=16)),
     "An image of 65535x65535x1 samples cannot come from a file of {size} bytes", None),
    ("SamplesPerPixel 10004, one BitsPerSample", small_dng(raw_tags(600, 338, spp=10004, data_len=16)),
     "An image of 600x338x10004 samples cannot come from a file of {size} bytes", None),
]


@pytest.mark.parametrize("name,data,message,fixed", CASES, ids=[c[0] for c in CASES])
def test_dng_says_what_it_reads(write, name, data, message, fixed):
    path = write(data)
    expected = message.format(size=len(data))
    for read in (lambda: dng.load(path), lambda: dng.load_raw(data, threads=2)):
        with pytest.raises(dng.DngError) as exc:
            read()
        assert str(exc.value) == expected
    if fixed is not None:
        with pytest.raises(RuntimeError) as exc:
            _dng.load_dng(path)
        assert type(exc.value) is RuntimeError and str(exc.value) == fixed


def test_one_value_of_bits_stands_for_every_sample(write):
    img = sample_image(2, 4, 3, 16)
    tags = [t for t in raw_tags(4, 2, spp=3, photometric=34892) if t.tag != 258] + [Tag(258, SHORT, [16])]
    assert np.array_equal(dng.load_raw(write(small_dng(tags, samples=img.reshape(2, 12)))), img)


def test_the_size_bound_leaves_real_files_alone(write):
    # Lossless JPEG of a flat frame: about 8 samples a byte, far under the bound.
    img = np.full((256, 256), 700, dtype=np.uint16)
    data = make_dng(img, compression=7, tile=(256, 256), precision=12)
    assert len(data) * 1024 > img.size
    assert np.array_equal(dng.load_raw(data), img)


def test_dng_error_pickles_as_itself():
    e = pickle.loads(pickle.dumps(dng.DngError("x: Read failed")))
    assert type(e) is dng.DngError and str(e) == "x: Read failed" and isinstance(e, RuntimeError)


@pytest.mark.parametrize("source,said,hinted", [
    (b"/data/frames/IMG_0001.dng", "A text file, not a DNG", True),
    (bytearray(b"IMG_0001.DNG"), "A text file, not a DNG", True),
    (b"IMG_0001.dng\0", "Not a TIFF/DNG file: it starts with bytes 49 4D, not II or MM", False),
    (b"not a tiff at all", "A text file, not a DNG", False),
])
def test_bytes_that_look_like_a_path_get_a_hint(source, said, hinted):
    with pytest.raises(dng.DngError) as exc:
        dng.load(source)
    hint = (" (bytes are read as the file's content, not as a path: pass a str or pathlib.Path to open"
            " a file)")
    assert str(exc.value) == said + (hint if hinted else "")


def test_a_file_object_past_its_start_gets_a_hint(write):
    data = make_dng(sample_image(8, 8, 1, 12))
    f = io.BytesIO(data)
    f.read(3)
    with pytest.raises(dng.DngError, match=r"^Not a TIFF/DNG file: it starts with bytes 00 08, not II or MM \(the "
                                           r"file object was read from its position 3, not from its start: "
                                           r"seek\(0\) first\)$"):
        dng.load(f)
    with open(write(data), "rb") as f:
        f.seek(5)
        with pytest.raises(dng.DngError, match="position 5"):
            dng.load_raw(f)
        f.seek(0)
        assert dng.load_raw(f).shape == (8, 8)


def test_dng_info_reports_an_oversized_image_in_one_line(write):
    path = write(small_dng(raw_tags(65535, 65535, data_len=16)))
    out = run_cli(path)
    assert out.returncode == 1 and "Traceback" not in out.stderr
    assert out.stderr.count("\n") == 1 and "65535x65535x1 samples cannot come from" in out.stderr


class TestCodecs:
    imagecodecs = pytest.importorskip("imagecodecs")

    def jxl_file(self, img, spp=None):
        def encode(part):
            a = part[:, :, 0] if part.shape[2] == 1 else part
            return self.imagecodecs.jpegxl_encode(np.ascontiguousarray(a), bitspersample=12, lossless=True)
        return make_dng(img, compression=52546, bits_per_sample=12, tile=(16, 16), encode=encode,
                        samples_per_pixel=spp)

    def test_components_must_match_samples_per_pixel(self, write):
        path = write(self.jxl_file(sample_image(32, 32, 3, 12), spp=1))
        for threads in (1, 2):
            with pytest.raises(dng.DngError) as exc:
                dng.load_raw(path, threads=threads)
            assert str(exc.value) == ("Cannot decode compression 52546 (JPEG XL) in tile 0: 3 components where "
                                      "SamplesPerPixel is 1")

    def test_a_codec_failure_is_its_message_alone(self, write):
        data = bytearray(self.jxl_file(sample_image(32, 32, 1, 12, seed=4)))
        # Every tile's codestream cut short: where libjxl gives up is its own business.
        meta = dng.info(bytes(data))
        assert meta["compression"] == 52546
        cut = bytearray(data)
        marker = bytes([0xFF, 0x0A])
        start = 0
        while (start := cut.find(marker, start)) != -1:
            cut[start + 2:start + 12] = bytes(10)
            start += 2
        errors = set()
        for threads in (1, 2):
            with pytest.raises(dng.DngError) as exc:
                dng.load_raw(bytes(cut), threads=threads)
            errors.add(str(exc.value))
        (message,) = errors
        assert message.startswith("Cannot decode compression 52546 (JPEG XL) in tile 0: ")
        assert "\n" not in message and "Traceback" not in message and ".py" not in message
