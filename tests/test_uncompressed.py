"""Uncompressed strips, the compression dispatch and the shape of the raw array."""
import numpy as np
import _dng
import pytest
from conftest import dng, raw_tags

from fixtures.tiffwriter import LONG, SHORT, Blob, Ref, Tag


def replace(tags, tag, new):
    return [new if t.tag == tag else t for t in tags if new is not None or t.tag != tag]


ERRORS = [
    ("no Compression tag", replace(raw_tags(), 259, None),
     "Unsupported compression: 0. Only uncompressed (1) and LJPEG (7) are supported."),
    ("compression 8", replace(raw_tags(), 259, Tag(259, SHORT, [8])),
     "Unsupported compression: 8. Only uncompressed (1) and LJPEG (7) are supported."),
    ("compression 65535", replace(raw_tags(), 259, Tag(259, SHORT, [65535])),
     "Unsupported compression: 65535. Only uncompressed (1) and LJPEG (7) are supported."),
    ("12-bit without strips", [t for t in raw_tags(bits=12) if t.tag not in (273, 279)],
     "Unsupported BitsPerSample for uncompressed: 12. Only 16-bit is supported."),
    ("8-bit", raw_tags(bits=8), "Unsupported BitsPerSample for uncompressed: 8. Only 16-bit is supported."),
    ("tiles but no strips", [t for t in raw_tags() if t.tag not in (273, 279)] +
     [Tag(324, LONG, [Ref("strip")]), Tag(325, LONG, [16])], "Missing StripOffsets or StripByteCounts"),
    ("offsets only", [t for t in raw_tags() if t.tag != 279], "Missing StripOffsets or StripByteCounts"),
    ("compressed without chunks", [t for t in raw_tags(compression=7) if t.tag not in (273, 279)] +
     [Tag(324, LONG, [Ref("strip")])], "Missing TileOffsets/TileByteCounts or StripOffsets/StripByteCounts"),
    ("strip past the end", replace(raw_tags(), 273, Tag(273, LONG, [Ref("strip", 8)])), None),
]


@pytest.mark.parametrize("name,tags,message", ERRORS, ids=[c[0] for c in ERRORS])
def test_errors(write, name, tags, message):
    data = dng(tags)
    if message is None:  # the strip starts 8 bytes before the end
        message = f"Read failed at offset {len(data) - 8} len 16"
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng_raw_only(write(data))
    assert str(exc.value) == message


@pytest.mark.parametrize("bo,expected", [(">", 258), ("<", 513)])
def test_samples_follow_the_file_byte_order(write, bo, expected):
    data = dng(raw_tags(1, 1, data_len=2), byteorder=bo, blobs=[Blob("strip", b"\x01\x02")])
    assert _dng.load_dng_raw_only(write(data)).tolist() == [[expected]]


def strips_file(byte_counts, n_offsets=None, w=4, h=2, count_type=LONG, bo="<"):
    """Strips of 4 bytes each holding samples 10*i+1, 10*i+2."""
    n = n_offsets if n_offsets is not None else len(byte_counts)
    blobs = [Blob(f"s{i}", np.array([10 * i + 1, 10 * i + 2], bo + "u2").tobytes()) for i in range(n)]
    tags = [t for t in raw_tags(w, h) if t.tag not in (273, 279)]
    tags += [Tag(273, LONG, [Ref(b.name) for b in blobs]), Tag(279, count_type, list(byte_counts))]
    return dng(tags, blobs=blobs, byteorder=bo)


STRIPS = [
    ("exact", [4, 4, 4, 4], None, [1, 2, 11, 12, 21, 22, 31, 32]),
    ("short: rest stays 0", [4, 4], None, [1, 2, 11, 12, 0, 0, 0, 0]),
    ("long: last strip cut", [4, 4, 4, 4, 4], None, [1, 2, 11, 12, 21, 22, 31, 32]),
    ("cut inside a strip", [4, 4, 4, 2, 4], 5, [1, 2, 11, 12, 21, 22, 31, 41]),
    ("odd byte count joins bytes", [3, 4, 4, 4], None, [1, 2 | (11 << 8), (12 << 8), 21 << 8, 22 << 8, 31 << 8, 32 << 8, 0]),
    ("five offsets, four counts", [4, 4, 4, 4], 5, [1, 2, 11, 12, 21, 22, 31, 32]),
    ("zero-length strips", [0, 4, 0, 4], None, [11, 12, 31, 32, 0, 0, 0, 0]),
    ("no counts at all", [], 4, [0] * 8),
]


@pytest.mark.parametrize("name,counts,n_offsets,expected", STRIPS, ids=[c[0] for c in STRIPS])
@pytest.mark.parametrize("count_type", [LONG, SHORT])
def test_strips_are_joined_byte_by_byte(write, name, counts, n_offsets, expected, count_type):
    a = _dng.load_dng_raw_only(write(strips_file(counts, n_offsets, count_type=count_type)))
    assert a.ravel().tolist() == expected


def test_big_endian_strips_with_odd_byte_count_swap_after_joining(write):
    # Bytes 00 01 00 | 00 0B 00 0C: joined, then every sample swapped.
    a = _dng.load_dng_raw_only(write(strips_file([3, 4], w=2, h=2, bo=">")))
    assert a.ravel().tolist() == [0x0001, 0x0000, 0x0B00, 0x0C00]


SHAPES = [
    # spp tag value (None: absent), width, height, expected shape
    (None, 4, 2, (2, 4)),
    (0, 4, 2, (2, 4)),
    (1, 4, 2, (2, 4)),
    (3, 4, 2, (2, 4, 3)),
    (4, 2, 2, (2, 2, 4)),
    (1, 0, 3, (3, 0)),
    (1, 3, 0, (0, 3)),
    (3, 0, 2, (2, 0, 3)),
    (3, 2, 0, (0, 2, 3)),
]


@pytest.mark.parametrize("spp,w,h,shape", SHAPES)
def test_shape_follows_samples_per_pixel(write, spp, w, h, shape):
    n = int(np.prod(shape))
    tags = [t for t in raw_tags(w, h, spp=spp or 0, data_len=2 * n) if spp is not None or t.tag != 277]
    samples = np.arange(n, dtype=np.uint16) + 65535 - n + 1
    a = _dng.load_dng_raw_only(write(dng(tags, samples=samples)))
    assert a.shape == shape and a.dtype == np.uint16
    assert a.ravel().tolist() == samples.tolist()
    if n:
        assert a.ravel()[-1] == 65535
    assert a.flags.c_contiguous and a.flags.owndata and a.flags.writeable and a.base is None
    if n == 0:
        return
    strides = {2: (2 * shape[1], 2), 3: (2 * shape[1] * shape[-1], 2 * shape[-1], 2)}[len(shape)]
    assert a.strides == strides


def test_linear_raw_with_one_sample_is_two_dimensional(write):
    a = _dng.load_dng_raw_only(write(dng(raw_tags(4, 2, photometric=34892))))
    assert a.shape == (2, 4)


def test_arrays_are_separate_copies(write):
    path = write(dng())
    a, b = _dng.load_dng_raw_only(path), _dng.load_dng(path)["raw"]
    assert np.array_equal(a, b) and a.dtype == b.dtype
    a[0, 0] = 999
    assert _dng.load_dng_raw_only(path)[0, 0] == 0 and b[0, 0] == 0


def test_huge_dimensions_fail_with_memory_error(write):
    tags = replace(replace(raw_tags(), 256, Tag(256, LONG, [0xFFFFFFFF])), 257, Tag(257, LONG, [0xFFFFFFFF]))
    tags = replace(tags, 277, Tag(277, SHORT, [65535]))
    with pytest.raises(MemoryError):
        _dng.load_dng_raw_only(write(dng(tags)))


@pytest.mark.parametrize("bo", ["<", ">"])
def test_declared_image_far_beyond_its_strips_costs_only_what_was_read(write, bo):
    # 40000 x 40000 declared, 8 bytes stored: the zero pages beyond the data
    # are never touched, in either byte order (a child process measures it).
    import subprocess
    import sys
    from conftest import tool_env
    tags = replace(replace(raw_tags(), 256, Tag(256, LONG, [40000])), 257, Tag(257, LONG, [40000]))
    path = write(dng(tags, byteorder=bo))
    code = ("import re, sys, _dng\n"
            "hwm = lambda: int(re.search(r'VmHWM:\\s+(\\d+)', open('/proc/self/status').read()).group(1))\n"
            "before = hwm(); a = _dng.load_dng_raw_only(sys.argv[1])\n"
            "print(a.shape, a[0, :4].tolist(), a[1].any(), hwm() - before)")
    out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, env=tool_env())
    assert out.stdout.startswith("(40000, 40000) [0, 1, 2, 3] False "), out.stdout + out.stderr
    assert int(out.stdout.split()[-1]) < 100 * 1024  # KiB; the array is 3 GiB
