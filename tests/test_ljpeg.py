"""The lossless-JPEG decoder, through single-strip DNGs whose image is the frame."""
import struct

import numpy as np
import _dng
import pytest
from conftest import dng, raw_tags

import ljpeg_reference as ref
from fixtures import ljpeg
from fixtures.ljpeg import EOI, SOI, HuffmanSpec, segment
from fixtures.tiffwriter import LONG, Blob, Ref, Tag

imagecodecs = pytest.importorskip("imagecodecs")


def decode(write, stream, shape):
    """The module's samples for a stream placed as the whole image of the given (Y, X, Nf)."""
    y, x, nf = shape
    tags = raw_tags(x, y, compression=7, spp=nf, bits=16, photometric=32803 if nf == 1 else 34892,
                    data="s", data_len=len(stream))
    a = _dng.load_dng_raw_only(write(dng(tags, blobs=[Blob("s", stream)])))
    return a.reshape(y, x, nf)


def random_image(rng, shape, precision):
    y, x, nf = shape
    smooth = (np.add.outer(np.arange(y) * 5, np.arange(x) * 3)[:, :, None] + np.arange(nf) * 11)
    img = (smooth + rng.integers(0, 1 << min(precision, 6), shape)) % (1 << precision)
    # the extremes too
    img.flat[0] = 0
    img.flat[-1] = (1 << precision) - 1
    return img.astype(np.uint16)


INDEPENDENT = [(p, nf, pred) for p in (2, 5, 8, 10, 12, 14, 16) for nf in (1, 2, 3, 4) for pred in range(1, 8)]


@pytest.mark.parametrize("precision,nf,predictor", INDEPENDENT)
def test_streams_from_libjpeg_turbo_decode_exactly(write, precision, nf, predictor):
    rng = np.random.default_rng(precision * 100 + nf * 10 + predictor)
    shape = (13, 17, nf)
    img = random_image(rng, shape, precision)
    src = img if nf > 1 else img[:, :, 0]
    if precision <= 8:
        src = src.astype(np.uint8)
    stream = imagecodecs.jpeg8_encode(src, lossless=True, predictor=predictor, bitspersample=precision)
    assert np.array_equal(decode(write, stream, shape), img)


OWN = [(p, nf, pred, pt) for p, pt in ((2, 1), (8, 3), (12, 2), (16, 1), (16, 15), (10, 9))
       for nf in (1, 3) for pred in (1, 4, 6, 7)]


@pytest.mark.parametrize("precision,nf,predictor,pt", OWN)
def test_point_transforms_against_libjpeg_turbo_decoder(write, precision, nf, predictor, pt):
    # libjpeg-turbo cannot write a point transform through imagecodecs, so our
    # writer makes the stream and libjpeg-turbo's decoder checks it.
    rng = np.random.default_rng(precision + nf + predictor + pt)
    shape = (9, 11, nf)
    img = (random_image(rng, shape, precision) >> pt << pt).astype(np.uint16)
    stream = ljpeg.encode(img, precision, predictor, pt)
    theirs = np.asarray(imagecodecs.jpeg8_decode(stream)).reshape(shape)
    assert np.array_equal(theirs, img)
    ours = decode(write, stream, shape)
    assert np.array_equal(ours, img)
    assert not (ours % (1 << pt)).any() and ours.max() < (1 << precision)


def test_large_frame_in_one_stream(write):
    rng = np.random.default_rng(5)
    img = random_image(rng, (301, 257, 2), 14)
    stream = imagecodecs.jpeg8_encode(img, lossless=True, predictor=6, bitspersample=14)
    assert np.array_equal(decode(write, stream, img.shape), img)


# --- crafted streams ---------------------------------------------------------------

TABLE = HuffmanSpec(tuple([0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0]),
                    tuple([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]))


def sof3(precision=8, y=2, x=3, comps=((1, 0x11, 0),)):
    body = bytes([precision]) + struct.pack(">HHB", y, x, len(comps))
    return segment(0xC3, body + b"".join(bytes(c) for c in comps))


def dht(table_byte=0x00, spec=TABLE):
    return segment(0xC4, bytes([table_byte]) + bytes(spec.counts) + bytes(spec.values))


def sos(selectors=((1, 0x00),), tail=bytes([1, 0, 0])):
    return segment(0xDA, bytes([len(selectors)]) + b"".join(bytes(s) for s in selectors) + tail)


def stream_of(*parts, data=b"\x00" * 8):
    return SOI + b"".join(parts) + data + EOI


GOOD = stream_of(dht(), sof3(), sos())

ERRORS = [
    ("three bytes", b"\xff\xd8\xff", "Not a valid JPEG stream (no SOI marker)"),
    ("starts with EOI", b"\xff\xd9\xff\xd8" + GOOD, "Not a valid JPEG stream (no SOI marker)"),
    ("empty", b"", "Not a valid JPEG stream (no SOI marker)"),
    ("SOI then EOI", SOI + EOI, "SOS marker not found in LJPEG stream"),
    ("ends before SOS", SOI + dht() + sof3(), "SOS marker not found in LJPEG stream"),
    ("EOI before SOS", SOI + dht() + EOI + sof3() + sos(), "SOS marker not found in LJPEG stream"),
    ("marker at the very end", SOI + dht() + b"\xff\xc4\x00", "SOS marker not found in LJPEG stream"),
    ("SOF3 longer than stream", SOI + sof3()[:-2], "SOF3 truncated"),
    ("SOF3 fields past the end", SOI + b"\xff\xc3\x00\x02\x08\x00", "SOF3 truncated"),
    ("SOF3 component ids past the end", SOI + b"\xff\xc3\x00\x02\x08\x00\x02\x00\x03\x03\x01\x11\x00\x02", "SOF3 truncated"),
    ("5 components, precision 1", SOI + sof3(1, comps=[(i, 0x11, 0) for i in range(5)]), "Unsupported component count: 5"),
    ("0 components", SOI + sof3(8, comps=[]), "Unsupported component count: 0"),
    ("precision 17", SOI + sof3(17, comps=[(1, 0x11, 0)] * 3), "Unsupported precision: 17"),
    ("precision 1", SOI + sof3(1), "Unsupported precision: 1"),
    ("DHT longer than stream", SOI + dht()[:-3], "DHT truncated"),
    ("table id 4", stream_of(dht(0x04), sof3(), sos()), "Invalid Huffman table ID"),
    ("table id 8 of class 1", stream_of(dht(0x18), sof3(), sos()), "Invalid Huffman table ID"),
    ("values past the segment", SOI + b"\xff\xc4\x00\x15\x00" + bytes([3] + [0] * 15) + b"\x00\x01" + GOOD[2:],
     "DHT values truncated"),
    ("SOS longer than stream", SOI + dht() + sof3() + sos()[:-2], "SOS truncated"),
    ("SOS selectors past the end", SOI + dht() + sof3() + b"\xff\xda\x00\x02\x03\x01", "SOS truncated"),
    ("only a class-1 table", stream_of(dht(0x10), sof3(), sos()), "Huffman table not defined for component 0"),
    ("second component selects table 5",
     stream_of(dht(), sof3(comps=[(1, 0x11, 0), (2, 0x11, 0)]), sos([(1, 0x00), (2, 0x50)])),
     "Huffman table not defined for component 1"),
    ("table 1 selected, only 0 defined", stream_of(dht(), sof3(), sos([(1, 0x10)])),
     "Huffman table not defined for component 0"),
    ("no code at index", stream_of(dht(spec=HuffmanSpec((1,) + (0,) * 15, (0,))), sof3(), sos(), data=b"\xc0" * 4),
     "Invalid Huffman code in LJPEG stream"),
    # choices for what the format leaves open
    ("more than 256 values", SOI + segment(0xC4, bytes([0]) + bytes([0] * 15 + [255]) + bytes(255))
     + segment(0xC4, bytes([0]) + bytes([0] * 15 + [2]) + bytes(2)), None),
    ("more than 256 values in one table",
     SOI + segment(0xC4, bytes([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255, 1]) + bytes(257)) + sof3() + sos(),
     "Invalid Huffman table: more than 256 values"),
    ("codes overflow 16 bits", stream_of(dht(spec=HuffmanSpec((3,) + (0,) * 15, (0, 1, 2))), sof3(), sos()),
     "Invalid Huffman table: codes overflow 16 bits"),
    ("symbol 17 is no category", stream_of(dht(spec=HuffmanSpec((2,) + (0,) * 15, (17, 0))), sof3(), sos(),
                                           data=b"\x00" * 4), "Invalid Huffman code in LJPEG stream"),
    ("point transform 8 of precision 8", stream_of(dht(), sof3(), sos(tail=bytes([1, 0, 8]))),
     "Unsupported point transform: 8"),
    ("point transform 15 of precision 2", stream_of(dht(), sof3(2), sos(tail=bytes([1, 0, 0x0F]))),
     "Unsupported point transform: 15"),
]


@pytest.mark.parametrize("name,stream,message", ERRORS, ids=[c[0] for c in ERRORS])
def test_stream_errors(write, name, stream, message):
    if message is None:  # 255 values is fine; the stream then lacks a SOS
        message = "SOS marker not found in LJPEG stream"
    with pytest.raises(ref.DecodeError) as expected:
        ref.decode(stream)
    assert str(expected.value) == message
    with pytest.raises(RuntimeError) as exc:
        decode(write, stream, (2, 3, 1))
    assert str(exc.value) == message


def valid_stream(shape=(6, 7, 2), precision=12, predictor=1, pt=0, seed=0):
    img = random_image(np.random.default_rng(seed), shape, precision) >> pt << pt
    return img.astype(np.uint16), ljpeg.encode(img, precision, predictor, pt)


def entropy_span(stream):
    """Start and end (before EOI) of the entropy-coded data."""
    sos_at = stream.index(b"\xff\xda")
    start = sos_at + 2 + struct.unpack(">H", stream[sos_at + 2:sos_at + 4])[0]
    return start, len(stream) - 2


def mutations(shape=(6, 7, 2), seed=0):
    img, s = valid_stream(shape, seed=seed)
    a, b = entropy_span(s)
    mid = (a + b) // 2
    yield "intact", s
    yield "no EOI", s[:-2]
    yield "cut in the middle", s[:mid]
    yield "cut after the scan header", s[:a]
    yield "cut one byte into the data", s[:a + 1]
    yield "last byte 0xFF", s[:mid] + b"\xff"
    yield "marker in the data", s[:mid] + b"\xff\xc4" + s[mid:]
    yield "restart marker in the data", s[:mid] + b"\xff\xd3" + s[mid:]
    yield "0xFF 0xFF in the data", s[:mid] + b"\xff\xff" + s[mid:]
    yield "stuffed 0xFF in the data", s[:mid] + b"\xff\x00" + s[mid:]
    yield "junk and fill bytes between segments", s[:2] + b"\x12\x34\xff\xff\xff" + s[2:a] + s[a:]
    yield "restart markers between segments", s[:2] + b"\xff\xd0\xff\xd7" + s[2:]
    yield "APP and COM segments", s[:2] + segment(0xE1, b"Exif\0\0") + segment(0xFE, b"hi") + s[2:]
    yield "DRI segment is skipped", s[:2] + segment(0xDD, b"\x00\x04") + s[2:]
    for cut in range(a, b, max(1, (b - a) // 9)):
        yield f"cut at {cut - a}", s[:cut]
    for flip in range(a, b, max(1, (b - a) // 7)):
        bad = bytearray(s)
        bad[flip] ^= 0x5A
        yield f"flip at {flip - a}", bytes(bad)


MUTATED = [(shape, name, stream) for shape in ((6, 7, 2), (24, 40, 2), (30, 9, 3)) for name, stream in mutations(shape)]


@pytest.mark.parametrize("shape,name,stream", MUTATED, ids=[f"{m[0]}-{m[1]}" for m in MUTATED])
def test_bit_reader_rules_match_the_literal_decoder(write, shape, name, stream):
    matches_reference(write, stream, shape)


# Tiles decoded two in one loop must give what each gives alone, and the
# error of the first failing tile in file order. Eight 16 x 8 tiles in a row,
# each a (8, 8, 2) frame: tiles 0 and 1 are the pair under test (different
# images, so a swap shows), the rest are intact and pair among themselves.
PAIR_SHAPE = (8, 8, 2)
PAIR_A = dict(mutations(PAIR_SHAPE, seed=1))
PAIR_B = dict(mutations(PAIR_SHAPE, seed=2))
PAIRS = ([(name, "intact") for name in PAIR_A] + [("intact", name) for name in PAIR_B if name != "intact"]
         + [("cut in the middle", "flip at 0"), ("flip at 0", "cut in the middle"), ("no EOI", "cut at 0"),
            ("marker in the data", "last byte 0xFF")])


def tiled_row(write, streams):
    y, x, nf = PAIR_SHAPE
    tags = raw_tags(x * nf * len(streams), y, compression=7, strips=False)
    tags += [Tag(322, LONG, [x * nf]), Tag(323, LONG, [y]),
             Tag(324, LONG, [Ref(f"t{i}") for i in range(len(streams))]),
             Tag(325, LONG, [len(s) for s in streams])]
    return write(dng(tags, blobs=[Blob(f"t{i}", s) for i, s in enumerate(streams)]))


@pytest.mark.parametrize("a,b", PAIRS, ids=[f"{a}+{b}" for a, b in PAIRS])
def test_tiles_decoded_in_pairs_match_one_by_one(write, a, b):
    import dng as wide
    rest = [valid_stream(PAIR_SHAPE, seed=10 + i)[1] for i in range(6)]
    streams = [PAIR_A[a], PAIR_B[b]] + rest
    expected, message = [], None
    for s in streams:
        try:
            expected.append(ref.decode(s)[0].reshape(PAIR_SHAPE[0], -1))
        except ref.DecodeError as e:
            message = str(e)
            break
    path = tiled_row(write, streams)
    readers = [lambda: _dng.load_dng_raw_only(path)]
    if "DRI" in a + b:
        # dng honours the restart interval, and 4 pixels are not whole rows
        with pytest.raises(wide.DngError, match="^Unsupported lossless JPEG restart interval of 4 pixels"):
            wide.load_raw(path)
    elif "restart marker in the data" in (a, b):
        # without a restart interval the marker would end the data: dng refuses
        for t in (1, 2):
            with pytest.raises(wide.DngError, match="^Lossless JPEG restart marker RST3 without a restart interval"):
                wide.load_raw(path, threads=t)
    else:
        readers += [lambda t=t: wide.load_raw(path, threads=t) for t in (1, 2)]
    for read in readers:
        if message is None:
            assert np.array_equal(read(), np.concatenate(expected, axis=1))
        else:
            with pytest.raises(RuntimeError) as exc:
                read()
            assert str(exc.value) == message


def test_pairs_of_unlike_frames_decode_alone(write):
    # Same tile, different predictors: the pair cannot share a loop.
    streams = [valid_stream(PAIR_SHAPE, predictor=1 + i % 7, seed=i) for i in range(8)]
    path = tiled_row(write, [s for _, s in streams])
    got = _dng.load_dng_raw_only(path)
    assert np.array_equal(got, np.concatenate([img.reshape(PAIR_SHAPE[0], -1) for img, _ in streams], axis=1))


def test_stuffed_bytes_decode_exactly(write):
    # A 16-bit ramp makes many 0xFF bytes in the entropy data.
    img = (np.arange(40 * 33 * 1, dtype=np.int64).reshape(40, 33, 1) * 4093 % 65536).astype(np.uint16)
    stream = ljpeg.encode(img, 16, 3)
    a, b = entropy_span(stream)
    assert stream[a:b].count(b"\xff\x00") >= 5
    assert np.array_equal(decode(write, stream, img.shape), img)


def test_sof0_frame_gives_an_empty_result(write):
    img, s = valid_stream((2, 3, 1), 8)
    s = s.replace(b"\xff\xc3", b"\xff\xc0", 1)
    assert not decode(write, s, (2, 3, 1)).any()


SCAN_HEADERS = [
    # predictor byte as written, the one it acts as
    ("Ss 0 acts as 1", 0, 1),
    ("Ss 8 acts as 1", 8, 1),
    ("Ss 200 acts as 1", 200, 1),
]


@pytest.mark.parametrize("name,written,acts_as", SCAN_HEADERS, ids=[c[0] for c in SCAN_HEADERS])
def test_out_of_range_predictors(write, name, written, acts_as):
    img, s = valid_stream((5, 6, 1), 12, predictor=acts_as)
    sos_at = s.index(b"\xff\xda")
    n = s[sos_at + 4]
    pos = sos_at + 5 + 2 * n
    s = s[:pos] + bytes([written]) + s[pos + 1:]
    assert np.array_equal(decode(write, s, img.shape), img)


def test_short_scan_header_means_predictor_1_and_no_point_transform(write):
    img, s = valid_stream((5, 6, 1), 12, predictor=1)
    sos_at = s.index(b"\xff\xda")
    a, _ = entropy_span(s)
    short = s[:sos_at] + segment(0xDA, s[sos_at + 4:a - 3]) + s[a:]
    assert np.array_equal(decode(write, short, img.shape), img)


def test_precision_16_wraps_the_sum():
    # Prediction 2^15 + 100 and category 16: (2^15 + 100 + 2^15) mod 2^16 = 100.
    img = np.array([[[32768 + 100], [100]]], dtype=np.uint16)
    stream = ljpeg.encode(img, 16, 1)
    out, _ = ref.decode(stream)
    assert out.ravel().tolist() == [32868, 100]


def test_precision_16_wraps_the_sum_in_the_module(write):
    img = np.array([[[32768 + 100], [100], [65535], [0]]], dtype=np.uint16)
    stream = ljpeg.encode(img, 16, 1)
    assert decode(write, stream, img.shape).ravel().tolist() == [32868, 100, 65535, 0]


def matches_reference(write, stream, shape):
    """The module decodes the stream as the literal decoder does, error or samples."""
    try:
        expected, _ = ref.decode(stream)
    except ref.DecodeError as e:
        with pytest.raises(RuntimeError) as exc:
            decode(write, stream, shape)
        assert str(exc.value) == str(e)
        return None
    got = decode(write, stream, shape)
    assert np.array_equal(got, expected)
    return got


def test_second_table_replaces_the_first(write):
    img, s = valid_stream((4, 5, 1), 8)
    other = HuffmanSpec((0, 0, 0, 0, 17) + (0,) * 11, tuple(range(17)))
    # the stream's own table comes second and wins
    twice = s[:2] + dht(0x00, other) + s[2:]
    assert np.array_equal(decode(write, twice, img.shape), img)
    # the other way round, the data is read with the other table's codes
    swapped = s.replace(b"\xff\xda", dht(0x00, other) + b"\xff\xda", 1)
    got = matches_reference(write, swapped, img.shape)
    assert got is None or not np.array_equal(got, img)


# Frames whose rows or columns fall outside the image, cut so that most of
# them decode from no bits: the rows the image keeps must be exact, and an
# error in the first bitless row must still be raised.
DRY_CODE = stream_of(dht(spec=HuffmanSpec((2,) + (0,) * 15, (17, 0))), sof3(8, 40, 24), sos(), data=b"")


def cut(stream, fraction):
    """The stream up to that part of its data (whole, EOI and all, at 1)."""
    if fraction >= 1:
        return stream
    a, b = entropy_span(stream)
    return stream[:a + int((b - a) * fraction)]


def ones_at(stream, fraction):
    """Sixteen 1 bits (no code) inserted into the data."""
    a, b = entropy_span(stream)
    at = a + int((b - a) * fraction)
    return stream[:at] + b"\xff\x00\xff\x00" + stream[at:]


SPILLING = [
    # name, image (W, H), frame (Y, X, Nf), predictor, point transform, part of the data kept
    ("wider and taller, cut early", (16, 12), (40, 24, 1), 1, 0, 0.1),
    ("wider and taller, cut below the image", (16, 12), (40, 24, 1), 1, 0, 0.6),
    ("wider and taller, whole", (16, 12), (40, 24, 1), 1, 0, 1.0),
    ("second component dropped", (16, 12), (30, 20, 2), 6, 0, 0.2),
    ("point transform", (16, 12), (40, 24, 1), 4, 2, 0.3),
    ("rows written in place, cut", (16, 12), (30, 16, 1), 7, 0, 0.2),
    ("cut before the first row ends", (16, 12), (40, 24, 1), 5, 0, 0.01),
    ("no code in a row below the image", (16, 12), (40, 24, 1), 1, 0, "ones at 0.8"),
    ("no code past the image's columns", (16, 12), (40, 24, 1), 1, 0, "ones at 0.05"),
]


@pytest.mark.parametrize("name,image,frame,predictor,pt,kept", SPILLING, ids=[c[0] for c in SPILLING])
def test_frames_spilling_out_of_the_image_decode_what_it_keeps(write, name, image, frame, predictor, pt, kept):
    import dng as wide
    _, s = valid_stream(frame, precision=12, predictor=predictor, pt=pt, seed=3)
    if isinstance(kept, str):
        stream = ones_at(s, float(kept.split()[-1]))
    else:
        stream = cut(s, kept)
    w, h = image
    tags = raw_tags(w, h, compression=7, data="s", data_len=len(stream))
    path = write(dng(tags, blobs=[Blob("s", stream)]))
    readers = [lambda: _dng.load_dng_raw_only(path)] + [lambda t=t: wide.load_raw(path, threads=t) for t in (1, 2)]
    try:
        expected = ref.decode(stream)[0][:h, :w, 0]
    except ref.DecodeError as e:
        for read in readers:
            with pytest.raises(RuntimeError) as exc:
                read()
            assert str(exc.value) == str(e)
        return
    for read in readers:
        assert np.array_equal(read(), expected)


def test_error_in_the_first_bitless_row_of_a_spilling_frame(write):
    import dng as wide
    with pytest.raises(ref.DecodeError) as want:
        ref.decode(DRY_CODE)
    path = write(dng(raw_tags(16, 12, compression=7, data="s", data_len=len(DRY_CODE)),
                     blobs=[Blob("s", DRY_CODE)]))
    for read in (_dng.load_dng_raw_only, wide.load_raw):
        with pytest.raises(RuntimeError) as exc:
            read(path)
        assert str(exc.value) == str(want.value)


# Tiles of the bottom row reach past the image; cut, their dropped rows
# decode from no bits, in pairs and alone.
EDGE_CUTS = [(0.3, 0.5, 1.0, 0.0), (1.0, 0.2, 0.2, 1.0), (0.05, 0.9, 0.6, 0.4)]


@pytest.mark.parametrize("cuts", EDGE_CUTS, ids=[str(c) for c in EDGE_CUTS])
def test_cut_tiles_past_the_bottom_edge(write, cuts):
    import dng as wide
    tile = (8, 8, 1)
    streams = [valid_stream(tile, seed=20 + i)[1] for i in range(4)]
    streams += [cut(valid_stream(tile, seed=30 + i)[1], f) for i, f in enumerate(cuts)]
    canvas = np.zeros((16, 32), np.uint16)
    for i, s in enumerate(streams):
        r, c = divmod(i, 4)
        canvas[r * 8:(r + 1) * 8, c * 8:(c + 1) * 8] = ref.decode(s)[0][:, :, 0]
    tags = raw_tags(32, 12, compression=7, strips=False)
    tags += [Tag(322, LONG, [8]), Tag(323, LONG, [8]),
             Tag(324, LONG, [Ref(f"t{i}") for i in range(8)]), Tag(325, LONG, [len(s) for s in streams])]
    path = write(dng(tags, blobs=[Blob(f"t{i}", s) for i, s in enumerate(streams)]))
    assert np.array_equal(_dng.load_dng_raw_only(path), canvas[:12])
    for threads in (1, 2):
        assert np.array_equal(wide.load_raw(path, threads=threads), canvas[:12])


# 0xFF at every offset around the 16-byte blocks the data is copied in:
# stuffed (a literal 0xFF), starting a marker (the data ends there), or as
# the stream's last byte.
BOUNDARY_SHAPE = (12, 20, 1)
BOUNDARY = [(kind, at) for kind in ("stuffed", "marker", "last byte") for at in range(0, 40)]


@pytest.mark.parametrize("kind,at", BOUNDARY, ids=[f"{k}-{a}" for k, a in BOUNDARY])
def test_0xff_at_each_offset_of_the_data(write, kind, at):
    _, s = valid_stream(BOUNDARY_SHAPE, precision=16, seed=5)
    a, _ = entropy_span(s)
    p = a + at
    stream = {"stuffed": s[:p] + b"\xff\x00" + s[p:],
              "marker": s[:p] + b"\xff\xd9",
              "last byte": s[:p] + b"\xff"}[kind]
    matches_reference(write, stream, BOUNDARY_SHAPE)


# --- restart intervals (dng only) ------------------------------------------------------

import dng as wide  # noqa: E402  (conftest's dng builds files)
from fixtures.dngfile import make_dng, sample_image  # noqa: E402

RESTARTS = [  # rows per interval, predictor, components, image rows
    (1, 1, 1, 16), (3, 6, 1, 16), (5, 7, 2, 16), (16, 4, 1, 16), (4, 1, 3, 13),
]


@pytest.mark.parametrize("rows,predictor,nf,height", RESTARTS)
def test_restart_intervals(write, rows, predictor, nf, height):
    img = sample_image(height, 24, nf, 12, seed=rows + predictor)

    def encode(part):
        return ljpeg.encode(part, 12, predictor, restart_rows=rows)
    path = write(make_dng(img, compression=7, tile=(24, 16), precision=12, encode=encode))
    for threads in (1, 2):
        assert np.array_equal(wide.load_raw(path, threads=threads), img)
    if rows < height:
        # the fixed reader still stops at the first marker: what follows is not the image
        try:
            assert not np.array_equal(_dng.load_dng_raw_only(path), img)
        except RuntimeError as e:
            assert type(e) is RuntimeError


DRI_4_ROWS = b"\xff\xdd\x00\x04\x00\x20"


@pytest.mark.parametrize("markers,dri,message", [
    ([0, 1, 3], DRI_4_ROWS, "Lossless JPEG restart marker RST3 where RST2 belongs, after row 12"),
    ([0, 1], DRI_4_ROWS, "Lossless JPEG restart marker RST2 missing after row 12"),
    # markers without an interval (or one past the image) would end the data at the first of them
    ([0, 1, 2], b"\xff\xdd\x00\x04\x00\x00", "Lossless JPEG restart marker RST0 without a restart interval "
                                               r"\(no DRI\)"),
    ([0, 1, 2], b"", r"Lossless JPEG restart marker RST0 without a restart interval \(no DRI\)"),
    ([0, 1, 2], b"\xff\xdd\x00\x04\x01\x00", "Lossless JPEG restart marker RST0 after the last row: a restart "
                                               "interval of 256 pixels does not fit the data"),
])
def test_restart_markers_out_of_place(markers, dri, message):
    img = sample_image(16, 8, 1, 12)

    def encode(part):
        stream = ljpeg.encode(part, 12, 1, restart_rows=4, restart_markers=[0, 1, 2])
        if len(markers) == 2:  # the last marker and its interval gone
            stream = stream[:stream.rindex(b"\xff\xd2")] + ljpeg.EOI
        else:
            stream = ljpeg.encode(part, 12, 1, restart_rows=4, restart_markers=markers)
        return stream.replace(DRI_4_ROWS, dri)
    data = make_dng(img, compression=7, tile=(8, 16), precision=12, encode=encode)
    with pytest.raises(wide.DngError, match=f"^{message}$"):
        wide.load_raw(data)


def test_restart_interval_of_part_of_a_row():
    img = sample_image(4, 8, 1, 12)

    def encode(part):
        stream = ljpeg.encode(part, 12, 1, restart_rows=1)
        return stream.replace(b"\xff\xdd\x00\x04\x00\x08", b"\xff\xdd\x00\x04\x00\x05")
    data = make_dng(img, compression=7, tile=(8, 4), precision=12, encode=encode)
    with pytest.raises(wide.DngError, match="^Unsupported lossless JPEG restart interval of 5 pixels: not a whole "
                                           "number of 8-pixel rows$"):
        wide.load_raw(data)
