"""DngFile.tags: every tag of a directory, typed as tifffile types them."""

import enum
import math

import numpy as np
import pytest

import dng
from conftest import corpus_dir, listed
from fixtures.tiffwriter import (ASCII, BYTE, DOUBLE, FLOAT, IFD, LONG, RATIONAL, SBYTE, SHORT, SLONG, SRATIONAL,
                                 SSHORT, UNDEFINED, Blob, Ifd, Ref, Tag, build)


def corpus_files():
    root = corpus_dir()
    return sorted(p for sub in ("sdk", "real") for p in (root / sub).iterdir() if p.suffix in (".dng", ".gpr"))


def as_tifffile_gives(tag):
    """tifffile's value in our terms: enums as ints, rationals divided."""
    v = tag.value
    if tag.dtype in (RATIONAL, SRATIONAL):
        pairs = np.asarray(v, np.float64).reshape(-1, 2)
        with np.errstate(divide="ignore", invalid="ignore"):
            v = tuple(pairs[:, 0] / pairs[:, 1])
        return v[0] if len(v) == 1 else v
    if isinstance(v, enum.Enum):
        return int(v.value)
    return v


def agree(ours, theirs):
    if isinstance(ours, np.ndarray) or isinstance(theirs, np.ndarray) or (
            isinstance(theirs, tuple) and not isinstance(ours, tuple)):
        a, b = np.ravel(np.asarray(ours, np.float64)), np.ravel(np.asarray(theirs, np.float64))
        return a.shape == b.shape and np.array_equal(a, b, equal_nan=True)
    if isinstance(theirs, tuple):
        return len(ours) == len(theirs) and all(agree(x, y) for x, y in zip(ours, theirs))
    if isinstance(ours, float) and math.isnan(ours):
        return isinstance(theirs, float) and math.isnan(theirs)
    return ours == theirs


def first_of_repeated(page):
    codes = [t.code for t in page.tags.values()]
    return {c for c in codes if codes.count(c) > 1}


@pytest.mark.parametrize("path", listed(corpus_files), ids=lambda p: p.name)
def test_tags_agree_with_tifffile(path):
    tifffile = pytest.importorskip("tifffile")
    try:
        f = dng.open(path)
    except dng.DngError:
        with pytest.raises(Exception):
            tifffile.TiffFile(path).pages[0].tags
        return
    with f, tifffile.TiffFile(path) as tf:
        pages = [("IFD0", tf.pages[0])] + [(f"IFD0/SubIFD {i}", p) for i, p in enumerate(tf.pages[0].pages or [])]
        checked = 0
        for where, page in pages:
            ours = f.tags(where)
            for t in page.tags.values():
                if t.code in (34665, 34853) or t.code in first_of_repeated(page):
                    continue  # tifffile reads the Exif and GPS pointers as their directories; takes the last
                mine = ours[t.code]
                if t.dtype == ASCII:
                    # Ours ends at the first NUL as TIFF's ASCII does, spaces
                    # kept; tifffile strips them and keeps what follows a NUL.
                    assert mine.strip() == t.value.split("\0", 1)[0].strip(), (where, t.code)
                    continue
                assert agree(mine, as_tifffile_gives(t)), (where, t.code, mine, t.value)
                checked += 1
        assert checked >= 10
        # Exif and GPS by name: tifffile gives their directories as dicts.
        for pointer, ifd, table in ((34665, "exif", tifffile.TIFF.TAGS), (34853, "gps", tifffile.TIFF.GPS_TAGS)):
            t = tf.pages[0].tags.get(pointer)
            if t is None or not isinstance(t.value, dict):
                continue
            ours = f.tags(ifd)
            codes = {name: code for code, name in table.items()}
            for name, value in t.value.items():
                code = codes.get(name)
                if code is None or code not in ours:
                    continue
                if isinstance(value, str) and isinstance(ours[code], bytes):
                    assert ours[code].decode("latin-1").rstrip("\0") == value  # tifffile decodes ExifVersion
                    continue
                kind = RATIONAL if isinstance(ours[code], float) or (
                    isinstance(ours[code], tuple) and ours[code] and isinstance(ours[code][0], float)) else 0
                fake = type("T", (), {"value": value, "dtype": kind if isinstance(value, tuple) else 0})
                assert agree(ours[code], as_tifffile_gives(fake)), (ifd, name, ours[code], value)


def many_types(byteorder):
    long_shorts = list(range(100))
    tags = [
        Tag(254, LONG, [1]), Tag(256, SHORT, [7]), Tag(258, SHORT, [8, 8, 8]),
        Tag(271, ASCII, b"Maker\0junk after the first NUL\0"), Tag(33422, BYTE, [0, 1, 1, 2]), Tag(50706, BYTE, [1]),
        Tag(37500, UNDEFINED, b"\x00\xffnote"), Tag(50714, SSHORT, [-3]), Tag(50715, SLONG, [-70000, 5]),
        Tag(50716, SBYTE, [-1, 2]), Tag(50717, FLOAT, [0.5]), Tag(50718, DOUBLE, [1.25, -2.5]),
        Tag(50721, SRATIONAL, [(-1, 2), (3, 4)]), Tag(50728, RATIONAL, [(1, 3)]),
        Tag(50729, RATIONAL, [(0, 0), (5, 0)]), Tag(50712, SHORT, long_shorts), Tag(330, IFD, [Ref("sub")]),
        Tag(40000, 99, [0], count=1, raw=b"\0\0\0\0"),  # a type TIFF does not define: left out
        Tag(256, SHORT, [9]),  # repeated: the first stands
    ]
    sub = [Tag(256, LONG, [5]), Tag(51008, FLOAT, [float(k) for k in range(70)])]
    return build([Ifd("ifd0", tags), Ifd("sub", sub)], byteorder=byteorder, ifd0=Ref("ifd0"))


@pytest.mark.parametrize("byteorder", ["<", ">"])
def test_every_type_is_typed(byteorder):
    with dng.open(many_types(byteorder)) as f:
        assert f.directories() == ["IFD0", "IFD0/SubIFD 0"]
        t = f.tags(0)
        assert list(t)[:3] == [254, 256, 258] and 40000 not in t
        assert t[254] == 1 and t[256] == 7 and t[258] == (8, 8, 8)
        assert t[271] == "Maker" and t[33422] == b"\x00\x01\x01\x02" and t[50706] == 1
        assert t[37500] == b"\x00\xffnote" and t[50714] == -3 and t[50715] == (-70000, 5) and t[50716] == (-1, 2)
        assert t[50717] == 0.5 and t[50718] == (1.25, -2.5) and t[50721] == (-0.5, 0.75)
        assert t[50728] == pytest.approx(1 / 3) and math.isnan(t[50729][0]) and t[50729][1] == math.inf
        table = t[50712]
        assert isinstance(table, np.ndarray) and table.dtype == np.uint16 and not table.flags.writeable
        assert table.tolist() == list(range(100))
        sub = f.tags("IFD0/SubIFD 0")
        assert sub[256] == 5 and sub[51008].dtype == np.float32 and sub[51008][69] == 69.0
        named = f.tags(0, names=True)
        assert named["ImageWidth"] == 7 and named["Make"] == "Maker" and "Tag40000" not in named
        assert f.tag_names[50712] == "LinearizationTable" and dng.TAG_NAMES[51041] == "NoiseProfile"


def with_gps_and_exif():
    ifd0 = [Tag(256, LONG, [2]), Tag(34665, LONG, [Ref("exif")]), Tag(34853, LONG, [Ref("gps")])]
    exif = [Tag(33434, RATIONAL, [(1, 250)]), Tag(42036, ASCII, b"50mm F1.4\0"), Tag(40965, LONG, [Ref("interop")])]
    gps = [Tag(0, BYTE, [2, 3, 0, 0]), Tag(1, ASCII, b"N\0"), Tag(2, RATIONAL, [(48, 1), (51, 1), (2406, 100)])]
    interop = [Tag(1, ASCII, b"R98\0")]
    return build([Ifd("ifd0", ifd0), Ifd("exif", exif), Ifd("gps", gps), Ifd("interop", interop)],
                 ifd0=Ref("ifd0"))


def test_exif_gps_and_interop_directories():
    with dng.open(with_gps_and_exif()) as f:
        assert f.directories() == ["IFD0", "IFD0/Exif", "IFD0/Exif/Interop", "IFD0/GPS"]
        exif = f.tags("exif")
        assert exif[33434] == 1 / 250 and exif[42036] == "50mm F1.4" and isinstance(exif[40965], int)
        assert f.tags("exif", names=True)["LensModel"] == "50mm F1.4"
        gps = f.tags("gps", names=True)
        assert gps["GPSVersionID"] == b"\x02\x03\x00\x00" and gps["GPSLatitudeRef"] == "N"
        assert gps["GPSLatitude"] == (48.0, 51.0, 24.06)
        assert f.tags("interop", names=True) == {"InteroperabilityIndex": "R98"}
        assert dng.GPS_TAG_NAMES[2] == "GPSLatitude"


def test_which_directory():
    data = build([Ifd("ifd0", [Tag(256, LONG, [2])])], ifd0=Ref("ifd0"))
    with dng.open(data) as f:
        assert f.tags("exif") == {} and f.tags("gps") == {} and f.tags("interop") == {}
        with pytest.raises(ValueError, match="ifd 5: the file has 1 directories"):
            f.tags(5)
        with pytest.raises(ValueError, match="ifd must be"):
            f.tags("IFD7")
        with pytest.raises(dng.DngError, match="no raw image"):
            f.tags("raw")
    with dng.open(corpus_dir() / "sdk" / "cfa_rggb_12bit_1000x700.dng") as f:
        raw = f.tags("raw")
        assert raw[256] == 1000 and raw[257] == 700 and raw == f.tags("IFD0/SubIFD 0")


def test_damaged_directories():
    # A directory pointing at itself, SubIFDs pointing outside the file and
    # at IFD 0: each read once, the rest stands.
    ifd0 = [Tag(256, LONG, [2]), Tag(330, LONG, [Ref("ifd0"), 10 ** 9, Ref("sub")])]
    sub = [Tag(256, LONG, [3]), Tag(330, LONG, [Ref("sub")])]
    with dng.open(build([Ifd("ifd0", ifd0, next_ifd=Ref("ifd0")), Ifd("sub", sub)], ifd0=Ref("ifd0"))) as f:
        assert f.directories() == ["IFD0", "IFD0/SubIFD 2"]
        assert f.tags("IFD0/SubIFD 2")[256] == 3
    # A value past the end of the file (a truncated file) is left out.
    ifd0 = [Tag(256, LONG, [2]), Tag(271, ASCII, b"", count=40, offset=10 ** 6)]
    with dng.open(build([Ifd("ifd0", ifd0)], ifd0=Ref("ifd0"))) as f:
        assert f.tags(0) == {256: 2}


def test_values_cannot_multiply_the_file():
    """Hundreds of directories whose tags all point at one block of the
    file: the values would be far more than the file holds."""
    block = Blob("big", bytes(40_000))
    dirs = [Ifd(f"d{k}", [Tag(40000 + j, SHORT, [], count=20_000, offset=Ref("big")) for j in range(50)],
                next_ifd=Ref(f"d{k + 1}") if k < 99 else 0) for k in range(100)]
    data = build(dirs + [block], ifd0=Ref("d0"))
    with dng.open(data) as f:
        assert len(f.directories()) == 100
        with pytest.raises(dng.DngError, match="run past what the file holds"):
            f.tags(0)
