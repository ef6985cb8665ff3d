"""Header, directory and tag-value reading, seen through the module's errors and fields."""
import re
import os
import struct

import _dng
import pytest
from conftest import dng, open_fds, raw_tags

from fixtures.tiffwriter import ASCII, DOUBLE, LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Ifd, Ref, Tag, build


def header(bo=b"II", magic=42, ifd0=8):
    f = "<" if bo == b"II" else ">"
    return bo + struct.pack(f + "HI", magic, ifd0)


def directory(n_entries, entries=b"", next_ifd=b""):
    return struct.pack("<H", n_entries) + entries + next_ifd


ENTRY = struct.pack("<HHII", 256, 4, 1, 4)

HEADER_AND_DIRECTORY_ERRORS = [
    ("empty file", b"", "Invalid TIFF byte order mark"),
    ("one byte", b"I", "Invalid TIFF byte order mark"),
    ("IM", b"IM*\x00\x08\x00\x00\x00", "Invalid TIFF byte order mark"),
    ("MI", b"MI\x00*\x00\x00\x00\x08", "Invalid TIFF byte order mark"),
    ("not tiff", b"\x89PNG\r\n\x1a\n", "Invalid TIFF byte order mark"),
    ("only II", b"II", "Read failed at offset 2 len 2"),
    ("II and one byte", b"II*", "Read failed at offset 2 len 2"),
    ("big-endian magic in II", b"II\x00\x2a\x08\x00\x00\x00", "Invalid TIFF magic number: 10752"),
    ("BigTIFF", b"II\x2b\x00\x08\x00\x10\x00", "Invalid TIFF magic number: 43"),
    ("MM magic 43", b"MM\x00\x2b\x00\x08", "Invalid TIFF magic number: 43"),
    ("IFD0 offset cut", b"II*\x00\x08\x00", "Read failed at offset 4 len 4"),
    ("IFD0 beyond end", header(ifd0=1000), "Read failed at offset 1000 len 2"),
    ("IFD0 at 0xFFFFFFFF", header(ifd0=0xFFFFFFFF), "Read failed at offset 4294967295 len 2"),
    ("count cut", header() + b"\x01", "Read failed at offset 8 len 2"),
    ("tag cut", header() + directory(2, ENTRY + b"\x00"), "Read failed at offset 22 len 2"),
    ("type cut", header() + directory(2, ENTRY + b"\x00\x01\x04"), "Read failed at offset 24 len 2"),
    ("count field cut", header() + directory(2, ENTRY + b"\x00\x01\x04\x00\x01"), "Read failed at offset 26 len 4"),
    ("value field cut", header() + directory(2, ENTRY + ENTRY[:9]), "Read failed at offset 30 len 4"),
    ("next offset cut", header() + directory(1, ENTRY, b"\x00\x00"), "Read failed at offset 22 len 4"),
    ("empty directory, next offset cut", header() + directory(0), "Read failed at offset 10 len 4"),
    ("65535 entries claimed", header() + directory(65535, ENTRY * 3), "Read failed at offset 46 len 2"),
]


@pytest.mark.parametrize("name,data,message", HEADER_AND_DIRECTORY_ERRORS, ids=[c[0] for c in HEADER_AND_DIRECTORY_ERRORS])
def test_header_and_directory_errors(write, name, data, message):
    path = write(data)
    for fn in (_dng.load_dng, _dng.load_dng_raw_only):
        with pytest.raises(RuntimeError) as exc:
            fn(path)
        assert str(exc.value) == message


def test_directory_with_no_entries_reads_its_next_offset_and_fails_selection(write):
    path = write(header() + directory(0, next_ifd=b"\x00\x00\x00\x00"))
    with pytest.raises(RuntimeError, match="^No CFA or LinearRaw IFD found in DNG SubIFDs$"):
        _dng.load_dng(path)


def _fifo(tmp_path):
    path = str(tmp_path / "fifo.dng")
    os.mkfifo(path)
    return path


@pytest.mark.parametrize("make", [
    lambda tmp: str(tmp / "nope.dng"),   # missing
    lambda tmp: str(tmp),                # a directory
    _fifo,                               # a FIFO nobody writes to: must not wait
    lambda tmp: "/dev/null",             # a device
])
def test_anything_but_a_regular_file_cannot_be_opened(tmp_path, make):
    path = make(tmp_path)
    before = open_fds()
    for fn in (_dng.load_dng, _dng.load_dng_raw_only):
        with pytest.raises(RuntimeError) as exc:
            fn(path)
        assert type(exc.value) is RuntimeError
        assert str(exc.value) == "Cannot open file: " + path
    assert open_fds() == before


def test_path_with_nul_byte_opens_nothing(write):
    path = write(dng())
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng(path.encode() + b"\0ignored")
    # The message is a C string, so it ends at the NUL.
    assert str(exc.value) == "Cannot open file: " + path


def file_size_after(data_builder):
    return len(data_builder())


SCALAR_EMPTY = [
    ("Compression count 0", dict(raw=[t if t.tag != 259 else Tag(259, SHORT, [], count=0) for t in raw_tags()]), "Empty tag"),
    ("ImageWidth count 0", dict(raw=[t if t.tag != 256 else Tag(256, LONG, [], count=0) for t in raw_tags()]), "Empty tag"),
    ("ISOSpeedRatings count 0", dict(exif=[Tag(34855, SHORT, [], count=0)]), "Empty tag"),
    ("ExposureTime count 0", dict(exif=[Tag(33434, RATIONAL, [], count=0)]), "Empty rational tag"),
    ("FNumber count 0", dict(exif=[Tag(33437, RATIONAL, [], count=0)]), "Empty rational tag"),
    ("FocalLength count 0", dict(exif=[Tag(37386, RATIONAL, [], count=0)]), "Empty rational tag"),
    ("BaselineExposure RATIONAL count 0", dict(ifd0=[Tag(50730, RATIONAL, [], count=0)]), "Empty rational tag"),
    ("BaselineExposure SRATIONAL count 0", dict(ifd0=[Tag(50730, SRATIONAL, [], count=0)]), "Empty srational tag"),
    ("CalibrationIlluminant1 count 0", dict(ifd0=[Tag(50778, SHORT, [], count=0)]), "Empty tag"),
    ("ExifIFDPointer count 0", dict(ifd0=[Tag(34665, LONG, [], count=0)]), "Empty tag"),
    ("PhotometricInterpretation count 0 in selection",
     dict(raw=[t if t.tag != 262 else Tag(262, SHORT, [], count=0) for t in raw_tags()]), "Empty tag"),
    ("NewSubfileType count 0 in selection", dict(raw=raw_tags() + [Tag(254, LONG, [], count=0)]), "Empty tag"),
    ("CFALayout count 0", dict(raw=raw_tags() + [Tag(50711, SHORT, [], count=0)]), "Empty tag"),
]


@pytest.mark.parametrize("name,kw,message", SCALAR_EMPTY, ids=[c[0] for c in SCALAR_EMPTY])
def test_scalar_of_empty_entry(write, name, kw, message):
    path = write(dng(**kw))
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng_raw_only(path)
    assert str(exc.value) == message
    # dng names the tag
    import dng as wide
    tag = next(t.tag for ts in kw.values() for t in ts if t.count == 0)
    with pytest.raises(wide.DngError) as exc:
        wide.load(path)
    assert re.fullmatch(rf"{message} {tag}( \(\w+\))?: its count is 0", str(exc.value)), str(exc.value)


def _entry_at_end(tag, type_, count, back):
    """A DNG whose IFD0 has one entry pointing `back` bytes before the end of the file."""
    base = dng(ifd0=[Tag(tag, type_, [], count=count, offset=0)])
    size = len(base)
    return dng(ifd0=[Tag(tag, type_, [], count=count, offset=size - back)]), size


BEYOND_END = [
    # tag, type, count, bytes before the end, (offset, len) relative to the end
    ("AsShotNeutral rational: denominator cut", 50728, RATIONAL, 1, 4, (0, 4)),
    ("AsShotNeutral rational: second numerator cut", 50728, RATIONAL, 2, 10, (-2, 4)),
    ("AsShotNeutral rational: second denominator cut", 50728, RATIONAL, 2, 14, (-2, 4)),
    ("ColorMatrix1 srational: huge count", 50721, SRATIONAL, 0xFFFFFFFF, 16, (0, 4)),
    ("NoiseProfile double: last element cut", 51041, DOUBLE, 3, 20, (-4, 8)),
    ("Make string longer than the file", 271, ASCII, 0xFFFFFFF0, 100, (-100, 0xFFFFFFF0)),
    ("DNGVersion bytes beyond end", 50706, 1, 8, 4, (-4, 8)),
    ("UniqueCameraModel undefined", 50708, UNDEFINED, 10, 0, (0, 10)),
]


@pytest.mark.parametrize("name,tag,type_,count,back,where", BEYOND_END, ids=[c[0] for c in BEYOND_END])
def test_values_beyond_the_end_fail_with_the_exact_read(write, name, tag, type_, count, back, where):
    data, size = _entry_at_end(tag, type_, count, back)
    path = write(data)
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng(path)
    offset, length = where
    assert str(exc.value) == f"Read failed at offset {size + offset} len {length}"


def test_huge_array_counts_fail_without_allocating(write):
    # Four billion SHORTs of a 200-byte file: fail on the first value past the end.
    for tag in (50712, 50714, 50717):
        base = dng(raw=raw_tags() + [Tag(tag, SHORT, [], count=0xFFFFFFFF, offset=0)])
        size = len(base)
        path = write(dng(raw=raw_tags() + [Tag(tag, SHORT, [], count=0xFFFFFFFF, offset=size - 3)]))
        with pytest.raises(RuntimeError) as exc:
            _dng.load_dng(path)
        assert str(exc.value) == f"Read failed at offset {size - 1} len 2"


@pytest.mark.parametrize("bo", ["<", ">"])
def test_inline_and_offset_values_in_both_byte_orders(write, bo):
    raw = raw_tags() + [
        Tag(50713, SHORT, [2, 3]),                       # inline pair
        Tag(50714, SHORT, [64, 65, 66]),                 # three SHORTs: at an offset
        Tag(50717, SHORT, [900]),                        # one SHORT, left-justified
        Tag(50829, SHORT, [1, 2, 3, 4]),                 # SHORT ActiveArea via 32-bit reader
        Tag(50719, RATIONAL, [(5, 0), (7, 2)]),          # zero denominator gives 0.0
    ]
    ifd0 = [Tag(50730, SRATIONAL, [(-1, 2)]), Tag(50706, 1, bytes([1, 4]))]
    meta = _dng.load_dng(write(dng(raw, ifd0=ifd0, byteorder=bo, samples=[[1, 2, 3, 4], [5, 6, 7, 8]])))
    assert (meta["black_level_repeat_rows"], meta["black_level_repeat_cols"]) == (2, 3)
    assert meta["black_level"] == [64.0, 65.0, 66.0]
    assert meta["white_level"] == 900 and meta["white_level_per_sample"] == [900]
    assert meta["active_area"] == [1, 2, 3, 4] and meta["has_active_area"] is True
    assert meta["default_crop_origin"] == [0.0, 3.5]
    assert meta["baseline_exposure"] == -0.5
    assert meta["dng_version"] == [1, 4, 0, 0]
    assert meta["raw"].tolist() == [[1, 2, 3, 4], [5, 6, 7, 8]]


def test_big_endian_short_width_and_long_with_same_bytes(write):
    # Value field 0x0F 0xA0 0x00 0x00: 4000 as SHORT, 262144000 as LONG.
    meta = _dng.load_dng(write(dng(
        [Tag(256, SHORT, [4000])] + [t for t in raw_tags(4, 0) if t.tag != 256], byteorder=">")))
    assert meta["width"] == 4000
    path = write(dng([Tag(256, LONG, [], count=1, offset=0x0FA00000)] + [t for t in raw_tags(4, 0) if t.tag != 256],
                     byteorder=">"))
    assert _dng.load_dng(path)["width"] == 262144000


def test_types_without_size_read_from_the_value_field(write):
    # Type 0 and 13 with count 4: the entry's own field, whatever the count.
    meta = _dng.load_dng(write(dng(ifd0=[Tag(50706, 0, [], count=4, raw=bytes([1, 2, 3, 4]))])))
    assert meta["dng_version"] == [1, 2, 3, 4]
    meta = _dng.load_dng(write(dng(ifd0=[Tag(50706, 13, [], count=4, raw=bytes([1, 3, 0, 0]))])))
    assert meta["dng_version"] == [1, 3, 0, 0]


STRINGS = [
    (b"ABCDE\0\0", "ABCDE"),
    (b"A\0B", "A"),
    (b"XYZ", "XYZ"),
    (b"", ""),
    (b"  padded  \0", "  padded  "),
]


@pytest.mark.parametrize("raw,expected", STRINGS)
def test_strings_stop_at_the_first_nul(write, raw, expected):
    meta = _dng.load_dng(write(dng(ifd0=[Tag(271, ASCII, raw)])))
    assert meta["make"] == expected


def test_path_bytes_that_are_not_utf8_stay_in_a_runtime_error(tmp_path):
    path = os.fsencode(tmp_path) + b"/\xff\xfe.dng"
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng(path)
    assert type(exc.value) is RuntimeError
    assert str(exc.value) == "Cannot open file: " + os.fsdecode(os.fsencode(tmp_path)) + "/\\xff\\xfe.dng"
