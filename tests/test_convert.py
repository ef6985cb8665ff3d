"""dng.convert and dng-convert: the raw image re-encoded, everything else of
the file carried over byte for byte, nothing kept that does not read back."""
import os
import struct

import numpy as np
import pytest

import dng
from conftest import corpus_dir, listed
from dng._write import convert as _convert
from dngtools import convert as convert_cli
from fixtures.dngfile import sample_image
from fixtures.tiffwriter import (ASCII, BYTE, LONG, SHORT, SRATIONAL, UNDEFINED, Blob, Ifd, Ref, Tag,
                                 build)

CODING = {258, 259, 273, 278, 279, 317, 322, 323, 324, 325, 50975, 52547, 52553, 52554, 52555, 50717}
VERSIONS = {50706, 50707, 51111}


def profile_block(bo):
    """An extra camera profile: its own header, directory and values, offsets from its start."""
    name = b"Extra\0"
    matrix = struct.pack(bo + "18i", *[v for i in range(9) for v in ((10000 if i % 4 == 0 else 0), 10000)])
    ifd = struct.pack(bo + "H", 2) + struct.pack(bo + "HHII", 50721, SRATIONAL, 9, 8 + 2 + 24 + 4)
    ifd += struct.pack(bo + "HHII", 50936, ASCII, len(name), 8 + 2 + 24 + 4 + len(matrix)) + b"\0\0\0\0"
    head = (b"II" if bo == "<" else b"MM") + struct.pack(bo + "HI", 0x4352, 8)
    return head + ifd + matrix + name


def odd_file(byteorder, mosaic):
    """A DNG with the things a copy loses easily: a chained IFD 1 with an
    old-style JPEG thumbnail, Exif and GPS, an unknown private tag, a maker
    note, DNGPrivateData, an extra camera profile, FreeOffsets."""
    h, w = mosaic.shape
    bo = byteorder
    cm = [(1, 1), (0, 1), (0, 1), (0, 1), (1, 1), (0, 1), (0, 1), (0, 1), (1, 1)]
    ifd0 = Ifd("ifd0", [
        Tag(254, LONG, [1]), Tag(256, LONG, [2]), Tag(257, LONG, [2]), Tag(258, SHORT, [8, 8, 8]),
        Tag(262, SHORT, [2]), Tag(271, ASCII, "Maker"), Tag(273, LONG, [Ref("thumb")]), Tag(274, SHORT, [6]),
        Tag(277, SHORT, [3]), Tag(279, LONG, [12]), Tag(288, LONG, [Ref("thumb")]), Tag(289, LONG, [12]),
        Tag(330, LONG, [Ref("raw")]), Tag(34665, LONG, [Ref("exif")]), Tag(34853, LONG, [Ref("gps")]),
        Tag(50706, BYTE, [1, 4, 0, 0]), Tag(50708, ASCII, "Maker Odd"), Tag(50721, SRATIONAL, cm),
        Tag(50740, BYTE, b"Adobe\0MakN" + b"\0\0\0\x08" + b"MM" + b"\0\0\0\x64" + b"note"),
        Tag(50933, LONG, [Ref("profile")]), Tag(65000, UNDEFINED, b"private bytes of a maker")],
        next_ifd=Ref("ifd1"))
    ifd1 = Ifd("ifd1", [Tag(513, LONG, [Ref("jpeg")]), Tag(514, LONG, [6])])
    raw = Ifd("raw", [
        Tag(254, LONG, [0]), Tag(256, LONG, [w]), Tag(257, LONG, [h]), Tag(258, SHORT, [16]),
        Tag(259, SHORT, [1]), Tag(262, SHORT, [32803]), Tag(273, LONG, [Ref("strip")]), Tag(277, SHORT, [1]),
        Tag(278, LONG, [h]), Tag(279, LONG, [mosaic.nbytes]), Tag(33421, SHORT, [2, 2]),
        Tag(33422, BYTE, [0, 1, 1, 2]), Tag(50717, SHORT, [16383])])
    exif = Ifd("exif", [Tag(33434, 5, [(1, 100)]), Tag(37500, UNDEFINED, b"MakerNote with offsets")])
    gps = Ifd("gps", [Tag(0, BYTE, [2, 3, 0, 0]), Tag(1, ASCII, "N"), Tag(2, 5, [(45, 1), (30, 1), (0, 1)])])
    blobs = [Blob("thumb", bytes(range(12))), Blob("jpeg", b"\xff\xd8\xff\xd9\0\0"),
             Blob("profile", profile_block(bo)), Blob("strip", mosaic.astype(bo + "u2").tobytes())]
    return build([ifd0, ifd1, raw, exif, gps, *blobs], byteorder=bo, ifd0=Ref("ifd0"))


def directories(path):
    """Every directory's entries, with the bytes of the data they point at."""
    with open(path, "rb") as f:
        buf = f.read()
    tf = _convert._File(buf)
    out = {}
    for d in tf.dirs:
        entries = {t: e[1:] for t, e in d.entries.items() if t not in d.data}
        for tag, spans in d.data.items():
            entries[tag] = b"".join(buf[o:o + n] for o, n in spans)
        for tag, targets in d.pointers.items():
            entries[tag] = [tf.dirs[i].path for i in targets]
        out[d.path] = (entries, d.next if d.next < 0 else tf.dirs[d.next].path)
    return out


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("compression", ["ljpeg", "jxl", "none"])
def test_everything_but_the_raw_image_is_carried_over(tmp_path, byteorder, compression):
    if compression == "jxl":
        pytest.importorskip("imagecodecs")
    mosaic = sample_image(40, 66, 1, 14, seed=4)
    src = tmp_path / "in.dng"
    src.write_bytes(odd_file(byteorder, mosaic))
    out = tmp_path / "out.dng"
    before, after = dng.convert(src, out, compression=compression, threads=2)
    assert (before, after) == (src.stat().st_size, out.stat().st_size)
    assert np.array_equal(dng.load_raw(out), mosaic)
    old, new = directories(src), directories(out)
    assert old.keys() == new.keys()
    for path in old:
        (a, a_next), (b, b_next) = old[path], new[path]
        assert a_next == b_next
        drop = CODING if path == "IFD0/SubIFD 0" else VERSIONS if path == "IFD0" else set()
        assert {t: v for t, v in a.items() if t not in drop | {288, 289}} == \
               {t: v for t, v in b.items() if t not in drop}, path
    assert 288 not in new["IFD0"][0]  # free space of the old file means nothing in the new one
    assert dng.info(out)["colour"]["profiles"] == dng.info(src)["colour"]["profiles"]


def sdk_ljpeg_files():
    root = corpus_dir() / "sdk"
    return [str(p) for p in sorted(root.glob("*.dng")) if dng.info(p)["compression"] == 7]


@pytest.mark.parametrize("path", listed(sdk_ljpeg_files), ids=os.path.basename)
def test_the_reference_writers_files_come_back_byte_for_byte(tmp_path, path):
    """Lossless JPEG again: the same tiles, tags, order and digest as the reference's."""
    out = tmp_path / "out.dng"
    dng.convert(path, out, compression="ljpeg", threads=2)
    with open(path, "rb") as f:
        assert out.read_bytes() == f.read()


def test_jxl_of_a_corpus_file_reads_back(tmp_path):
    pytest.importorskip("imagecodecs")
    path = corpus_dir() / "sdk" / "cfa_bggr_16bit_513x347_uncompressed_mm.dng"
    before, after = dng.convert(path, tmp_path / "o.dng", threads=2)
    assert after < before
    assert dng.info(tmp_path / "o.dng")["dng_version"] == [1, 7, 1, 0]


def _damaged(tmp_path, mosaic):
    """A file whose NewRawImageDigest is not its samples'."""
    good = tmp_path / "good.dng"
    dng.write(good, mosaic, preview=False)
    data = bytearray(good.read_bytes())
    first = dng.load_raw(bytes(data))
    for k in range(len(data) - 1, 0, -1):  # a byte of the last tile, from the end
        data[k] ^= 0x01
        try:
            if not np.array_equal(dng.load_raw(bytes(data)), first):
                break
        except dng.DngError:
            pass
        data[k] ^= 0x01
    return bytes(data)


REFUSED = [
    ("lossy JPEG", lambda t: corpus_dir() / "real" / "photoprism_canon_eos_6d_lossy.dng", "lossy JPEG"),
    ("damaged", lambda t: _write_to(t, "d.dng", _damaged(t, sample_image(40, 64, 1, 14, seed=2))),
     "NewRawImageDigest does not match"),
    ("big TIFF", lambda t: _write_to(t, "b.dng", b"II+\0\x08\0\0\0" + bytes(16)), "magic number: 43"),
]


def _write_to(tmp_path, name, data):
    p = tmp_path / name
    p.write_bytes(data)
    return p


@pytest.mark.parametrize("name,source,message", REFUSED, ids=[r[0] for r in REFUSED])
def test_what_cannot_be_kept_is_refused(tmp_path, name, source, message):
    src = source(tmp_path)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    with pytest.raises(dng.DngError, match=message):
        dng.convert(src, out_dir / "x.dng", compression="ljpeg")
    assert os.listdir(out_dir) == []


def test_files_are_never_replaced_and_a_failed_check_keeps_nothing(tmp_path, monkeypatch):
    src = tmp_path / "in.dng"
    dng.write(src, sample_image(40, 64, 1, 14, seed=3), preview=False)
    kept = src.read_bytes()
    with pytest.raises(FileExistsError):
        dng.convert(src, src, compression="ljpeg", overwrite=True)
    other = tmp_path / "other.dng"
    other.write_bytes(b"theirs")
    with pytest.raises(FileExistsError):
        dng.convert(src, other, compression="ljpeg")
    assert other.read_bytes() == b"theirs" and src.read_bytes() == kept
    real_read = _convert._read_back

    def wrong(source, threads):  # the new file reads back with one sample changed
        a, meta = real_read(source, threads)
        if isinstance(source, str):  # the new file (the source is read as bytes)
            a[0, 0] ^= 1
        return a, meta

    monkeypatch.setattr(_convert, "_read_back", wrong)
    with pytest.raises(dng.DngError, match="does not read back"):
        dng.convert(src, tmp_path / "out.dng", compression="ljpeg")
    assert sorted(os.listdir(tmp_path)) == ["in.dng", "other.dng"]


def test_the_command(tmp_path, capsys):
    a, b = tmp_path / "a.dng", tmp_path / "b.dng"
    dng.write(a, sample_image(40, 64, 1, 12, seed=5), preview=False)
    b.write_bytes(b"not a dng")
    out = tmp_path / "out"
    out.mkdir()
    assert convert_cli.main([str(a), str(b), "-o", str(out), "--compression", "ljpeg"]) == 1
    said = capsys.readouterr()
    assert f"{a}: " in said.out and "%), samples and metadata checked" in said.out
    assert "1 of 2 files converted" in said.out and f"{b}: not converted" in said.err
    assert os.listdir(out) == ["a.dng"]
    assert convert_cli.main([str(a), "-o", str(out), "--compression", "ljpeg"]) == 1
    assert "exists; --overwrite replaces it" in capsys.readouterr().err
    assert convert_cli.main([str(a), "-o", str(out), "--compression", "ljpeg", "--overwrite"]) == 0
    assert convert_cli.main([str(a), "-o", str(tmp_path / "nowhere")]) == 2


def _with_directories(tmp_path, n, nested):
    """A valid file whose IFD 0 leads to n more small directories: a chain
    of NextIFD links, or SubIFDs each inside the one before."""
    src = tmp_path / "base.dng"
    dng.write(src, sample_image(16, 24, 1, 12, seed=2), preview=False, compression="none")
    buf = bytearray(src.read_bytes())
    ifd0 = struct.unpack_from("<I", buf, 4)[0]
    count = struct.unpack_from("<H", buf, ifd0)[0]
    start = len(buf) + (len(buf) & 1)
    buf += b"\0" * (start - len(buf))
    size = 2 + 2 * 12 + 4
    for k in range(n):
        at, following = start + k * size, (start + (k + 1) * size if k + 1 < n else 0)
        buf += struct.pack("<H", 2) + struct.pack("<HHII", 254, LONG, 1, 1)
        buf += struct.pack("<HHII", 330, LONG, 1, following) if nested and following else struct.pack(
            "<HHII", 305, ASCII, 4, int.from_bytes(b"dir\0", "little"))
        buf += struct.pack("<I", 0 if nested else following)
    struct.pack_into("<I", buf, ifd0 + 2 + 12 * count, start)  # IFD 0's next: the first of them
    path = tmp_path / ("nested.dng" if nested else "chain.dng")
    path.write_bytes(bytes(buf))
    return path


@pytest.mark.parametrize("nested", [False, True], ids=["chain", "nested"])
def test_deep_directories_convert_without_recursion(tmp_path, nested):
    src = _with_directories(tmp_path, 1500, nested)
    dng.convert(src, tmp_path / "out.dng", compression="ljpeg", always=True)
    assert np.array_equal(dng.load_raw(tmp_path / "out.dng"), dng.load_raw(src))


def _patched(data, tag, kind=None, count=None, value=None):
    """data with IFD 0's entry of tag given another type, count or value."""
    b = bytearray(data)
    at = struct.unpack_from("<I", b, 4)[0]
    for k in range(struct.unpack_from("<H", b, at)[0]):
        p = at + 2 + 12 * k
        if struct.unpack_from("<H", b, p)[0] == tag:
            for offset, code, v in ((2, "<H", kind), (4, "<I", count), (8, "<I", value)):
                if v is not None:
                    struct.pack_into(code, b, p + offset, v)
    return bytes(b)


def _next_of_ifd0(data, target):
    b = bytearray(data)
    at = struct.unpack_from("<I", b, 4)[0]
    struct.pack_into("<I", b, at + 2 + 12 * struct.unpack_from("<H", b, at)[0], target(at))
    return bytes(b)


DAMAGED = [
    ("width 0", lambda d: _patched(d, 256, value=0), "holds no samples"),
    ("compression typed UNDEFINED", lambda d: _patched(d, 259, kind=UNDEFINED), None),
    ("NextIFD to itself", lambda d: _next_of_ifd0(d, lambda at: at), None),
    ("NextIFD to the header", lambda d: _next_of_ifd0(d, lambda at: 8), None),
]


@pytest.mark.parametrize("name,damage,message", DAMAGED, ids=[d[0] for d in DAMAGED])
def test_damaged_files_are_converted_or_refused_by_name(tmp_path, name, damage, message):
    src = tmp_path / "in.dng"
    samples = sample_image(16, 24, 1, 12, seed=4)
    dng.write(src, samples, preview=False, compression="none")
    src.write_bytes(damage(src.read_bytes()))
    out = tmp_path / "out.dng"
    if message:
        with pytest.raises(dng.DngError, match=message):
            dng.convert(src, out, compression="ljpeg")
        assert not out.exists()
    else:
        dng.convert(src, out, compression="ljpeg", always=True)
        assert np.array_equal(dng.load_raw(out), samples)


def test_a_file_that_would_grow_is_kept_as_it_is(tmp_path, capsys):
    src = tmp_path / "noise.dng"
    noise = np.random.default_rng(6).integers(0, 65536, (64, 96), dtype=np.uint16)  # no coding makes it smaller
    dng.write(src, noise, preview=False, compression="none")
    out = tmp_path / "out"
    out.mkdir()
    assert convert_cli.main([str(src), "-o", str(out), "--compression", "ljpeg"]) == 0
    said = capsys.readouterr().out
    assert "kept as is: lossless JPEG would be 1" in said and said.count(" MB") == 1
    assert (out / "noise.dng").read_bytes() == src.read_bytes()
    assert convert_cli.main([str(src), "-o", str(out), "--compression", "ljpeg", "--always", "--overwrite"]) == 0
    assert "samples and metadata checked" in capsys.readouterr().out
    assert dng.info(out / "noise.dng")["compression"] == 7 and np.array_equal(dng.load_raw(out / "noise.dng"), noise)


LOSSY = [("real/imageio_Blackmagic_PocketCinema4K_cdng.dng", "lossy JPEG"),
         ("real/gopro_hero6_GOPR0024.gpr", "VC-5"),
         ("reference-writes/ml_raw2dng_Canon_000000_lossy_jxl.dng", "lossy JPEG XL")]


@pytest.mark.parametrize("name,coding", LOSSY, ids=[n for n, _ in LOSSY])
def test_lossy_raw_data_is_named_and_not_converted(tmp_path, name, coding):
    path = corpus_dir() / name
    if not path.exists():
        pytest.skip(f"{name} is not in the corpus beside this checkout")
    main = [e for e in dng.images(path) if e["kind"] == "main"][0]
    assert main["coding"].startswith(coding)
    with pytest.raises(dng.DngError, match=f"the raw image is {coding}"):
        dng.convert(path, tmp_path / "out.dng")
    assert os.listdir(tmp_path) == []
