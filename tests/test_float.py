"""Floating-point and Deflate DNGs: every sample format, predictor and
layout held to a NumPy model of the format's description (and to tifffile
where it reads them); integer Deflate with the differencing predictors;
streams that inflate to the wrong size; _dng keeps refusing all of it."""
import io
import re
import struct
import sys
import zlib

import numpy as np
import pytest
from conftest import corpus_dir

import _dng
import dng
from fixtures.bytecodecs import byte_dng
from fixtures.tiffwriter import RATIONAL, SHORT, SRATIONAL, Tag


def half_model(p):
    """Half bit patterns to float32 as the reference converts them."""
    p = np.asarray(p, dtype=np.uint16)
    out = p.view(np.float16).astype(np.float32)
    exp, man, sign = (p >> 10) & 0x1F, p & 0x3FF, (p >> 15).astype(bool)
    out[(exp == 31) & (man == 0)] = np.where(sign, -65504.0, 65504.0)[(exp == 31) & (man == 0)]
    out[(exp == 31) & (man != 0)] = 0.0
    return out


def fp24_model(p):
    p = np.asarray(p, dtype=np.int64)
    sign = np.where((p >> 23) & 1, -1.0, 1.0)
    e, m = (p >> 16) & 0x7F, p & 0xFFFF
    normal = sign * np.ldexp(1 + m / 65536.0, e - 63)
    denormal = sign * np.ldexp(m / 65536.0, -62)
    top = sign * (2 - 2.0 ** -16) * 2.0 ** 63
    out = np.where(e == 0, denormal, normal)
    out = np.where(e == 127, np.where(m == 0, top, 0.0), out)
    return out.astype(np.float32)


def patterns(bits, shape, seed):
    """Bit patterns of finite values around 0..4, and what they mean."""
    rng = np.random.default_rng(seed)
    v = rng.uniform(-0.5, 4, shape).astype(np.float32)
    if bits == 16:
        p = v.astype(np.float16).view(np.uint16).astype(np.uint32)
        return p, half_model(p)
    if bits == 32:
        return v.view(np.uint32).astype(np.uint32), v
    p = (v.view(np.uint32) >> 8)  # float32's top 24 bits: exponent 8 bits -> rebias to 7
    sign, e, m = p >> 23, (p >> 15) & 0xFF, (p >> 7) & 0xFFFF
    e24 = np.clip(e.astype(np.int64) - 127 + 63, 1, 126)
    p24 = ((sign << 23) | (e24.astype(np.uint32) << 16) | m).astype(np.uint32)
    return p24, fp24_model(p24)


LAYOUTS = {"strips": {"rows_per_strip": 4}, "tiles": {"tile": (8, 8)}}
FLOAT_CASES = [(bits, predictor, layout, spp, bo)
               for bits in (16, 24, 32) for predictor in (1, 3, 34894, 34895) for layout in LAYOUTS
               for spp in (1, 3) for bo in "<>"]


@pytest.mark.parametrize("bits,predictor,layout,spp,bo", FLOAT_CASES)
def test_float_deflate(bits, predictor, layout, spp, bo):
    shape = (11, 20, spp) if spp > 1 else (11, 20)
    p, expected = patterns(bits, shape, seed=bits + predictor + spp)
    data = byte_dng(p, bits=bits, floats=True, predictor=predictor, byteorder=bo, **LAYOUTS[layout])
    got = dng.load_raw(data)
    assert got.dtype == np.float32 and np.array_equal(got, expected)
    assert np.array_equal(dng.load_raw(data, threads=2), expected)
    meta = dng.info(data)
    assert (meta["sample_format"], meta["dtype"], meta["compression"]) == (3, "float32", 8)


@pytest.mark.parametrize("bits", [16, 24, 32])
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_float_uncompressed(bits, layout):
    p, expected = patterns(bits, (9, 16, 3), seed=bits)
    for bo in "<>":
        data = byte_dng(p, bits=bits, floats=True, deflate=False, byteorder=bo, raw_in_ifd0=True, **LAYOUTS[layout])
        assert np.array_equal(dng.load_raw(data), expected)


@pytest.mark.parametrize("bits,predictor", [(16, 1), (16, 3), (32, 1), (32, 3), (32, 34894)])
def test_float_against_tifffile(bits, predictor):
    tifffile = pytest.importorskip("tifffile")
    pytest.importorskip("imagecodecs")
    p, expected = patterns(bits, (12, 16, 3), seed=5)
    data = byte_dng(p, bits=bits, floats=True, predictor=predictor, raw_in_ifd0=True, tile=(8, 8))
    assert np.array_equal(tifffile.imread(io.BytesIO(data)).astype(np.float32), dng.load_raw(data))


def test_float_specials():
    half = np.array([0x0000, 0x8000, 0x0001, 0x83FF, 0x7C00, 0xFC00, 0x7E00, 0x3C00], dtype=np.uint32)
    assert half_model(half).tolist() == [0.0, -0.0, 2.0 ** -24, -(1023 * 2.0 ** -24), 65504.0, -65504.0, 0.0, 1.0]
    fp24 = np.array([0x000000, 0x800000, 0x000001, 0x3F0000, 0x7F0000, 0xFF0000, 0x7F0001, 0x400000],
                    dtype=np.uint32)
    assert fp24_model(fp24)[:3].tolist() == [0.0, -0.0, 2.0 ** -78]
    f32 = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1e-45, 3.4e38, 1.0], dtype=np.float32).view(np.uint32)
    for bits, p, expected in ((16, half, half_model(half)), (24, fp24, fp24_model(fp24)),
                              (32, f32, f32.view(np.float32))):
        for predictor in (1, 3):
            got = dng.load_raw(byte_dng(p.reshape(1, 8), bits=bits, floats=True, predictor=predictor))
            assert np.array_equal(got[0].view(np.uint32), expected.view(np.uint32)), (bits, predictor)


@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("predictor", [1, 2, 34892, 34893])
@pytest.mark.parametrize("spp", [1, 3])
def test_integer_deflate(bits, predictor, spp):
    rng = np.random.default_rng(bits + predictor)
    img = rng.integers(0, 1 << bits, (13, 24, spp) if spp > 1 else (13, 24)).astype(np.uint16)
    for bo, layout in (("<", {"tile": (8, 8)}), (">", {"rows_per_strip": 5})):
        data = byte_dng(img, bits=bits, floats=False, predictor=predictor, byteorder=bo, **layout)
        got = dng.load_raw(data, threads=2)
        assert got.dtype == np.uint16 and np.array_equal(got, img)
    if bits == 16 and predictor == 1:
        tifffile = pytest.importorskip("tifffile")
        data = byte_dng(img, bits=16, floats=False, raw_in_ifd0=True, tile=(8, 8))
        assert np.array_equal(tifffile.imread(io.BytesIO(data)), img)


@pytest.mark.parametrize("stream,message", [
    (zlib.compress(bytes(8 * 16 * 4 - 4)), "Deflate strip 0: inflates to 508 bytes, expected 512"),
    (zlib.compress(bytes(8 * 16 * 4 + 1)), "Deflate strip 0: inflates past its 512 bytes"),
    (zlib.compress(bytes(1 << 26)), "Deflate strip 0: inflates past its 512 bytes"),  # a 64 MB bomb
    (b"\x78\x9c\xff\xff\xff\xff" + bytes(40), "Deflate strip 0: corrupt or cut-short Deflate data"),
    # cut short: zlib knows how far it got, libdeflate only that it failed
    (zlib.compress(np.random.default_rng(1).bytes(512))[:300],
     r"Deflate strip 0: (inflates to \d+ bytes, expected 512|corrupt or cut-short Deflate data)"),
])
def test_streams_of_the_wrong_size(stream, message):
    data = byte_dng(np.zeros((8, 16), np.uint32), bits=32, floats=True, rows_per_strip=8, stream=stream)
    with pytest.raises(dng.DngError) as exc:
        dng.load_raw(data)
    assert re.match(message, str(exc.value)), str(exc.value)


def test_a_bad_checksum_after_the_full_length_is_read():
    stream = zlib.compress(bytes(512))[:-4] + b"\0\0\0\0"
    data = byte_dng(np.zeros((8, 16), np.uint32), bits=32, floats=True, rows_per_strip=8, stream=stream)
    assert np.array_equal(dng.load_raw(data), np.zeros((8, 16), np.float32))


def test_signed_samples_are_refused():
    from fixtures.dngfile import make_dng
    data = make_dng(np.zeros((4, 8), np.uint16), raw_tags=[Tag(339, SHORT, [2])])
    with pytest.raises(dng.DngError, match=r"^Unsupported SampleFormat 2 \(signed integers\). dng reads 1 "
                                           r"\(unsigned integers\) and 3 \(floats\)$"):
        dng.load_raw(data)


def test_level_tags_that_are_not_whole_numbers():
    # As rationals: a SampleFormat of 3/2 matches no format; a masked area of -1/2 is no area.
    from fixtures.dngfile import make_dng
    data = make_dng(np.zeros((4, 8), np.uint16), raw_tags=[Tag(339, RATIONAL, [(3, 2)])])
    with pytest.raises(dng.DngError, match=r"^Unsupported SampleFormat 0\. dng reads 1"):
        dng.load_raw(data)
    data = make_dng(np.zeros((4, 8), np.uint16), raw_tags=[Tag(50830, SRATIONAL, [(0, 1), (0, 1), (2, 1), (-1, 2)])])
    assert dng.info(data)["masked_areas"] is None


@pytest.mark.parametrize("tags,message", [
    ([Tag(317, SHORT, [3])], "Unsupported Predictor 3 for integer samples. dng reads 1, 2, 34892 and 34893"),
    ([Tag(266, SHORT, [2])], "Unsupported FillOrder 2 (least significant bit first). dng reads FillOrder 1"),
])
def test_refusals(tags, message):
    img = np.zeros((4, 8), np.uint16)
    data = byte_dng(img, bits=16, floats=False, raw_tags=tags)
    with pytest.raises(dng.DngError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        dng.load_raw(data)


def test_float_refusals():
    p = np.zeros((4, 8), np.uint32)
    with pytest.raises(dng.DngError, match="^Unsupported Predictor 2 for float samples. dng reads 1, 3, 34894"):
        dng.load_raw(byte_dng(p, bits=32, floats=True, raw_tags=[Tag(317, SHORT, [2])]))
    with pytest.raises(dng.DngError, match="^Predictor 34895 needs a width divisible by 4, not 6"):
        dng.load_raw(byte_dng(np.zeros((4, 6), np.uint32), bits=32, floats=True, predictor=34895))
    with pytest.raises(dng.DngError, match="^Unsupported BitsPerSample for float samples: 8"):
        dng.load_raw(byte_dng(p, bits=8, floats=True, deflate=False))


def huge_tiles(data, width, length):
    """The file's 48x32 tiles declared as width x length."""
    for tag, old, new in ((322, 48, width), (323, 32, length)):
        entry = struct.pack("<HHII", tag, 4, 1, old)
        assert data.count(entry) == 1
        data = data.replace(entry, struct.pack("<HHII", tag, 4, 1, new))
    return data


@pytest.mark.parametrize("bits,floats", [(16, False), (8, False), (32, True), (16, True)])
def test_huge_tiles_over_a_small_image_cost_only_their_bytes(bits, floats):
    """A few hundred bytes declaring 2^28 x 4096 tiles: stored rows read what
    the chunk holds (zeros past it); Deflate is refused before inflating."""
    p = np.arange(8 * 8, dtype=np.uint32).reshape(8, 8)
    if floats:
        p = (p.astype(np.float32) if bits == 32 else p.astype(np.float16)).view(
            np.uint32 if bits == 32 else np.uint16).astype(np.uint32)
    stored = huge_tiles(byte_dng(p, bits=bits, floats=floats, deflate=False, tile=(48, 32)), 1 << 28, 1 << 12)
    raw = dng.load_raw(stored)
    expected = np.zeros((8, 8)); expected[0] = np.arange(8)
    assert raw.shape == (8, 8) and np.array_equal(raw, expected)
    packed = huge_tiles(byte_dng(p, bits=bits, floats=floats, tile=(48, 32)), 1 << 28, 1 << 12)
    with pytest.raises(dng.DngError, match=r"^Deflate tile 0: \d+ bytes cannot inflate to \d+$"):
        dng.load_raw(packed)


def test_dng_keeps_refusing(write):
    p, _ = patterns(32, (4, 8), seed=1)
    path = write(byte_dng(p, bits=32, floats=True, predictor=3))
    with pytest.raises(RuntimeError, match=r"^Unsupported compression: 8\. Only uncompressed"):
        _dng.load_dng(path)
    path = write(byte_dng(p, bits=32, floats=True, deflate=False))
    with pytest.raises(RuntimeError, match=r"^Unsupported BitsPerSample for uncompressed: 32\. Only 16-bit"):
        _dng.load_dng(path)


def test_out_and_linear_for_floats():
    p, expected = patterns(16, (6, 8, 3), seed=2)
    data = byte_dng(p, bits=16, floats=True, predictor=34894, raw_tags=[Tag(50717, SHORT, [2, 2, 2])])
    buf = np.full((6, 8, 3), 7, np.float32)
    assert dng.load_raw(data, out=buf) is buf and np.array_equal(buf, expected)
    with pytest.raises(TypeError, match="out must have dtype float32 for this file's samples"):
        dng.load_raw(data, out=np.zeros((6, 8, 3), np.uint16))
    # float stage 2: v / white, not clamped
    assert np.allclose(dng.linear(data), expected / 2, rtol=1e-6)
    assert dng.linear(data).min() < 0 and dng.linear(data, dtype=np.uint16).min() == 0


def test_corpus_float32_file():
    path = corpus_dir() / "real" / "adobe_sdk_14_hdr_sdr_profiles_float32.dng"
    raw = dng.load_raw(path)
    assert raw.shape == (100, 1000, 3) and raw.dtype == np.float32
    tifffile = pytest.importorskip("tifffile")
    assert np.array_equal(tifffile.imread(path), raw)
    assert dng.info(path)["dtype"] == "float32"


def test_stacks_of_float_frames(tmp_path):
    dask = pytest.importorskip("dask")
    zarr = pytest.importorskip("zarr")
    import subprocess
    import dng.dask
    from conftest import tool_env
    frames = [patterns(16, (6, 8), seed=s) for s in range(3)]
    paths = []
    for i, (p, _) in enumerate(frames):
        paths.append(str(tmp_path / f"f{i}.dng"))
        (tmp_path / f"f{i}.dng").write_bytes(byte_dng(p, bits=16, floats=True, predictor=34894))
    expected = np.stack([e for _, e in frames])
    with dask.config.set(scheduler="threads"):
        arr = dng.dask.stack(paths)
        assert arr.dtype == np.float32 and np.array_equal(arr.compute(), expected)
    res = subprocess.run([sys.executable, "-m", "dngtools.stack", *paths, "-o", str(tmp_path / "s.zarr"),
                          "--workers", "1"], capture_output=True, text=True, env=tool_env(), timeout=600)
    assert res.returncode == 0, res.stderr
    raw = zarr.open_group(str(tmp_path / "s.zarr"), mode="r")["raw"]
    assert raw.dtype == np.float32 and np.array_equal(raw[:], expected)
