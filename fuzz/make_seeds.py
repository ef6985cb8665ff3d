"""Writes seed corpora for the fuzz targets: OUT/parse, OUT/ljpeg,
OUT/placement, OUT/opcodes, OUT/bytes, OUT/images, OUT/masks, OUT/encode,
OUT/vc5 and OUT/tags.

Synthetic files from the project's writers, plus the shared corpus of real
files when it is beside the project (copied into OUT only, never the tree).
"""

from __future__ import annotations

import shutil
import struct
import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.append(str(ROOT / "python"))  # after the installed packages
sys.path.append(str(ROOT / "tests"))  # the writers of test files, the VC-5 stream writer

from fixtures import ljpeg  # noqa: E402
from fixtures import opcodes as op  # noqa: E402
from fixtures.tiffwriter import SHORT, UNDEFINED, Tag  # noqa: E402
from fixtures.dngfile import camera_ifd0_tags, make_dng, pair_layout, sample_image  # noqa: E402
from dngtools.sample import sample_dng  # noqa: E402


def streams():
    rng = np.random.default_rng(0)
    for p, nf, pred, pt in [(8, 1, 1, 0), (12, 2, 6, 0), (16, 3, 7, 1), (10, 4, 4, 2), (2, 1, 5, 0), (16, 1, 2, 0)]:
        img = (rng.integers(0, 1 << p, (5, 7, nf)) >> pt << pt).astype(np.uint16)
        yield f"p{p}_nf{nf}_pred{pred}_pt{pt}", ljpeg.encode(img, p, pred, pt)


def stream_pairs():
    """Two streams behind the pair tag of fuzz_ljpeg.cpp: like frames, which
    share a loop, and unlike ones, which do not."""
    rng = np.random.default_rng(1)
    for p, nf, pred in [(12, 2, 1), (16, 3, 7), (14, 1, 6)]:
        a, b = ((rng.integers(0, 1 << p, (9, 6, nf))).astype(np.uint16) for _ in range(2))
        first = ljpeg.encode(a, p, pred)
        yield f"pair_p{p}_nf{nf}_pred{pred}", b"\xa5" + struct.pack(">H", len(first)) + first + ljpeg.encode(b, p, pred)
    a = ljpeg.encode(rng.integers(0, 256, (4, 5, 1)).astype(np.uint16), 8, 1)
    yield "pair_unlike", b"\xa5" + struct.pack(">H", len(a)) + a + ljpeg.encode(rng.integers(0, 256, (5, 4, 1)).astype(np.uint16), 8, 1)


def dngs():
    img = sample_image(24, 32, 1, 12, seed=1)
    rgb = sample_image(16, 20, 3, 12, seed=2)
    yield "uncompressed_le", make_dng(img)
    yield "uncompressed_be", make_dng(img, byteorder=">")
    yield "strips", make_dng(img, rows_per_strip=7)
    yield "ljpeg_tiles", make_dng(img, compression=7, tile=(16, 16), precision=12)
    yield "ljpeg_pairs", make_dng(img, compression=7, tile=(16, 8), precision=12, layout=pair_layout, predictor=6)
    yield "ljpeg_strips", make_dng(img, compression=7, rows_per_strip=8, precision=12)
    yield "linear_raw", make_dng(rgb, compression=7, tile=(8, 8), precision=12, predictor=7)
    yield "sample", sample_dng()


def placements():
    """Geometry headers (see fuzz_placement.cpp) in front of a writer stream."""
    geometries = [bytes([6, 0, 4, 0, 0, 4, 0, 4, 0, 1, 4, 1]),     # 7x5 image, 4x4 cells, cell 1, 12-bit
                  bytes([31, 0, 15, 0, 2, 7, 0, 16, 0, 3, 2, 0]),  # 3 planes, edge cell, 10-bit
                  bytes([4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 8, 0])]     # cell size 0, 16-bit
    for (name, stream), geometry in zip(streams(), geometries * 2):
        yield name, geometry + stream


def opcode_lists():
    """Image headers (see fuzz_opcodes.cpp) in front of one list of each kind."""
    a = op.area(0, 0, 20, 20, 0, 2, 2, 1)
    gains = np.linspace(1, 2, 3 * 4 * 2).reshape(3, 4, 2)
    lists = {
        "maps": [op.map_table(a, [3 * i for i in range(100)]), op.map_polynomial(a, [0.1, 0.9, 0.2]),
                 op.per_row_or_column(10, a, list(range(10))), op.per_row_or_column(13, a, [1.5] * 20)],
        "gain_maps": [op.gain_map(op.area(r, c, 16, 16, 0, 1, 2, 2), gains, (0.5, 0.33), (0.1, 0.0))
                      for r, c in ((0, 0), (0, 1), (1, 0), (1, 1))],
        "bad_pixels": [op.fix_bad_pixels_constant(0, 1),
                       op.fix_bad_pixels_list(2, [(1, 1), (5, 5), (5, 6)], [(8, 2, 12, 3), (10, 10, 11, 16)])],
        "trim_and_warps": [op.trim_bounds(1, 1, 9, 9), op.fix_vignette_radial([0.1, 0, 0, 0, 0], 0.5, 0.5,
                                                                            flags=op.OPTIONAL),
                           op.warp_rectilinear([[1, 0.1, 0, 0, 0, 0]], 0.5, 0.5)],
        "many_warps": [op.warp_fisheye([[1, 0.05, 0, 0]], 0.4, 0.6)] * 3 +
                      [op.warp_rectilinear2([[1.0] + [0.01] * 14 + [0.0, 0.0, 0.0, 1.0]], 0.5, 0.5)] * 3,
    }
    # The last two headers declare large images (bit 16), as list 3 of floats.
    for name, ops in lists.items():
        for header in (bytes([15, 15, 0, 0]), bytes([20, 9, 2, 1]), bytes([11, 30, 0, 6]), bytes([255, 200, 2, 0x19]),
                       bytes([127, 255, 0, 0x11])):
            yield f"{name}_{header.hex()}", header + op.opcode_list(ops)


def byte_chunks():
    """Layout bytes (see fuzz_bytes.cpp) in front of a zlib stream of rows."""
    import zlib
    from fixtures.bytecodecs import encoder
    rng = np.random.default_rng(2)
    for bits, predictor, floats, code in [(16, 1, False, 0x21), (16, 2, False, 0x25), (8, 34893, False, 0x0C),
                                          (16, 34894, True, 0x19), (24, 3, True, 0x16), (32, 34895, True, 0x1F)]:
        w, h, planes = 8, 3, 1
        part = rng.integers(0, 1 << min(bits, 16), (h, w, planes)).astype(np.uint32)
        data = encoder(bits, predictor, "<" if code & 32 else ">", True, floats)(part)
        yield f"b{bits}_p{predictor}_{'f' if floats else 'i'}", bytes([w - 1, h - 1, planes - 1, code]) + data
    yield "empty", bytes([0, 0, 0, 0]) + zlib.compress(b"")


def restart_streams():
    img = np.random.default_rng(3).integers(0, 4096, (9, 6, 2)).astype(np.uint16)
    yield "restarts_2_rows", ljpeg.encode(img, 12, 6, restart_rows=2)
    yield "restarts_out_of_order", ljpeg.encode(img, 12, 1, restart_rows=2, restart_markers=[0, 2, 1, 3])


def profile_dngs():
    """Files with a ProfileGainTableMap of each data type, in both byte orders."""
    import struct
    img = sample_image(16, 20, 3, 12, seed=4)
    for bo in "<>":
        for data_type, kind in ((0, "u1"), (1, "u2"), (2, "f2"), (3, "f4")):
            head = struct.pack(bo + "IIddddI5fIfff", 3, 2, 0.4, 0.5, 0.1, 0.0, 5, 0.2, 0.3, 0.1, 0.1, 0.3,
                               data_type, 1.5, 0.5, 2.0)
            gains = np.linspace(1, 200, 30).reshape(3, 2, 5).astype(bo + kind).tobytes()
            raw_map = struct.pack(bo + "IIddddI5f", 1, 1, 1.0, 1.0, 0.0, 0.0, 2, 1, 0, 0, 0, 0) + \
                np.array([1.0, 2.0], bo + "f4").tobytes()
            # and IlluminantData of both types, for lights of code 255
            xy = struct.pack(bo + "HIIII", 0, 4476, 10000, 4074, 10000)
            spectrum = struct.pack(bo + "HIIIII", 1, 3, 380, 1, 10, 1) + struct.pack(bo + "6I", 1, 1, 2, 1, 1, 2)
            lights = [Tag(50778, SHORT, [255]), Tag(50779, SHORT, [255]), Tag(52533, UNDEFINED, xy),
                      Tag(52534, UNDEFINED, spectrum)]
            # and RGBTables: a background table and one for a mask
            grid = np.stack(np.meshgrid(*[np.linspace(0, 65535, 3)] * 3, indexing="ij"), -1).astype(bo + "u2")
            table = struct.pack(bo + "H", 0) + bytes([3, 1, 1, 0, data_type & 1]) + grid.tobytes()
            masked = struct.pack(bo + "H", 3) + b"sky" + bytes([2, 0, 0, 4, 0]) + bytes(24)
            lights.append(Tag(52543, UNDEFINED, struct.pack(bo + "II", 2, data_type & 1) + table + masked))
            ifd0 = [t for t in camera_ifd0_tags() if t.tag != 50778] + lights
            yield f"gain_table_map_{data_type}_{'ii' if bo == '<' else 'mm'}", make_dng(
                img, byteorder=bo, ifd0_tags=ifd0 + [Tag(52544, UNDEFINED, head + gains)],
                raw_tags=[Tag(52525, UNDEFINED, raw_map)])


def profile_block_dngs():
    """Files with ExtraCameraProfiles blocks in either byte order."""
    from fixtures.dngfile import camera_profile_block
    from fixtures.tiffwriter import ASCII, FLOAT, LONG, SRATIONAL, Blob, Ref
    img = sample_image(12, 16, 1, 12, seed=5)
    cm = [(6722, 10000), (-635, 10000), (-963, 10000), (-4287, 10000), (12460, 10000), (2028, 10000),
          (-908, 10000), (2162, 10000), (5668, 10000)]
    blocks = [Blob(f"p{i}", camera_profile_block([Tag(50936, ASCII, b"Profile %d\0" % i), Tag(50721, SRATIONAL, cm),
                                                    Tag(50778, SHORT, [21]), Tag(50940, FLOAT, [0.0, 0.0, 1.0, 1.0])],
                                                   bo))
              for i, bo in enumerate("<>")]
    ifd0 = camera_ifd0_tags() + [Tag(50933, LONG, [Ref(b.name) for b in blocks])]
    yield "extra_camera_profiles", make_dng(img, ifd0_tags=sorted(ifd0, key=lambda t: t.tag), extra_ifds=blocks)


def image_dngs():
    """Files holding previews, masks and depth maps beside the raw image,
    nested and repeated SubIFDs among them."""
    from fixtures import images as im
    from fixtures.tiffwriter import ASCII, LONG, Ifd, Ref
    raw = sample_image(16, 20, 1, 12, seed=5)
    kinds = [
        im.image_ifd("thumb", np.full((4, 6, 3), 90, np.uint8), subfile_type=im.PREVIEW, photometric=2),
        im.image_ifd("alpha", np.full((16, 20), 200, np.uint8), subfile_type=im.TRANSPARENCY_MASK, photometric=4),
        im.image_ifd("depth", np.arange(80, dtype=np.uint16).reshape(8, 10), subfile_type=im.DEPTH_MAP,
                     photometric=51177),
        im.image_ifd("enh", sample_image(16, 20, 3, 16, seed=6), subfile_type=im.ENHANCED, photometric=34892,
                     tags=[Tag(51182, ASCII, b"x\0")]),
        im.image_ifd("sky", np.full((8, 10), 7, np.uint8), subfile_type=im.SEMANTIC_MASK, photometric=52527,
                     tags=[Tag(52526, ASCII, b"sky\0"), Tag(52536, LONG, [1, 1, 12, 10])]),
    ]
    blobs = [b for k in kinds for b in k.blobs]
    yield "images_kinds", make_dng(raw, sub_ifds=[k.ifd for k in kinds], extra_ifds=blobs)
    nested = Ifd("outer", [Tag(254, LONG, [1]), Tag(330, LONG, [Ref("thumb"), Ref("outer")])])
    yield "images_nested", make_dng(raw, sub_ifds=[nested], extra_ifds=[kinds[0].ifd, *kinds[0].blobs])
    # SubIFDs of type IFD (13) out of line, as tifffile writes them, and a
    # FLOAT tag in an image's directory (JXLDistance)
    data = bytearray(make_dng(raw, sub_ifds=[k.ifd for k in kinds[:3]], extra_ifds=[b for k in kinds[:3]
                                                                                      for b in k.blobs]))
    entry = data.index(struct.pack("<HH", 330, LONG))
    data[entry + 2:entry + 4] = struct.pack("<H", 13)
    yield "images_subifds_type13", bytes(data)
    floats = im.image_ifd("f", np.full((4, 6, 3), 90, np.uint8), subfile_type=im.PREVIEW, photometric=2,
                          compression=52546, encode=lambda a: b"\xff\x0a" + bytes(30), tags=[Tag(52553, 11, [0.5])])
    yield "images_float_tag", make_dng(raw, sub_ifds=[floats.ifd], extra_ifds=floats.blobs)
    yield "images_ljpeg", make_dng(raw, compression=7, tile=(16, 16), precision=12,
                                   sub_ifds=[k.ifd for k in kinds[:2]], extra_ifds=[b for k in kinds[:2]
                                                                                     for b in k.blobs])


def images_to_encode():
    """Headers of fuzz_encode.cpp (columns, rows, components, precision) in
    front of big-endian samples: a Bayer tile, 16-bit extremes, 8-bit planes."""
    tile = sample_image(16, 32, 1, 14, seed=11).astype(">u2").tobytes()
    extremes = np.array([0, 65535, 0, 32768, 65535, 1] * 4, ">u2").tobytes()
    planes = sample_image(8, 8, 3, 8, seed=12).astype(">u2").tobytes()
    yield "bayer_tile", bytes([15, 15, 1, 12]) + tile
    yield "extremes", bytes([11, 1, 0, 14]) + extremes
    yield "planes", bytes([7, 7, 2, 6]) + planes


def mask_placements():
    """Headers of fuzz_masks.cpp (mask and picture sizes, depth, placement)
    in front of a mask's samples."""
    import struct
    ramp = bytes(range(0, 256, 4))
    for name, (mw, mh, w, h, levels, place) in {
        "half_size": (8, 6, 16, 12, 1, (0.0, 0.0, 16.0, 12.0)),
        "cropped": (8, 6, 10, 7, 1, (3.0, 2.0, 16.0, 12.0)),
        "float_mask": (5, 5, 9, 9, 0, (0.0, 0.0, 9.0, 9.0)),
        "degenerate": (3, 2, 4, 4, 1, (float("nan"), -1.0, 0.0, float("inf"))),
    }.items():
        yield name, bytes([mw - 1, mh - 1, w - 1, h - 1, levels]) + struct.pack("<4d", *place) + ramp


def vc5_streams():
    import vc5_model as vc5
    quant = [0, 24, 24, 12, 24, 24, 12, 96, 96, 144]
    for name, (w, h, seed, kw) in {"small": (34, 34, 1, {}), "odd": (46, 38, 2, {}),
                                   "runs": (120, 80, 3, {"zero_fraction": 0.99}),
                                   "large": (70, 52, 4, {"magnitude": 255, "zero_fraction": 0.1})}.items():
        yield name, vc5.stream(w, h, vc5.random_bands(w, h, seed, **kw), quant)


def main(out: Path) -> int:
    for target in ("parse", "ljpeg", "placement", "opcodes", "bytes", "images", "masks", "encode", "vc5", "tags"):
        (out / target).mkdir(parents=True, exist_ok=True)
    for name, data in vc5_streams():
        (out / "vc5" / f"{name}.vc5").write_bytes(data)
    for name, data in images_to_encode():
        (out / "encode" / f"{name}.bin").write_bytes(data)
    for name, data in mask_placements():
        (out / "masks" / f"{name}.bin").write_bytes(data)
    for name, data in image_dngs():
        (out / "images" / f"{name}.dng").write_bytes(data)
        (out / "tags" / f"{name}.dng").write_bytes(data)
    for name, data in placements():
        (out / "placement" / f"{name}.bin").write_bytes(data)
    for name, data in [*dngs(), *profile_dngs(), *profile_block_dngs()]:
        (out / "parse" / f"{name}.dng").write_bytes(data)
    for name, data in opcode_lists():
        (out / "opcodes" / f"{name}.bin").write_bytes(data)
        # the same list in a file, for the whole parse
        img = sample_image(16, 20, 1, 12, seed=3)
        (out / "parse" / f"opcodes_{name}.dng").write_bytes(
            make_dng(img, raw_tags=[Tag(51008 + (name == "gain_maps"), UNDEFINED, data[4:])]))
    for name, data in byte_chunks():
        (out / "bytes" / f"{name}.bin").write_bytes(data)
    for name, data in [*streams(), *stream_pairs(), *restart_streams()]:
        (out / "ljpeg" / f"{name}.ljpeg").write_bytes(data)
    corpus = ROOT.parent / "shared" / "corpus"
    if corpus.is_dir():
        for f in sorted(corpus.glob("*/*")):
            if f.suffix.lower() in (".dng", ".gpr") and f.stat().st_size <= 4 << 20:
                shutil.copyfile(f, out / "parse" / f.name)
                shutil.copyfile(f, out / "images" / f.name)
                shutil.copyfile(f, out / "tags" / f.name)
    return 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
