"""The module functions: each opens the source through a DngFile (or takes
the caller's), asks it, and lets it go, so that a function and the method
of the same name never disagree; and write, convert, save and
icc_profile, which hand over to the rooms that make files."""

from __future__ import annotations

import mmap
import os
from typing import IO, Any, Iterable, Literal, Union, cast, overload

import numpy as np
import numpy.typing as npt

from . import _core
from ._handle import DngFile, temporary
from ._pictures import icc as _icc
from ._pictures import save as _save
from ._profiles.profile import Profile, read_profile  # noqa: F401 (handed on by the package)
from ._read import source as _source
from ._read.types import ImageEntry, Info, Metadata
from ._write import convert as _convert
from ._write import writer as _write

Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview, mmap.mmap, IO[bytes]]

__version__: str = _core.__version__

DngError = _core.DngError
DngError.__module__ = "dng"
DngError.__doc__ = "The content is not a DNG this reader can read; the message says why."

# DNG_SIMD=scalar (or baseline, avx2, avx512) holds the display steps to one
# instruction set, for comparing them; unset, the CPU's widest is used.
if os.environ.get("DNG_SIMD"):
    _core.simd(os.environ["DNG_SIMD"])


def open(source: Source, *, threads: int = 1) -> DngFile:
    """Hold a DNG open and parse its directories once: a DngFile whose
    methods (info, load, raw, linear, develop, images, read_image, preview,
    preview_bytes, depth, transparency, semantic_masks, tags, ...) answer as
    the module functions of the same names do, without reopening or
    re-parsing the file. A context manager:

        with dng.open("IMG_0001.dng") as f:
            meta, picture = f.info(), f.develop(size=1024)

    source as for load(): a path is opened once and read by offset (the
    handle may be used from several threads at once); a file object's
    descriptor is duplicated (the object may be closed meanwhile), or its
    content read when it has none; bytes are held as given. threads: the
    methods' default. The file's directories are read here: OSError when
    it cannot be opened, DngError when it is no TIFF/DNG (or its first
    directory cannot be read). A file whose images cannot be read (truncated,
    say) still opens: its tags can be read, and the other methods raise
    what the module functions raise."""
    f = DngFile(source, threads=threads)
    try:
        f._held.directories()
    except BaseException:
        f.close()
        raise
    return f


def load(source: Source, *, threads: int = 1) -> Metadata:
    """Read a DNG: its raw samples and metadata as a dict.

    source: a path (str, with surrogate escapes as os.listdir gives them,
    or os.PathLike); a bytes-like object (bytes, bytearray, memoryview,
    mmap) holding the file's content -- unlike _dng, bytes are content, not
    a path; or a binary file object.

    Returns the 45 keys of _dng.load_dng, with the same values for every
    file _dng reads, then raw_ifd ("subifd N" or "ifd0"), orientation
    (1-8), datetime_original (ISO 8601 or None), gps (None or latitude,
    longitude, altitude, timestamp) and xmp (str or None); then
    black_level_delta_h, black_level_delta_v, masked_areas, opcodes (the
    three opcode lists parsed, see dng.OpcodeLists), sample_format and dtype
    (of the raw array), and colour (the profile tags, see dng.ColourTags):
    57 keys in all. Camera strings
    that are not UTF-8 are decoded as Latin-1.

    threads: how many threads decode the tiles or strips of one file, of
    every compression (0: one per core); the result and any error are the
    same as with one.

    Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError...)
    when the file cannot be opened; a FIFO or device is refused at once.
    Raises DngError (a RuntimeError) when the content cannot be read: for
    a file _dng refuses too, with _dng's message where that message holds
    for this reader, else one that says what this reader takes. An image
    declaring more than 1024 samples per byte of the file is refused before
    anything is allocated. DngError pickles, so it crosses process
    boundaries (Dask workers) as itself.
    """
    with temporary(source) as f:
        return cast(Metadata, f.load(threads=threads))


def load_raw(source: Source, *, threads: int = 1,
             out: npt.NDArray[Any] | None = None) -> npt.NDArray[Any]:
    """Read only the raw samples of a DNG: uint16, or float32 for float
    samples (half and FP24 converted as the reference converts them,
    infinities to the largest finite value and NaN to 0; 32-bit floats kept
    as stored, inf and NaN too); (H, W) for one sample per pixel, else
    (H, W, C); C order; the array owns its memory.

    out: a C-contiguous array of the image's dtype and shape to decode into
    (and return) instead of a new one, so a batch can reuse its buffers; a
    wrong type or layout raises TypeError or ValueError before anything is
    read, a wrong shape ValueError before any sample is.

    source, threads and errors as for load().
    """
    with temporary(source) as f:
        return f.raw(threads=threads, out=out)


@overload
def linear(source: Source, *, opcodes: bool = True, clip: bool = True, dtype: type[np.float32] = ...,
           threads: int = 1, out: npt.NDArray[np.float32] | None = None) -> npt.NDArray[np.float32]: ...


@overload
def linear(source: Source, *, opcodes: bool = True, clip: bool = True, dtype: type[np.uint16],
           threads: int = 1, out: npt.NDArray[np.uint16] | None = None) -> npt.NDArray[np.uint16]: ...


@overload
def linear(source: Source, *, opcodes: bool = True, clip: bool = True, dtype: npt.DTypeLike,
           threads: int = 1, out: npt.NDArray[Any] | None = None) -> npt.NDArray[Any]: ...


def linear(source: Source, *, opcodes: bool = True, clip: bool = True, dtype: npt.DTypeLike = np.float32,
           threads: int = 1, out: npt.NDArray[Any] | None = None) -> npt.NDArray[Any]:
    """The linear raw image as DNG defines it: the stored samples, then
    OpcodeList1, the active area, the linearization table, the black levels
    (BlackLevel pattern, BlackLevelDeltaH/V) and the white level, then
    OpcodeList2. Returns the active area (less what a TrimBounds in list 2
    cuts), (H, W) or (H, W, C), 0 = black and 1 = white.

    dtype: numpy.float32 (default) gives the values without 16-bit steps;
    numpy.uint16 gives exactly the reference implementation's 16-bit image
    (65535 = white). clip: with False, float values below 0 and above 1
    stay (noise models need them). opcodes: with False, lists 1 and 2 are
    not applied. OpcodeList3 acts on the demosaiced image and is not applied
    here. An opcode that cannot be applied is skipped when the file marks it
    optional, else DngError names it and its list; so does a malformed list.

    Float samples (SampleFormat 3) give float stage 2, never clamped:
    values past white are what HDR files hold (clip then only governs the
    opcodes' own clamps); dtype=numpy.uint16 takes them in 65535 steps of
    [0, 1].

    source, threads, out and errors as for load_raw (out of the result's
    dtype and shape).
    """
    with temporary(source) as f:
        return f.linear(opcodes=opcodes, clip=clip, dtype=dtype, threads=threads, out=out)


def info(source: Source) -> Info:
    """Every key of load() except raw, from the file's directories alone: no
    sample is read or decoded, so it costs a small part of a load. Useful to
    index a folder or plan a batch. source and errors as for load(); errors
    in the samples themselves show only when they are read."""
    with temporary(source) as f:
        return cast(Info, f.info())


Space = Literal["srgb", "display-p3", "adobe-rgb", "prophoto", "rec2020", "gray-2.2", "gray-1.8", "xyz-d50",
                "camera"]
Look = Literal["display", "linear"]
DemosaicMethod = Literal["directional", "bilinear"]


def develop(source: Source, *, space: Space = "srgb", look: Look = "display", demosaic: DemosaicMethod = "directional",
            white_balance: str | tuple[float, ...] = "as_shot", exposure: float | str = 0.0,
            profile: str | Profile | os.PathLike[str] | None = None, crop: bool = True, orient: bool = True,
            dtype: npt.DTypeLike | None = None, size: int | None = None, enhanced: bool = True, threads: int = 1,
            wb_multipliers: tuple[float, ...] | None = None) -> npt.NDArray[Any]:
    """A colour image from the DNG, the way the format defines it: the
    linear image (as dng.linear gives it), demosaiced, OpcodeList3,
    DefaultCrop and DefaultScale, the camera's colour model at the white
    balance, the output space, then Orientation. By default an 8-bit sRGB
    picture (H, W, 3), as the reference renderer makes it.

    space: "srgb", "display-p3", "adobe-rgb", "prophoto", "rec2020" (their
    primaries, adapted to D50), "gray-2.2" and "gray-1.8" (one channel, the
    luminance Y: shape (H, W)), "xyz-d50", or "camera" (the camera's
    channels, each divided by its white; look="linear" only).
    look: "display" (default) renders as the reference renderer does:
    BaselineExposure, the profile's HueSatMap and LookTable, its tone curve
    (or the default one), then the space's transfer curve. "linear" gives
    scene-referred linear values: 1.0 is where the first white-balanced
    channel clips, nothing is clamped but that clip (values may exceed 1 or
    fall below 0 outside the space's gamut); no exposure, no curve.
    demosaic: "directional" (edge-aware: green blended from horizontal and
    vertical estimates by how smooth each direction is, red and blue as
    colour differences) or "bilinear" (the reference implementation's
    fixed kernels). Bayer 2x2 patterns only; LinearRaw data is not
    demosaiced.
    white_balance: "as_shot" (AsShotNeutral, else AsShotWhiteXY, else D55),
    a camera neutral (r, g, b), (temperature in K, tint), or "auto": a grey
    world -- the neutral is each camera channel's mean over the pixels
    (binned to 256 on the longer side) where no channel is within 2% of its
    clip and none is at 0 (as shot when no pixel is left).
    wb_multipliers: instead of white_balance, rawpy's multipliers (r, g, b
    or r, g, b, g2: each channel's gain, as rawpy's camera_whitebalance and
    user_wb give them): the neutral is their inverse, 1 / multiplier per
    channel (the two greens averaged; g2 = 0 means g2 = g, as rawpy gives
    it); their overall scale does not matter.
    exposure: EV added to the file's BaselineExposure (display), or a gain
    of 2**exposure (linear); -10 to 10. "auto" chooses an EV from -6 to 10
    on the picture binned to 256 pixels and rendered as asked (white
    balance, profile, tone curve): a dark picture is lifted until its
    median luminance is middle grey or until 1% of its pixels have a
    channel at white, whichever comes first; a picture that clips more
    than 2% of its pixels at the file's own exposure is darkened until 1%
    do (in the display look not below exposure 0, where white stays white);
    a picture whose mid-tones sit right is left alone. One gain for every
    pixel, so hues stay. The EV it chooses is a gain on the scene: the black
    point moves down with it, so the shadows lift with the rest (a number
    keeps the file's black point).
    DngFile.develop keeps the EV chosen in last_exposure.
    profile: the camera profile to render with, by name (case-insensitive),
    one of dng.info(source)["colour"]["profiles"]: IFD 0's (the default) or
    one of ExtraCameraProfiles; an unknown name is a ValueError listing them.
    Or a dng.Profile, or the path of a .dcp file: the picture is the one the
    file would give with that profile embedded as its own. A profile made
    for another camera (UniqueCameraModel) or calibration signature renders
    anyway; DngFile.develop_plan says what differs (profile_mismatch).
    An HDR profile (ProfileDynamicRange) renders in the space's linear form:
    float32 keeps values above 1, while uint8/uint16 hold that linear form
    clipped at 1 (as the reference writes it), which looks dark in an
    ordinary viewer; the file's SDR profile gives a display picture.
    crop: apply DefaultCrop and DefaultScale; orient: apply Orientation.
    size: the longer side of a smaller picture, in pixels (aspect kept). At
    most half the picture, a Bayer mosaic is binned per 2x2 cell instead of
    demosaiced (as rawpy's half_size), then area-resampled: much faster; it
    is close to the full picture area-resampled on smooth areas and parts
    from it along sharp edges (tens of levels of 255). None: full size.
    dtype: numpy.uint8 (the default for "display"), numpy.uint16, or
    numpy.float32 (the default for "linear"); integers hold [0, 1] rounded
    to their full range. 8 bits of linear values are refused (ValueError).
    threads: for the decoding, the demosaic and the colour steps.
    enhanced: a file with an enhanced image (NewSubFileType 16: demosaiced,
    linear, in the camera's colours, as Lightroom's Enhance writes it) is
    developed from it, as the reference does: no linearization, demosaic or
    OpcodeList3 of the raw image; its own crop and scale where it has them.
    enhanced=False develops the raw image.

    Raises DngError for a file that cannot be developed (no usable
    ColorMatrix1, a pattern other than Bayer 2x2, an opcode of list 3 that
    cannot be applied and is not optional), ValueError or TypeError for
    arguments.
    """
    with temporary(source) as f:
        return f.develop(space=space, look=look, demosaic=demosaic, white_balance=white_balance, exposure=exposure,
                         profile=profile, crop=crop, orient=orient, dtype=dtype, size=size, enhanced=enhanced,
                         threads=threads, wb_multipliers=wb_multipliers)


def demosaic(mosaic: npt.NDArray[Any], cfa_pattern: str | list[int] | tuple[int, ...], *,
             method: str = "directional", threads: int = 1) -> npt.NDArray[Any]:
    """A Bayer mosaic (H, W) to (H, W, 3) red, green, blue. cfa_pattern:
    the 2x2 pattern's colours row by row, as letters ("RGGB") or numbers
    (0 red, 1 green, 2 blue) as dng.load gives it. method: "directional"
    (float32 only) or "bilinear", which on the uint16 image of
    dng.linear(dtype=numpy.uint16) gives exactly the reference
    implementation's stage 3."""
    _source._check(threads, None)
    a = np.ascontiguousarray(mosaic)
    return cast(npt.NDArray[Any], _core.demosaic(a, _pattern(cfa_pattern), method, None, threads))


def _pattern(cfa_pattern: Any) -> tuple[int, ...]:
    wrong = ValueError(f"cfa_pattern must be the 4 colours of a 2x2 pattern: letters such as 'RGGB', or numbers "
                       f"0 (red), 1 (green), 2 (blue); not {cfa_pattern!r}")
    if isinstance(cfa_pattern, str):
        letters = {"R": 0, "G": 1, "B": 2}
        if len(cfa_pattern) != 4 or any(c not in letters for c in cfa_pattern.upper()):
            raise wrong
        return tuple(letters[c] for c in cfa_pattern.upper())
    try:
        colours = tuple(int(c) for c in cfa_pattern)
    except (TypeError, ValueError):
        raise wrong from None
    if len(colours) != 4:
        raise wrong
    return colours


def profiles(source: Source) -> list[Profile]:
    """The file's camera profiles as dng.Profile objects: IFD 0's (the
    default) first, then its ExtraCameraProfiles."""
    with temporary(source) as f:
        return f.profiles()


def images(source: Source) -> list[ImageEntry]:
    """Every image the file holds, in file order (IFD 0, then its SubIFDs
    depth first), each with its role (`kind`: "main" is the raw image the
    other calls read, then "preview", "depth_map", "semantic_mask", ...),
    its geometry and the tags of its kind. Only directories are read."""
    with temporary(source) as f:
        return cast("list[ImageEntry]", f.images())


def read_image(source: Source, index: int, *, threads: int = 1) -> npt.NDArray[Any]:
    """The samples of image `index` of dng.images as stored, decoded:
    (H, W) or (H, W, C); uint8 for samples of 8 bits or fewer, else uint16
    or float32. JPEG previews come as RGB (or gray)."""
    with temporary(source) as f:
        return f.read_image(index, threads=threads)


def preview(source: Source, *, min_size: int | None = None, orient: bool = True,
            threads: int = 1) -> npt.NDArray[Any] | None:
    """The largest rendered preview as an RGB (or gray) uint8 array, turned
    upright by its Orientation (the file's, unless the preview has its own),
    as develop turns its picture; orient=False for it as stored. With
    min_size, the smallest one whose longer side reaches it. None when there
    is none."""
    with temporary(source) as f:
        return f.preview(min_size=min_size, orient=orient, threads=threads)


def preview_bytes(source: Source, *, min_size: int | None = None) -> tuple[bytes, str] | None:
    """The preview dng.preview would decode as its stream ("jpeg" or "jxl"),
    without decoding it. A JPEG whose picture is not upright gets an Exif
    segment holding the Orientation (the coded data untouched), so that
    viewers show it as dng.preview gives it; a JPEG XL stream is as stored.
    None when the file has no preview, or when it is not stored as one
    encoded stream (uncompressed, or in tiles): dng.preview decodes it. A
    DngError when the data is not the stream its compression says."""
    with temporary(source) as f:
        return f.preview_bytes(min_size=min_size)


def depth(source: Source, *, threads: int = 1) -> npt.NDArray[np.float32] | None:
    """The depth map as float32 distances in the file's units (DepthUnits),
    by DepthFormat (linear, or inverse: 1/d linear in the code) between
    DepthNear and DepthFar; NaN everywhere when the format or range is
    unknown or impossible (near below 0, or 0 for the inverse form). None
    when the file has no depth map; DngError when its samples are not 8 or
    16-bit whole numbers."""
    with temporary(source) as f:
        return f.depth(threads=threads)


def transparency(source: Source, *, threads: int = 1) -> npt.NDArray[Any] | None:
    """The transparency mask as stored (0 transparent, the maximum opaque);
    None when the file has none."""
    with temporary(source) as f:
        return f.transparency(threads=threads)


def semantic_masks(source: Source, *, names: Iterable[str] | None = None,
                   threads: int = 1) -> dict[str, npt.NDArray[Any]]:
    """{SemanticName: mask} for each semantic mask (or only those named: a
    str is one name), placed in its full area by MaskSubArea (zero around
    it; as stored when the tag is invalid). The masks and their full areas
    hold at most 1024 samples per byte of the file between them. A mask that
    cannot be read, or placed within that bound, is left out (dng.images
    still lists it); asked for by name, it raises DngError naming it."""
    with temporary(source) as f:
        return f.semantic_masks(names=names, threads=threads)


def write(target: str | os.PathLike[str] | IO[bytes], image: npt.ArrayLike, *,
          metadata: Metadata | Info | dict[str, Any] | None = None, cfa_pattern: Any = None,
          compression: Literal["ljpeg", "jxl", "deflate", "none"] | None = None,
          tile: int | tuple[int, int] | None = None, threads: int = 1, preview: bool = True, digest: bool = True,
          overwrite: bool = False, jxl_effort: int = 6, jxl_distance: float = 0.0,
          profile: Profile | None = None, extra_profiles: Iterable[Profile] | None = None, **tags: Any) -> None:
    """Write a DNG file of a raw image.

    target: a path, or a binary file object written from its current
    position. A path is written to a temporary file beside it and renamed
    into place when complete: a failure leaves nothing behind, and an
    existing file is refused (FileExistsError) unless overwrite=True.

    image: (H, W) uint16 or float32, a colour filter array mosaic
    (cfa_pattern "RGGB", "BGGR", ... or colour numbers 0 R, 1 G, 2 B, 3 C,
    4 M, 5 Y, 6 W, flat for 2x2 or as rows; default: the metadata's, else
    RGGB); or (H, W, C) uint16 or float32, LinearRaw of C = 1 to 4 samples
    ((H, W, 1) is a monochrome LinearRaw image, which every reader gives
    back as (H, W)).

    metadata: a dict as dng.load returns it (its image keys -- width,
    compression, tiles, versions -- describe the old file and are not
    used): m = dng.load(f); dng.write(out, m["raw"], metadata=m) writes the
    raw image and metadata back. Keywords override single keys with the
    same names and units: black_level, white_level, color_matrix_1,
    as_shot_neutral, active_area, default_crop_origin/_size, orientation,
    make, model, unique_camera_model, exposure_time, iso_speed,
    datetime_original, gps, xmp, opcode_list_1/2/3 (bytes, or lists as
    dng.load parses them), profile_name, noise_profile, ... (dng._write.KEYS
    lists them). A keyword wins over the metadata's key and over its
    alternative (white_level over white_level_per_sample, as_shot_neutral
    over as_shot_white_xy and the other way round); a top-level key of a
    dng.load dict that was changed wins over its copy in m["colour"].
    Text keys take str; one-value keys one number. Unset, a file gets an
    identity color_matrix_1, a neutral as_shot_neutral, orientation 1 and,
    for a mosaic, a default crop two pixels inside each edge (the margin
    readers keep for interpolation).

    compression: "ljpeg" (lossless JPEG, the default for uint16), "jxl"
    (lossless JPEG XL through imagecodecs; a mosaic is stored as one field
    per colour, as the reference writes it), "deflate" (the default for
    float32, with the floating-point predictor) or "none". Every one keeps
    every sample. tile: (width, length) or one side; default: the
    reference's sizes for each compression (128 KiB of samples a tile for
    lossless JPEG, 512 KiB for Deflate, 1 MiB for JPEG XL), edge tiles
    padded; uncompressed files get one strip.

    preview: also write an 8-bit RGB thumbnail (<= 256 px, IFD 0) and a JPEG
    preview (<= 1024 px; needs imagecodecs or Pillow) rendered by develop()
    from the file's own colour tags, in sRGB. Without previews the raw image
    is IFD 0 (read by dng, rawpy, tifffile; _dng reads the raw image of a
    SubIFD only). Raw data the renderer cannot picture (a mosaic of one
    pixel or one row, floats none of which is finite) is written without
    previews. digest: write NewRawImageDigest, which readers use to
    check the samples. threads: encoding threads (0: one per core).

    profile: a dng.Profile whose tags replace what metadata= held for them
    in IFD 0 (keywords still win); extra_profiles: dng.Profiles written as
    ExtraCameraProfiles (a profile read from a file keeps its block's very
    bytes).

    Raises ValueError for an image or value the file cannot hold (shapes,
    dtypes, levels outside the samples' range, matrices of the wrong size
    or not invertible, NaN in metadata, a list for a one-value key),
    TypeError for an unknown keyword or a value of the wrong kind (bytes
    for a text key, a number for a dict); both before anything is written.
    """
    if profile is not None:
        if not isinstance(profile, Profile):
            raise TypeError(f"profile takes a dng.Profile, not {type(profile).__name__}")
        given = profile.to_dict()
        tags = {**{k: given[k] for k in _write.KEYS & set(given) - {"camera_profiles"}}, **tags}
    if extra_profiles is not None:
        extra = list(extra_profiles)
        if not all(isinstance(p, Profile) for p in extra):
            raise TypeError("extra_profiles takes dng.Profile objects")
        tags["camera_profiles"] = [p.block() for p in extra]
    _write.write(target, image, metadata=metadata, cfa_pattern=cfa_pattern, compression=compression, tile=tile,
                 threads=threads, preview=preview, digest=digest, overwrite=overwrite, jxl_effort=jxl_effort,
                 jxl_distance=jxl_distance, **tags)


def icc_profile(space: str) -> bytes:
    """The ICC profile (version 4.3, display class, matrix and tone curves)
    of an output space of develop: "srgb", "display-p3", "adobe-rgb",
    "prophoto", "rec2020" (their colorants as develop renders them, adapted
    to D50; the tone curve each space's transfer curve), their linear forms
    ("srgb-linear", ... for look="linear" and HDR pictures), "xyz-d50",
    "gray-2.2", "gray-1.8" and "gray-linear". The same space always gives
    the same bytes. Little CMS (PIL.ImageCms) and every colour-managed
    viewer read them."""
    return _icc.icc_profile(space)


def save(path: str | os.PathLike[str], image: npt.ArrayLike, *, space: str = "srgb", source: Any = None,
         quality: int = 92, overwrite: bool = False) -> None:
    """Save a picture with its meaning: the ICC profile of its colour space
    and, from source, the capture's Exif.

    The format follows the file name: .png (8 or 16 bits), .jpg/.jpeg and
    .webp (8 bits, at quality; need Pillow), .tif/.tiff (8 or 16 bits, or
    float32; uncompressed). image: (H, W) or (H, W, C), C = 1 to 4 (the
    fourth an alpha). space: the space the picture is in, as dng.icc_profile
    names them (develop(space="display-p3") -> "display-p3"; a picture of
    look="linear" -> "display-p3-linear"); "camera" or "none" for no
    profile; default "srgb", develop's default.
    source: a DNG (anything dng.open takes, or a DngFile): the camera (make,
    model), lens, exposure, ISO, focal length, capture time and GPS go into
    the file's Exif, with Orientation 1 (develop's picture is upright).

    Written to a temporary file beside path and renamed into place; an
    existing file is refused (FileExistsError) unless overwrite=True.
    ValueError for a picture the format cannot hold."""
    _save.save(path, image, space=space, source=source, quality=quality, overwrite=overwrite)


def convert(source: str | os.PathLike[str], target: str | os.PathLike[str], *,
            compression: Literal["jxl", "ljpeg", "none"] = "jxl", threads: int = 1, overwrite: bool = False,
            jxl_effort: int = 6, always: bool = False) -> tuple[int, int]:
    """Re-encode a DNG's raw image losslessly into a new file; returns the
    sizes (bytes) before and after.

    A file the new coding would make larger is copied to target unchanged
    (both sizes are then the same) unless always=True.

    The main raw image gets new tiles of the chosen compression (float
    samples: Deflate with the floating-point predictor); every other
    directory, tag and data block -- IFD 0, Exif, GPS, XMP, DNGPrivateData,
    previews, masks, depth and enhanced images -- is carried over byte for
    byte. DNGVersion and DNGBackwardVersion are raised as far as the new
    compression needs; NewRawImageDigest is checked against the samples
    first (a damaged file is refused) and written for the new tiles.

    The output is written beside target under a temporary name, read back
    and compared (the samples, and every key of dng.info but the coding
    ones) and only then renamed into place. An existing target is refused
    unless overwrite=True; the source itself is never replaced. Lossy
    input (lossy JPEG, including DCT frames under compression 7, lossy
    JPEG XL, GoPro's VC-5 wavelets) is refused: its stream cannot be kept,
    and its decoded samples coded losslessly are larger than the stream.
    Raises DngError for what cannot be converted, OSError for files.
    """
    before, after, _ = _convert.convert(source, target, compression=compression, threads=threads,
                                        overwrite=overwrite, jxl_effort=jxl_effort, always=always)
    return before, after
