"""GoPro's VC-5 tiles (compression 9): the corpus file's mosaic bit for bit,
streams of our own writer against a NumPy model stage by stage, and
damaged streams refused at a bounded cost."""
import hashlib
import os
import struct

import numpy as np
import pytest

import _dng
import dng
import vc5_model as vc5
from conftest import corpus_dir, read_tsv
from fixtures.tiffwriter import BYTE, LONG, SHORT, Blob, Ifd, Ref, Tag, build

QUANT = [0, 24, 24, 12, 24, 24, 12, 96, 96, 144]


def gopro():
    root = corpus_dir() / "real"
    row = next(r for r in read_tsv(root / "expected-vc5.tsv") if r[0].endswith(".gpr"))
    return root / row[0], row[1]


@pytest.mark.parametrize("threads", [1, 2])
def test_the_gopro_file_decodes_bit_for_bit(threads):
    path, digest = gopro()
    raw = dng.load_raw(path, threads=threads)
    assert raw.shape == (3000, 4000) and raw.dtype == np.uint16
    assert hashlib.sha256(raw.astype("<u2").tobytes()).hexdigest() == digest


def test_everything_after_the_tile_follows():
    path, _ = gopro()
    info = dng.info(path)
    assert info["compression"] == 9 and len(info["opcodes"]["list_2"]) == 4
    assert dng.develop(path, size=400).shape[:2] == (300, 400)
    with pytest.raises(RuntimeError, match="No CFA or LinearRaw IFD found in DNG SubIFDs"):
        _dng.load_dng(str(path))  # the raw image is IFD 0: refused as before


def test_the_output_curve_is_the_reference_table():
    table = [int(v) for v in (corpus_dir().parent / "vc5-curve.txt").read_text().split("\n")
             if v and not v.startswith("#")]
    assert vc5.curve().tolist() == table


STREAMS = [
    # width, height, seed, keywords of random_bands, keywords of stream
    ("smallest", 34, 34, 1, {}, {}),
    ("odd levels", 46, 38, 2, {}, {}),
    ("wide", 130, 36, 3, {}, {}),
    ("lowpass only", 64, 48, 4, {"highpass": False}, {}),
    ("large values, clamps", 70, 52, 5, {"magnitude": 255, "zero_fraction": 0.1}, {}),
    ("long runs", 200, 120, 6, {"zero_fraction": 0.995}, {}),
    ("no prescale", 48, 40, 7, {}, {"prescale": 0x0000}),
    ("level 1 only", 48, 40, 8, {}, {"prescale": 0x2000}),
    ("level 2 only", 48, 40, 9, {}, {"prescale": 0x0800}),
    ("12-bit lowpass", 50, 44, 10, {}, {"precision": 12}),
    ("no chunk", 40, 40, 11, {}, {"chunk": False}),
]


@pytest.mark.parametrize("name,w,h,seed,band_kw,stream_kw", STREAMS, ids=[s[0] for s in STREAMS])
@pytest.mark.parametrize("threads", [1, 3])
def test_streams_decode_as_the_model(name, w, h, seed, band_kw, stream_kw, threads):
    bands = vc5.random_bands(w, h, seed, **band_kw)
    if stream_kw.get("precision") == 12:
        for c in range(4):
            bands[c][0] = bands[c][0] & 0xFFF
    data = vc5.stream(w, h, bands, QUANT, **stream_kw)
    expected = vc5.decode(w, h, bands, QUANT, stream_kw.get("prescale", 0x2800), stream_kw.get("precision", 16))
    assert np.array_equal(dng._core.decode_vc5(data, w, h, threads), expected)


def wrapped(stream, w, h, *, pattern=(0, 1, 1, 2), tiles=1):
    """A DNG whose raw image (IFD 0) is the stream as one tile."""
    tw = w if tiles == 1 else w // 2
    raw = Ifd("ifd0", [
        Tag(254, LONG, [0]), Tag(256, LONG, [w]), Tag(257, LONG, [h]), Tag(258, SHORT, [16]),
        Tag(259, SHORT, [9]), Tag(262, SHORT, [32803]), Tag(277, SHORT, [1]), Tag(322, LONG, [tw]),
        Tag(323, LONG, [h]), Tag(324, LONG, [Ref("tile")] * tiles), Tag(325, LONG, [len(stream)] * tiles),
        Tag(33421, SHORT, [2, 2]), Tag(33422, BYTE, list(pattern)), Tag(50706, BYTE, [1, 3, 0, 0]),
        Tag(50708, 2, "GoPro test"), Tag(50717, SHORT, [16383])])
    return build([raw, Blob("tile", stream)], ifd0=Ref("ifd0"))


def test_a_stream_in_a_dng():
    bands = vc5.random_bands(68, 50, 12)
    data = vc5.stream(68, 50, bands, QUANT)
    assert np.array_equal(dng.load_raw(wrapped(data, 68, 50)), vc5.decode(68, 50, bands, QUANT))
    with pytest.raises(dng.DngError, match="RGGB pattern"):
        dng.load_raw(wrapped(data, 68, 50, pattern=(1, 0, 2, 1)))
    with pytest.raises(dng.DngError, match="2 tiles of 34x50; dng decodes one tile"):
        dng.load_raw(wrapped(data, 68, 50, tiles=2))


def _good():
    bands = vc5.random_bands(48, 40, 13)
    return bands, vc5.stream(48, 40, bands, QUANT)


def _replace_segment(data, tag, value, new_value):
    at = data.index(struct.pack(">hH", tag, value))
    return data[:at] + struct.pack(">hH", tag, new_value) + data[at + 4:]


BOOK = {(r, v): (c, n) for c, n, r, v in vc5.codebook()}


def _codes(*codes):
    bits = vc5.Bits()
    for code in codes:
        bits.put(*code)
    return bits.payload()


HOSTILE = [
    ("truncated", lambda b, d: d[:len(d) // 2], "runs past the end of the tile|is missing"),
    ("no marker", lambda b, d: b"VC-4" + d[4:], "does not start with the VC-5 marker"),
    ("other size", lambda b, d: _replace_segment(d, 20, 48, 50), "codes a 50x40 image in a 48x40 tile"),
    ("huge size", lambda b, d: _replace_segment(_replace_segment(d, 20, 48, 65534), 21, 40, 65534),
     "65534x65534 image in a 48x40 tile"),
    ("odd width", lambda b, d: _replace_segment(d, 20, 48, 47), "even and at least 34x34"),
    ("prescale 1", lambda b, d: _replace_segment(d, 109, 0x2800, 0x6800), "PrescaleShift field 1"),
    ("three channels", lambda b, d: _replace_segment(d, 12, 4, 3), "ChannelCount 3"),
    ("run past the band", lambda b, d: vc5.stream(48, 40, b, QUANT, payloads={(1, 4): _codes(BOOK[(320, 0)])}),
     "a run in channel 1 subband 4 goes past the end of the band"),
    ("no band end", lambda b, d: vc5.stream(48, 40, b, QUANT, payloads={
        (2, 1): _codes(*[BOOK[(1, 0)]] * 9, BOOK[(1, 1)], (0, 1))}),
     "no band end after the last coefficient of channel 2 subband 1"),
    ("early band end", lambda b, d: vc5.stream(48, 40, b, QUANT, payloads={(0, 9): _codes(BOOK[(0, 1)])}),
     "band end of channel 0 subband 9 comes after 0 of 120"),
    ("codes past the block", lambda b, d: vc5.stream(48, 40, b, QUANT, payloads={(3, 2): b"\xff" * 4}),
     "run past its codeblock"),
    ("short lowpass", lambda b, d: vc5.stream(48, 40, b, QUANT, payloads={(0, 0): b"\0" * 8}),
     "lowpass band of channel 0 subband 0 needs 18 bytes"),
    ("quantization", lambda b, d: _replace_segment(d, 53, 144, 40000), "Quantization 40000"),
]


def test_a_size_the_stream_cannot_hold_is_refused_before_allocating():
    with pytest.raises(dng.DngError, match="a 60000x60000 image cannot be coded in"):
        dng._core.decode_vc5(_good()[1], 60000, 60000)


@pytest.mark.parametrize("name,damage,message", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_damaged_streams_are_refused(name, damage, message):
    bands, data = _good()
    bad = damage(bands, data)
    with pytest.raises(dng.DngError, match=message):
        dng._core.decode_vc5(bad, 48, 40)
    with pytest.raises(dng.DngError, match="VC-5"):
        dng.load_raw(wrapped(bad, 48, 40))
