"""Checked by mypy --strict: the stubs describe the modules as callers use them."""
import io
import pathlib

import numpy as np
import numpy.typing as npt

import _dng
import dng


def load(path: str) -> npt.NDArray[np.uint16]:
    meta = _dng.load_dng(path)
    width: int = meta["width"]
    assert width >= 0
    matrix: npt.NDArray[np.float32] | None = meta["forward_matrix_1"]
    assert matrix is None or matrix.shape == (3, 3)
    version: str = _dng.__version__
    assert version
    return _dng.load_dng_raw_only(path.encode())


def load_wide(path: pathlib.Path) -> npt.NDArray[np.uint16]:
    meta: dng.Metadata = dng.load(path)
    where: str = meta["raw_ifd"]
    gps = meta["gps"]
    latitude: float | None = gps["latitude"] if gps is not None else None
    assert where and (latitude is None or -90 <= latitude <= 90)
    as_dict: dng.DngMetadata = meta  # every key of _dng's dict is there
    assert as_dict["make"] is not None
    try:
        return dng.load_raw(io.BytesIO(path.read_bytes()))
    except dng.DngError:
        return dng.load_raw(path.read_bytes())


def linear(path: str) -> float:
    image: npt.NDArray[np.uint16] = dng.linear(path, dtype=np.uint16, clip=False, opcodes=True, threads=2)
    floats: npt.NDArray[np.float32] = dng.linear(path)
    assert floats.shape[:2] == image.shape[:2]
    lists: dng.OpcodeLists = dng.info(path)["opcodes"]
    shading = [op["name"] for op in lists["list_2"] or [] if op["optional"]]
    deltas: list[float] | None = dng.load(path)["black_level_delta_h"]
    assert deltas is None or len(deltas) == image.shape[1]
    return float(image.mean()) + len(shading)


def develop(path: str) -> float:
    rgb = dng.develop(path, space="display-p3", look="display", white_balance=(5000.0, 0.0), dtype=np.uint16,
                      threads=2)
    neutral = dng.develop(path, white_balance=(0.5, 1.0, 0.7), crop=False, orient=False, demosaic="bilinear",
                          look="linear", exposure=-0.5)
    space: dng.Space = "rec2020"
    names: list[str] = dng.info(path)["colour"]["profiles"]
    grey = dng.develop(path, space=space, profile=names[0])
    assert grey.ndim == 3
    tags: dng.ColourTags = dng.info(path)["colour"]
    curve: list[float] | None = tags["profile_tone_curve"]
    stage3 = dng.demosaic(dng.linear(path, dtype=np.uint16), [0, 1, 1, 2], method="bilinear")
    return float(rgb.mean() + neutral.mean() + stage3.mean()) + len(curve or [])


def other_images(path: str) -> int:
    listing: list[dng.ImageEntry] = dng.images(path)
    masks = [e["tags"].get("semantic_name") for e in listing if e["kind"] == "semantic_mask"]
    picture = dng.preview(path, min_size=512)
    stream = dng.preview_bytes(path)
    depth = dng.depth(path)
    alpha = dng.transparency(path, threads=2)
    named = dng.semantic_masks(path)
    first = dng.read_image(path, listing[0]["index"], threads=2)
    sizes = [a.size for a in (picture, depth, alpha) if a is not None]
    return len(masks) + sum(sizes) + len(named) + first.ndim + (len(stream[0]) if stream else 0)


def write_back(path: pathlib.Path, out: pathlib.Path) -> None:
    meta = dng.load(path)
    dng.write(out, meta["raw"], metadata=meta, compression="jxl", tile=(256, 256), threads=0, overwrite=True,
              orientation=6, as_shot_neutral=[0.5, 1.0, 0.6])
    dng.write(io.BytesIO(), np.zeros((8, 8), np.uint16), cfa_pattern="BGGR", preview=False)


def one_open_file(path: str, out: pathlib.Path) -> float:
    with dng.open(path, threads=2) as f:
        meta: dng.Info = f.info()
        tags = f.tags("exif", names=True)
        lens = tags.get("LensModel")
        raw = f.raw_visible()
        colours = f.raw_colors()
        picture = f.develop(size=256, exposure="auto", white_balance="auto")
        warm = f.develop(size=64, wb_multipliers=(2.0, 1.0, 1.5, 0.0))
        chosen: float | None = f.last_exposure
        dng.save(out, picture, space="srgb", source=f, quality=90, overwrite=True)
    profile: bytes = dng.icc_profile("display-p3")
    name: str = dng.TAG_NAMES[271]
    return float(raw.mean() + colours.mean() + warm.mean()) + len(profile) + len(name) + meta["width"] + (
        chosen or 0.0) + len(str(lens))
