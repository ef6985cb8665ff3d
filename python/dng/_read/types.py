"""The keys of the metadata dicts, for type checkers (the values are plain dicts)."""

from __future__ import annotations

from typing import Any, TypedDict

import numpy as np
import numpy.typing as npt

Matrix = npt.NDArray[np.float32]


class NoiseProfile(TypedDict):
    present: bool
    slope: float
    offset: float


class CameraFields(TypedDict):
    """The 44 metadata keys of _dng.load_dng, in order (after raw)."""
    width: int
    height: int
    bits_per_sample: int
    compression: int
    photometric_interpretation: int
    samples_per_pixel: int
    is_tiled: bool
    tile_width: int
    tile_length: int
    cfa_pattern: list[int]
    cfa_repeat_rows: int
    cfa_repeat_cols: int
    cfa_layout: int
    black_level: list[float]
    white_level: int
    white_level_per_sample: list[int] | None
    linearization_table: list[int] | None
    black_level_repeat_rows: int
    black_level_repeat_cols: int
    color_matrix_1: Matrix
    color_matrix_2: Matrix | None
    calibration_illuminant_1: int
    calibration_illuminant_2: int
    forward_matrix_1: Matrix | None
    forward_matrix_2: Matrix | None
    as_shot_neutral: list[float]
    active_area: list[int]
    has_active_area: bool
    default_crop_origin: list[float]
    default_crop_size: list[float]
    baseline_exposure: float
    iso_speed: float
    exposure_time: float
    f_number: float
    focal_length: float
    noise_profile: NoiseProfile
    opcode_list_1: bytes | None
    opcode_list_2: bytes | None
    opcode_list_3: bytes | None
    make: str
    model: str
    unique_camera_model: str
    serial_number: str
    dng_version: list[int]


class DngMetadata(CameraFields):
    """The 45 keys of _dng.load_dng: raw, then the camera fields. dng's raw
    is float32 for float samples (SampleFormat 3), else uint16."""
    raw: npt.NDArray[Any]


class Gps(TypedDict):
    latitude: float | None   # decimal degrees, south negative
    longitude: float | None  # decimal degrees, west negative
    altitude: float | None   # metres, below sea level negative
    timestamp: str | None    # "YYYY-MM-DDTHH:MM:SSZ"


class CaptureFields(TypedDict):
    """Where the raw image was found, and where and how the picture was taken."""
    raw_ifd: str                    # "subifd N" or "ifd0"
    orientation: int                # 1-8
    datetime_original: str | None   # ISO 8601, with the UTC offset when the file has one
    gps: Gps | None
    xmp: str | None


class Opcode(TypedDict, total=False):
    """One opcode of a list: its header, then its parameters by name (those
    of its kind only: an area's top, left, bottom, right, plane, planes,
    row_pitch, col_pitch; a GainMap's points_v, points_h, spacing_v,
    spacing_h, origin_v, origin_h, map_planes and gains (points_v, points_h,
    map_planes) float32; a MapTable's table (uint16); a MapPolynomial's
    coefficients; Delta/Scale values (float32); FixBadPixelsConstant's
    constant and bayer_phase; FixBadPixelsList's bayer_phase, points (P, 2)
    and rects (R, 4); warps' and the vignette's coefficients, center_x and
    center_y; an unknown id's data (bytes))."""
    id: int
    name: str
    dng_version: list[int]
    optional: bool
    preview_skip: bool


class OpcodeLists(TypedDict):
    """Each list as opcodes: [] when the file has none, None when its bytes
    are not a well-formed list (they stay in opcode_list_N)."""
    list_1: list[Opcode] | None
    list_2: list[Opcode] | None
    list_3: list[Opcode] | None


class GainTableMap(TypedDict):
    """ProfileGainTableMap (52544 of IFD 0, else 52525 of the raw image's
    directory): gains over a grid of the image, each a table indexed by a
    weighted brightness. A map the reference would not use is None."""
    tag: int                                        # 52544 or 52525
    points: list[int]                               # vertical, horizontal
    spacing: list[float]                            # in image fractions, vertical, horizontal
    origin: list[float]
    table_points: int
    weights: list[float]                            # of R, G, B, min, max
    data_type: str                                  # of the stored gains: uint8, uint16, float16, float32
    gamma: float
    gain_range: list[float]                         # min, max of the integer codes
    gains: npt.NDArray[np.float32]                  # (points v, points h, table points)


class DynamicRange(TypedDict):
    """ProfileDynamicRange (52551) of version 1."""
    dynamic_range: int               # 0 standard, else high (HDR): develop's display look stays linear
    hint_max_output_value: float


class RgbTable(TypedDict):
    """One of RGBTables: for the semantic mask it names, or (name "") the
    rest of the image."""
    name: str
    divisions: int                   # D along each axis
    sample_type: int                 # as stored: 0 uint8, 1 uint16, 2 float32
    curve: int                       # 0 linear, 1 sRGB, 2 gamma 1.8, 3 gamma 2.2, 4 Rec. 709
    primaries: int                   # 0 sRGB, 1 Adobe RGB, 2 Display P3, 3 Rec. 2020, 4 ProPhoto
    gamut: int                       # 0 clip, 1 extend
    samples: npt.NDArray[np.uint16]  # (D, D, D, 3) RGB in 16-bit codes, indexed [r][g][b]


class RgbTables(TypedDict):
    """RGBTables (52543, else the draft 52539) of IFD 0."""
    method: int                      # 0 weighted sum, 1 sequential
    tables: list[RgbTable]


class IlluminantData(TypedDict, total=False):
    """IlluminantData1-3: the light of a calibration whose illuminant is 255
    (other); data the reference would not use is None."""
    type: int              # 0: a chromaticity, 1: a spectrum
    xy: list[float]        # type 0
    first_nm: float        # type 1: the first sample's wavelength
    spacing_nm: float      # type 1
    samples: list[float]   # type 1: relative power


class ColourTags(TypedDict):
    """The tags that shape the colour image beyond the 45 keys, as stored;
    None when absent. Matrices are flat, row by row, with every value the
    tag holds (n x 3 or 3 x n for n colour planes; the 45 keys keep 3 x 3)."""
    profile_name: str | None
    calibration_illuminant_1: int | None
    calibration_illuminant_2: int | None
    color_matrix_1: list[float] | None
    color_matrix_2: list[float] | None
    forward_matrix_1: list[float] | None
    forward_matrix_2: list[float] | None
    color_matrix_3: list[float] | None
    camera_calibration_1: list[float] | None
    camera_calibration_2: list[float] | None
    camera_calibration_3: list[float] | None
    forward_matrix_3: list[float] | None
    reduction_matrix_1: list[float] | None
    reduction_matrix_2: list[float] | None
    reduction_matrix_3: list[float] | None
    calibration_illuminant_3: int | None
    camera_calibration_signature: str | None
    profile_calibration_signature: str | None
    analog_balance: list[float] | None
    as_shot_white_xy: list[float] | None
    baseline_exposure_offset: float | None
    default_black_render: int | None
    colorimetric_reference: int | None
    shadow_scale: float | None
    profile_hue_sat_map_dims: list[int] | None
    profile_hue_sat_map_data_1: list[float] | None
    profile_hue_sat_map_data_2: list[float] | None
    profile_hue_sat_map_data_3: list[float] | None
    profile_hue_sat_map_encoding: int | None
    profile_look_table_dims: list[int] | None
    profile_look_table_data: list[float] | None
    profile_look_table_encoding: int | None
    profile_tone_curve: list[float] | None
    default_scale: list[float] | None
    best_quality_scale: float | None
    profile_gain_table_map: GainTableMap | None
    rgb_tables: RgbTables | None
    profile_dynamic_range: DynamicRange | None
    illuminant_data_1: IlluminantData | None
    illuminant_data_2: IlluminantData | None
    illuminant_data_3: IlluminantData | None
    profiles: list[str]                  # the names develop(profile=...) takes, IFD 0's first ("embedded" if unnamed; "extra profile K" for the K-th unnamed extra one)
    camera_profiles: list[dict[str, Any]]  # of ExtraCameraProfiles: each its own tags, keys as here


class LevelFields(TypedDict):
    """What shapes the linear image beyond the 45 keys."""
    black_level_delta_h: list[float] | None  # one per active column
    black_level_delta_v: list[float] | None  # one per active row
    masked_areas: list[list[int]] | None     # [top, left, bottom, right] each
    opcodes: OpcodeLists
    sample_format: int                       # 1 unsigned integers, 3 floats
    dtype: str                               # of load_raw's array: "uint16" or "float32"
    colour: ColourTags                       # what dng.develop reads besides the 45 keys


class Metadata(DngMetadata, CaptureFields, LevelFields):
    """What dng.load returns: the 45 keys, then the capture fields, then the level fields."""


class Info(CameraFields, CaptureFields, LevelFields):
    """What dng.info returns: every key of dng.load but raw."""


def _list_keys(cls: type) -> None:
    """Lists the keys and their types in the class's docstring, for help()."""
    lines = []
    for key, kind in cls.__annotations__.items():
        text = kind if isinstance(kind, str) else getattr(kind, "__forward_arg__", repr(kind))
        lines.append(f"    {key}: {text}")
    cls.__doc__ = f"{cls.__doc__}\n\nKeys:\n" + "\n".join(lines)


for _cls in (NoiseProfile, CameraFields, DngMetadata, Gps, CaptureFields, Opcode, OpcodeLists, ColourTags, LevelFields,
             Metadata,
             Info):
    _list_keys(_cls)


class ImageEntry(TypedDict):
    """One image of a file, as dng.images lists them (no pixel read)."""

    index: int  # its place in the list: dng.read_image(source, index)
    kind: str  # "main", "preview", "alternative_preview", "transparency_mask", "preview_mask", "depth_map",
    #            "preview_depth_map", "enhanced", "semantic_mask", "preview_semantic_mask" or "other"
    ifd: str  # where it sits: "IFD0", "IFD0/SubIFD 1", ...
    new_subfile_type: int | None
    width: int
    height: int
    samples_per_pixel: int
    bits_per_sample: list[int]
    sample_format: int
    compression: int
    photometric_interpretation: int
    rendered: bool  # a preview that is a picture, not reduced raw data
    data: tuple[int, int] | None  # (offset, length) of a one-piece image's data as stored
    coding: str  # "lossless JPEG", "JPEG", "lossy JPEG", "JPEG XL", "lossy JPEG XL", "VC-5 (lossy wavelet)", ...
    tags: dict[str, Any]  # the kind's own tags (preview_*, semantic_*, mask_sub_area, xmp, depth_*, enhance_params...)
