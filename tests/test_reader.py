"""The dng package: the same values as _dng where _dng reads, and the files,
sources, errors and metadata _dng leaves out."""
import errno
import hashlib
import io
import mmap
import os
import pathlib

import numpy as np
import pytest

import _dng
import dng
from conftest import corpus_dir, dng as small_dng, listed, raw_tags, read_tsv
from fixtures.dngfile import make_dng, pack_rows, sample_image
from fixtures.tiffwriter import ASCII, BYTE, LONG, RATIONAL, SHORT, UNDEFINED, Blob, Ifd, Ref, Tag, build

EXTRA_KEYS = ["raw_ifd", "orientation", "datetime_original", "gps", "xmp", "black_level_delta_h", "black_level_delta_v",
              "masked_areas", "opcodes", "sample_format", "dtype", "colour"]


def digest(a):
    return hashlib.sha256(a.astype("<u2").tobytes()).hexdigest()


def same_value(a, b):
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b)
    return type(a) is type(b) and a == b


def readable_by_dng_module():
    out = []
    for sub in ("sdk", "real"):
        out += [(sub, row[0]) for row in read_tsv(corpus_dir() / sub / "expected.tsv")]
    return out


def expected_dng_rows():
    return read_tsv(corpus_dir() / "real" / "expected-dng.tsv")[1:]


# --- the same values as _dng ------------------------------------------------

@pytest.mark.parametrize("sub,name", listed(readable_by_dng_module))
def test_every_file_dng_module_reads_gives_the_same_45_keys(sub, name):
    path = str(corpus_dir() / sub / name)
    expected = _dng.load_dng(path)
    got = dng.load(path)
    assert list(got)[:45] == list(expected)
    assert list(got)[45:] == EXTRA_KEYS
    for key, value in expected.items():
        assert same_value(got[key], value), key
    assert np.array_equal(dng.load_raw(path), expected["raw"])


@pytest.mark.parametrize("sub,name", listed(readable_by_dng_module) + listed(
    lambda: [("real", r[0]) for r in expected_dng_rows()]))
def test_file_and_memory_sources_agree(sub, name):
    path = corpus_dir() / sub / name
    by_path = dng.load(path)
    data = path.read_bytes()
    for source in (data, bytearray(data), memoryview(data), io.BytesIO(data)):
        got = dng.load(source)
        for key, value in by_path.items():
            assert same_value(got[key], value), (type(source).__name__, key)


@pytest.mark.parametrize("row", listed(expected_dng_rows), ids=lambda r: r[0])
def test_files_dng_module_refuses_are_read(row):
    name, sha, shape, compression, bits, raw_ifd, _layout = row
    path = corpus_dir() / "real" / name
    meta = dng.load(path)
    assert "x".join(map(str, meta["raw"].shape)) == shape
    assert digest(meta["raw"]) == sha
    assert (meta["compression"], meta["bits_per_sample"]) == (int(compression), int(bits))
    assert meta["raw_ifd"] == {"subifd0": "subifd 0"}.get(raw_ifd, raw_ifd)
    assert digest(dng.load_raw(path)) == sha
    # _dng keeps refusing it, with the message it is listed with.
    errors = {r[0]: r[2] for r in read_tsv(corpus_dir() / "real" / "expected-errors.tsv")}
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng(str(path))
    assert str(exc.value) == errors[name]


# --- sources -----------------------------------------------------------------

@pytest.fixture
def sample(write):
    img = sample_image(24, 40, 1, 12, seed=3)
    data = make_dng(img, compression=7, tile=(16, 16), precision=12)
    return img, data, write(data)


def test_every_kind_of_source_reads_the_same(sample, tmp_path):
    img, data, path = sample
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    sources = [path, pathlib.Path(path), data, bytearray(data), memoryview(data),
               mapped, io.BytesIO(data)]
    for source in sources:
        assert np.array_equal(dng.load_raw(source), img), type(source).__name__
    with open(path, "rb") as f:
        assert np.array_equal(dng.load_raw(f), img)
        assert f.tell() == 0  # read by offset, the caller's position untouched
    with open(path, "rb") as f:
        f.read(3)  # not at the start: the rest is read as the content
        with pytest.raises(dng.DngError, match="^Not a TIFF/DNG file"):
            dng.load_raw(f)
    mapped.close()


def test_non_utf8_file_name_as_listdir_gives_it(tmp_path, sample):
    _img, data, _path = sample
    raw_name = os.path.join(os.fsencode(tmp_path), b"caf\xe9.dng")
    with open(raw_name, "wb") as f:
        f.write(data)
    (name,) = [n for n in os.listdir(tmp_path) if n.startswith("caf")]
    path = os.path.join(str(tmp_path), name)
    for load in (dng.load_raw, _dng.load_dng_raw_only):
        assert load(path).shape == (24, 40)


@pytest.mark.parametrize("source,kind", [
    (3, TypeError), (None, TypeError), (io.StringIO("II*"), TypeError),
    (np.zeros((4, 4), np.uint16)[:, ::2], ValueError),  # bytes that are not one block
])
def test_rejected_sources(source, kind):
    with pytest.raises(kind):
        dng.load(source)


# --- errors --------------------------------------------------------------------

def test_open_failures_are_os_errors(tmp_path):
    missing = str(tmp_path / "nope.dng")
    with pytest.raises(FileNotFoundError) as exc:
        dng.load(missing)
    assert exc.value.errno == errno.ENOENT and exc.value.filename == missing
    with pytest.raises(IsADirectoryError) as exc:
        dng.load(tmp_path)
    assert exc.value.filename == str(tmp_path)
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    with pytest.raises(OSError) as exc:  # at once: nobody will ever write to it
        dng.load_raw(fifo)
    assert exc.value.errno == errno.EINVAL and exc.value.filename == fifo


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_file_is_a_permission_error(sample):
    _img, _data, path = sample
    os.chmod(path, 0)
    with pytest.raises(PermissionError):
        dng.load(path)


# _dng keeps its fixed messages; dng says what the content looks like.
@pytest.mark.parametrize("data,message,said", [
    (b"XX*\x00\x08\x00\x00\x00", "Invalid TIFF byte order mark", "Not a TIFF/DNG file: it starts with bytes 58 58, not II or MM"),
    (b"II+\x00\x08\x00\x00\x00", "Invalid TIFF magic number: 43", "Invalid TIFF magic number: 43"),
    (b"II*\x00\xff\x00\x00\x00", "Read failed at offset 255 len 2",
     "The file ends at 8 bytes where its data needs 257 (2 bytes at offset 255): it is truncated or damaged"),
    (b"", "Invalid TIFF byte order mark", "Empty file (0 bytes): not a DNG"),
    (b"\xff\xd8\xff\xe0\x00\x10JFIF\x00", "Invalid TIFF byte order mark", "A JPEG image, not a DNG"),
    (b"\x89PNG\r\n\x1a\n", "Invalid TIFF byte order mark", "A PNG image, not a DNG"),
    (b"name,iso\nframe 1,100\n", "Invalid TIFF byte order mark", "A text file, not a DNG"),
])
def test_content_errors_are_dng_errors_said_for_a_user(write, data, message, said):
    path = write(data)
    with pytest.raises(RuntimeError) as expected:
        _dng.load_dng(path)
    assert str(expected.value) == message
    for source in (path, data):
        with pytest.raises(dng.DngError) as exc:
            dng.load(source)
        assert isinstance(exc.value, RuntimeError)
        assert str(exc.value) == said


def test_non_utf8_camera_strings_are_kept_as_latin1(write):
    path = write(small_dng(ifd0=[Tag(271, ASCII, b"Caf\xe9 \xff\0")]))
    with pytest.raises(UnicodeDecodeError):
        _dng.load_dng(path)
    assert dng.load(path)["make"] == "Caf\xe9 \xff"


def test_broken_dct_jpeg_in_compression_7_is_an_error_not_zeros(write):
    # A baseline (SOF0) JPEG without tables where a lossless stream belongs:
    # _dng decodes nothing and returns zeros; dng says what it cannot read.
    sof0 = bytes.fromhex("ffd8ffc0000b08000200040101110000ffda0008010100003f00") + b"\x00" * 8 + b"\xff\xd9"
    path = write(small_dng(raw_tags(compression=7, data_len=len(sof0)), blobs=[Blob("strip", sof0)]))
    assert not _dng.load_dng_raw_only(path).any()
    with pytest.raises(dng.DngError, match=r"^Cannot decode compression 7 \(DCT JPEG\) in strip 0: "):
        dng.load_raw(path)


# --- raw image in IFD0 -----------------------------------------------------------

@pytest.mark.parametrize("compression,kwargs", [
    (1, {}), (1, {"bits_per_sample": 12}), (7, {"tile": (16, 8), "precision": 12}),
])
def test_raw_image_in_ifd0(write, compression, kwargs):
    img = sample_image(20, 32, 1, 12, seed=5)
    path = write(make_dng(img, compression=compression, raw_in_ifd0=True, **kwargs))
    with pytest.raises(RuntimeError, match="^No CFA or LinearRaw IFD found in DNG SubIFDs$"):
        _dng.load_dng(path)
    meta = dng.load(path)
    assert meta["raw_ifd"] == "ifd0" and np.array_equal(meta["raw"], img)
    assert meta["make"] == "TestMake"


@pytest.mark.parametrize("ifd0_extra", [
    [Tag(254, LONG, [1])],   # a thumbnail
    [Tag(262, SHORT, [2])],  # RGB
])
def test_ifd0_that_is_not_a_raw_image_is_not_taken(write, ifd0_extra):
    img = sample_image(8, 8, 1, 12)
    dng_version = Tag(50706, BYTE, bytes([1, 4, 0, 0]))
    path = write(make_dng(img, raw_in_ifd0=True, ifd0_tags=[*ifd0_extra, dng_version]))  # first entry wins
    with pytest.raises(dng.DngError, match="^No CFA or LinearRaw image found in IFD0 or its SubIFDs$"):
        dng.load(path)
    with pytest.raises(RuntimeError, match="^No CFA or LinearRaw IFD found in DNG SubIFDs$"):
        _dng.load_dng(path)


def test_a_subifd_raw_image_wins_over_ifd0(write):
    img = sample_image(8, 8, 1, 12)
    meta = dng.load(write(make_dng(img, ifd0_tags=[Tag(262, SHORT, [32803])])))
    assert meta["raw_ifd"] == "subifd 0" and np.array_equal(meta["raw"], img)


# --- packed samples ----------------------------------------------------------------

@pytest.mark.parametrize("bits", [8, 9, 10, 11, 12, 13, 14, 15, 16])
@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("layout", [
    {"rows_per_strip": None}, {"rows_per_strip": 3}, {"tile": (16, 8)}, {"tile": (8, 16), "planes": 3},
])
def test_packed_samples_round_trip(write, bits, byteorder, layout):
    layout = dict(layout)
    planes = layout.pop("planes", 1)
    img = sample_image(21, 19, planes, bits, seed=bits)
    path = write(make_dng(img, bits_per_sample=bits, byteorder=byteorder, **layout))
    got = dng.load_raw(path)
    assert got.dtype == np.uint16 and got.flags.c_contiguous
    assert np.array_equal(got, img)


def test_packed_rows_agree_with_tifffile(write):
    tifffile = pytest.importorskip("tifffile")
    img = sample_image(33, 27, 1, 10, seed=1)
    path = write(make_dng(img, bits_per_sample=10, rows_per_strip=5, raw_in_ifd0=True))
    assert np.array_equal(tifffile.imread(path), dng.load_raw(path))


def test_packed_image_larger_than_its_strips_reads_zeros_beyond(write):
    img = sample_image(4, 10, 1, 12)
    strip = pack_rows(img, 12)
    tags = raw_tags(10, 1000, bits=12, data_len=len(strip))
    got = dng.load_raw(small_dng(tags, blobs=[Blob("strip", strip)]))
    assert np.array_equal(got[:4], img) and not got[4:].any()


def test_rows_straddling_strips(write):
    # Strips cut the byte stream anywhere: rows continue across them.
    img = sample_image(6, 10, 1, 12)
    data = pack_rows(img, 12)
    cuts = [0, 7, 8, 31, len(data)]
    blobs = [Blob(f"s{i}", data[a:b]) for i, (a, b) in enumerate(zip(cuts, cuts[1:]))]
    tags = raw_tags(10, 6, bits=12, strips=False) + [
        Tag(273, LONG, [Ref(b.name) for b in blobs]), Tag(279, LONG, [len(b.data) for b in blobs])]
    assert np.array_equal(dng.load_raw(small_dng(tags, blobs=blobs)), img)


# Large enough to be read in several blocks of rows: strips cut the stream
# anywhere, and a short last strip leaves a short row, then zeros.
BIG_STRIPS = [
    # name, strip size in bytes, bytes missing at the end
    ("rows straddle strips", 100_003, 0),
    ("one strip", None, 0),
    ("short last strip", 65_537, 1_234_567),
]


@pytest.mark.parametrize("name,cut,missing", BIG_STRIPS, ids=[c[0] for c in BIG_STRIPS])
def test_big_packed_strips_read_alike_on_threads(write, name, cut, missing):
    img = sample_image(1500, 1000, 1, 12, seed=3)
    data = pack_rows(img, 12)
    data = data[:len(data) - missing]
    cuts = list(range(0, len(data), cut or len(data))) + [len(data)]
    blobs = [Blob(f"s{i}", data[a:b]) for i, (a, b) in enumerate(zip(cuts, cuts[1:]))]
    tags = raw_tags(1000, 1500, bits=12, strips=False) + [
        Tag(273, LONG, [Ref(b.name) for b in blobs]), Tag(279, LONG, [len(b.data) for b in blobs])]
    file = small_dng(tags, blobs=blobs)
    # The stream with zeros past its end, unpacked: three bytes, two samples.
    b = np.frombuffer(data + bytes(missing), np.uint8).reshape(-1, 3).astype(np.uint16)
    expected = np.stack([b[:, 0] << 4 | b[:, 1] >> 4, (b[:, 1] & 15) << 8 | b[:, 2]], axis=1).reshape(img.shape)
    assert np.array_equal(expected[:100], img[:100])
    for source in (write(file), file):
        for threads in (1, 2, 0):
            assert np.array_equal(dng.load_raw(source, threads=threads), expected)


def test_packed_tiles_read_alike_on_threads(write):
    img = sample_image(300, 200, 3, 10, seed=4)
    path = write(make_dng(img, bits_per_sample=10, tile=(64, 48)))
    for threads in (1, 2, 3):
        assert np.array_equal(dng.load_raw(path, threads=threads), img)


@pytest.mark.parametrize("bits", [1, 7, 17, 32])
def test_widths_outside_8_to_16_are_refused(write, bits):
    tags = raw_tags(4, 2, bits=bits)
    with pytest.raises(dng.DngError, match=f"^Unsupported BitsPerSample for uncompressed: {bits}."):
        dng.load(write(small_dng(tags)))


# --- capture metadata ----------------------------------------------------------------

def r3(d, m, s):
    return [(d, 1), (m, 1), (int(s * 100), 100)]


def gps_dng(gps_tags, exif=None, ifd0=()):
    img = sample_image(8, 8, 1, 12)
    ifd0 = list(ifd0) + [Tag(34853, LONG, [Ref("gps")])]
    return make_dng(img, ifd0_tags=ifd0, exif_tags=exif, extra_ifds=[Ifd("gps", gps_tags)])


@pytest.mark.parametrize("tags,expected", [
    ([Tag(1, ASCII, b"S\0"), Tag(2, RATIONAL, r3(33, 51, 54.36)), Tag(3, ASCII, b"E\0"),
      Tag(4, RATIONAL, r3(151, 12, 36.0)), Tag(5, BYTE, bytes([0])), Tag(6, RATIONAL, [(12345, 100)]),
      Tag(7, RATIONAL, [(23, 1), (59, 1), (30, 1)]), Tag(29, ASCII, b"2025:12:31\0")],
     {"latitude": -(33 + 51 / 60 + 54.36 / 3600), "longitude": 151 + 12 / 60 + 36 / 3600,
      "altitude": 123.45, "timestamp": "2025-12-31T23:59:30Z"}),
    ([Tag(1, ASCII, b"N\0"), Tag(2, RATIONAL, r3(1, 30, 0)), Tag(3, ASCII, b"W\0"),
      Tag(4, RATIONAL, r3(2, 15, 0)), Tag(5, BYTE, bytes([1])), Tag(6, RATIONAL, [(5, 2)])],
     {"latitude": 1.5, "longitude": -2.25, "altitude": -2.5, "timestamp": None}),
    ([], {"latitude": None, "longitude": None, "altitude": None, "timestamp": None}),
])
def test_gps(write, tags, expected):
    gps = dng.load(write(gps_dng(tags)))["gps"]
    assert gps.keys() == expected.keys()
    for k, v in expected.items():
        assert gps[k] == pytest.approx(v) if isinstance(v, float) else gps[k] == v, k


@pytest.mark.parametrize("exif,expected", [
    ([Tag(36867, ASCII, b"2026:01:01 09:59:30\0"), Tag(36881, ASCII, b"+10:00\0")], "2026-01-01T09:59:30+10:00"),
    ([Tag(36867, ASCII, b"2026:01:01 09:59:30\0")], "2026-01-01T09:59:30"),
    ([Tag(36867, ASCII, b"    :  :     :  :  \0")], None),  # the Exif way of saying unknown
    ([], None),
])
def test_datetime_original(write, exif, expected):
    img = sample_image(8, 8, 1, 12)
    assert dng.load(write(make_dng(img, exif_tags=exif)))["datetime_original"] == expected


def test_orientation_and_xmp(write):
    xmp = '<x:xmpmeta xmlns:x="adobe:ns:meta/"><drone-dji:GimbalYawDegree>-90.5</drone-dji:GimbalYawDegree>'
    img = sample_image(8, 8, 1, 12)
    meta = dng.load(write(make_dng(img, ifd0_tags=[Tag(274, SHORT, [6]), Tag(700, BYTE, xmp.encode())])))
    assert (meta["orientation"], meta["xmp"], meta["gps"]) == (6, xmp, None)
    plain = dng.load(write(make_dng(img)))
    assert (plain["orientation"], plain["xmp"], plain["datetime_original"]) == (1, None, None)


def test_broken_capture_tags_never_fail_the_call(write):
    # A GPS pointer past the end, an orientation of count 0: the image still reads.
    img = sample_image(8, 8, 1, 12)
    data = make_dng(img, ifd0_tags=[Tag(34853, LONG, [10 ** 9]), Tag(274, SHORT, [], count=0)])
    meta = dng.load(write(data))
    assert meta["gps"] is None and meta["orientation"] == 1
    assert np.array_equal(meta["raw"], img)


def test_exiftool_agrees_on_capture_fields(write):
    import shutil
    import subprocess
    if not shutil.which("exiftool"):
        pytest.skip("exiftool not installed")
    tags = [Tag(1, ASCII, b"S\0"), Tag(2, RATIONAL, r3(33, 51, 54.36)), Tag(3, ASCII, b"W\0"),
            Tag(4, RATIONAL, r3(70, 1, 2.5)), Tag(5, BYTE, bytes([1])), Tag(6, RATIONAL, [(77, 10)]),
            Tag(7, RATIONAL, [(1, 1), (2, 1), (3, 1)]), Tag(29, ASCII, b"2024:02:29\0")]
    exif = [Tag(36867, ASCII, b"2024:02:29 11:02:03\0"), Tag(36881, ASCII, b"-03:00\0")]
    path = write(gps_dng(tags, exif, ifd0=[Tag(274, SHORT, [8])]))
    out = subprocess.run(["exiftool", "-n", "-s3", "-GPSLatitude", "-GPSLongitude", "-GPSAltitude",
                          "-GPSDateTime", "-Orientation", path], capture_output=True, text=True, check=True)
    lat, lon, alt, stamp, orientation = out.stdout.split("\n")[:5]
    meta = dng.load(path)
    assert meta["gps"]["latitude"] == pytest.approx(float(lat))
    assert meta["gps"]["longitude"] == pytest.approx(float(lon))
    assert meta["gps"]["altitude"] == pytest.approx(float(alt))
    assert meta["gps"]["timestamp"] == stamp.replace(":", "-", 2).replace(" ", "T")
    assert meta["orientation"] == int(orientation)
    assert meta["datetime_original"] == "2024-02-29T11:02:03-03:00"


# --- threads and out= -------------------------------------------------------------

THREADED = [
    # name, make_dng arguments
    ("CFA pairs in 2-component tiles", dict(img=(48, 80, 1), compression=7, tile=(16, 16), precision=12,
                                            layout="pair")),
    ("LinearRaw predictor 7 tiles", dict(img=(40, 36, 3), compression=7, tile=(16, 8), precision=12, predictor=7)),
    ("LJPEG strips", dict(img=(50, 30, 1), compression=7, rows_per_strip=7, precision=14)),
    ("packed strips (not threaded)", dict(img=(20, 30, 1), compression=1, bits_per_sample=12, rows_per_strip=3)),
]


@pytest.mark.parametrize("name,kw", THREADED, ids=[c[0] for c in THREADED])
@pytest.mark.parametrize("threads", [0, 2, 3, 16])
def test_threads_give_the_same_samples(write, name, kw, threads):
    from fixtures.dngfile import pair_layout
    kw = dict(kw)
    h, w, c = kw.pop("img")
    if kw.pop("layout", None):
        kw["layout"] = pair_layout
    img = sample_image(h, w, c, 12, seed=h)
    path = write(make_dng(img, **kw))
    assert np.array_equal(dng.load_raw(path, threads=threads), img)
    assert np.array_equal(dng.load(path, threads=threads)["raw"], img)


def test_threads_keep_the_error_of_the_first_failing_chunk(write):
    from fixtures import ljpeg
    img = sample_image(64, 64, 1, 12)
    tiles = [ljpeg.encode(img[y:y + 16, x:x + 16], 12, 1) for y in range(0, 64, 16) for x in range(0, 64, 16)]
    tiles[5] = tiles[5][:40]      # cut inside its scan: decodes, but short
    tiles[9] = b"\xff\xd8\xff\xd9"  # no scan at all: fails its headers
    tiles[3] = tiles[3][:2] + b"\xff\xc4\x00\x03\x10" + tiles[3][2:]  # a broken table, first in file order
    tags = raw_tags(64, 64, compression=7, strips=False)
    tags += [Tag(322, LONG, [16]), Tag(323, LONG, [16]),
             Tag(324, LONG, [Ref(f"t{i}") for i in range(16)]), Tag(325, LONG, [len(t) for t in tiles])]
    path = write(small_dng(tags, blobs=[Blob(f"t{i}", t) for i, t in enumerate(tiles)]))
    with pytest.raises(RuntimeError) as expected:
        _dng.load_dng_raw_only(path)
    for threads in (1, 2, 4):
        with pytest.raises(dng.DngError) as exc:
            dng.load_raw(path, threads=threads)
        assert str(exc.value) == str(expected.value)


def test_out_is_filled_and_returned(sample):
    img, data, path = sample
    out = np.full(img.shape, 7, np.uint16)  # old contents go: samples past the data read as zero
    for source in (path, data):
        got = dng.load_raw(source, out=out)
        assert got is out and np.array_equal(out, img)


@pytest.mark.parametrize("out,kind,message", [
    ([[0]], TypeError, "numpy.ndarray"),
    (np.zeros((24, 40), np.float32), TypeError, "dtype uint16"),
    (np.zeros((40, 24), np.uint16).T, ValueError, "C-contiguous"),
    (np.zeros((24, 41), np.uint16), ValueError, r"wrong shape for this image: \(24, 40\) needed"),
    (np.zeros((24, 40, 1), np.uint16), ValueError, r"wrong shape"),
])
def test_out_that_does_not_fit_is_refused(sample, out, kind, message):
    _img, _data, path = sample
    with pytest.raises(kind, match=message):
        dng.load_raw(path, out=out)


@pytest.mark.parametrize("threads,kind", [(-1, ValueError), (1.5, TypeError), (True, TypeError), ("2", TypeError)])
def test_bad_thread_counts(sample, threads, kind):
    with pytest.raises(kind):
        dng.load_raw(sample[2], threads=threads)


def test_data_too_short_for_its_samples_is_named():
    """Stripped pixel data: the codec would only call the stream invalid."""
    path = corpus_dir() / "real" / "exiftool_t_images_DNG.dng"
    for read in (dng.load, dng.load_raw, dng.linear):
        with pytest.raises(dng.DngError, match="22 bytes of lossless JPEG data cannot hold 3516x2328 samples"):
            read(path)
