"""ICC v4 display profiles (matrix and tone curves) for the output spaces
develop renders into, so that a saved picture keeps its meaning."""

from __future__ import annotations

import hashlib
import struct
from typing import Any

import numpy as np

from .._render import colour as _colour

# The spaces' white before their adaptation to D50 (the profiles' chad tag).
_D65 = _colour.xy_to_xyz((0.3127, 0.3290))
_WHITES = {"srgb": _D65, "display-p3": _D65, "adobe-rgb": _D65, "rec2020": _D65, "prophoto": _colour.D50,
           "xyz-d50": _colour.D50}
_NAMES = {"srgb": "sRGB", "display-p3": "Display P3", "adobe-rgb": "Adobe RGB (1998) compatible",
          "prophoto": "ProPhoto RGB (ROMM)", "rec2020": "Rec. ITU-R BT.2020", "xyz-d50": "XYZ D50",
          "gray-2.2": "Gray gamma 2.2", "gray-1.8": "Gray gamma 1.8", "gray-linear": "Gray linear"}
RGB_SPACES = ("srgb", "display-p3", "adobe-rgb", "prophoto", "rec2020")
PROFILES = (*RGB_SPACES, *(f"{s}-linear" for s in RGB_SPACES), "xyz-d50", "gray-2.2", "gray-1.8", "gray-linear")
# The PCS white as ICC writes it in s15Fixed16.
_PCS_D50 = (0x0000F6D6, 0x00010000, 0x0000D32D)
_PCS_D50_FLOAT = tuple(v / 65536 for v in _PCS_D50)


def _s15(v: float) -> bytes:
    return struct.pack(">i", int(round(v * 65536)))


def _xyz(v: Any) -> bytes:
    return b"XYZ \0\0\0\0" + b"".join(_s15(float(c)) for c in v)


def _mluc(text: str) -> bytes:
    s = text.encode("utf-16-be")
    return b"mluc\0\0\0\0" + struct.pack(">II2s2sII", 1, 12, b"en", b"US", len(s), 28) + s


def _curve(kind: str) -> bytes:
    """The decoding curve (stored value to linear) of a transfer kind: exact
    parametric curves for sRGB, Rec. 709 and linear; sampled for the gamma
    curves with the toe the renderer gives them."""
    if kind == "linear":
        return b"para\0\0\0\0" + struct.pack(">HH", 0, 0) + _s15(1.0)
    if kind == "srgb":
        params = (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
        return b"para\0\0\0\0" + struct.pack(">HH", 3, 0) + b"".join(_s15(p) for p in params)
    if kind == "rec709":
        a = 1.0992968268094429
        params = (1 / 0.45, 1 / a, (a - 1) / a, 1 / 4.5, 4.5 * 0.0180539685108078)
        return b"para\0\0\0\0" + struct.pack(">HH", 3, 0) + b"".join(_s15(p) for p in params)
    # A toe'd gamma: the renderer's curve inverted on a fine grid.
    x = np.linspace(0.0, 1.0, 1 << 16)
    encoded = _colour.encode_curve(kind, x)
    points = np.interp(np.linspace(0.0, 1.0, 4096), encoded, x)
    table = np.round(np.clip(points, 0, 1) * 65535).astype(">u2")
    return b"curv\0\0\0\0" + struct.pack(">I", table.size) + table.tobytes()


def _header(size: int, colour_space: bytes) -> bytearray:
    h = bytearray(128)
    struct.pack_into(">I4sI4s4s4s", h, 0, size, b"\0\0\0\0", 0x04300000, b"mntr", colour_space, b"XYZ ")
    struct.pack_into(">6H", h, 24, 2026, 1, 1, 0, 0, 0)  # fixed: the same space gives the same bytes
    h[36:40] = b"acsp"
    struct.pack_into(">I", h, 64, 0)  # perceptual
    struct.pack_into(">3I", h, 68, *_PCS_D50)
    h[80:84] = b"dng "
    return h


def _assemble(colour_space: bytes, tags: list[tuple[bytes, bytes]]) -> bytes:
    """A profile of the tags (signature, data); equal data is stored once."""
    table_size = 4 + 12 * len(tags)  # a multiple of 4: tag data starts aligned
    body = bytearray()
    placed: dict[bytes, tuple[int, int]] = {}
    entries = []
    for sig, data in tags:
        if data not in placed:
            body += bytes(-len(body) % 4)
            placed[data] = (128 + table_size + len(body), len(data))
            body += data
        entries.append(struct.pack(">4sII", sig, *placed[data]))
    size = 128 + table_size + len(body)
    head = _header(size, colour_space)
    profile = bytearray(head + struct.pack(">I", len(tags)) + b"".join(entries) + body)
    # The profile ID: MD5 of the profile with its flags, intent and ID zeroed.
    hashed = bytearray(profile)
    hashed[44:48] = hashed[64:68] = b"\0\0\0\0"
    hashed[84:100] = bytes(16)
    profile[84:100] = hashlib.md5(hashed).digest()
    return bytes(profile)


def icc_profile(space: str) -> bytes:
    """The ICC profile of an output space of develop (see dng.icc_profile)."""
    if space not in PROFILES:
        raise ValueError(f"space must be one of {', '.join(PROFILES)}, not {space!r}")
    description = _NAMES.get(space) or _NAMES[space.removesuffix("-linear")] + " linear"
    common = [(b"desc", _mluc(description)), (b"cprt", _mluc("No copyright, use freely")),
              (b"wtpt", _xyz(_PCS_D50_FLOAT))]
    if space.startswith("gray"):
        kind = "linear" if space == "gray-linear" else _colour.GRAYS[space]
        return _assemble(b"GRAY", [*common, (b"kTRC", _curve(kind))])
    base = space.removesuffix("-linear")
    kind = "linear" if space.endswith("-linear") or base == "xyz-d50" else _colour._SPACES[base][1]
    m = _colour.rgb_to_xyz(base)
    # Rows scaled so that white lands on the PCS white ICC writes (D50 to 4
    # decimals): the primaries' chromaticities move by less than 1e-4.
    m = m * (np.array(_PCS_D50_FLOAT) / m.sum(axis=1))[:, None]
    curve = _curve(kind)
    chad = _colour.bradford(_WHITES[base]) if base != "xyz-d50" else np.eye(3)
    tags = [*common, (b"rXYZ", _xyz(m[:, 0])), (b"gXYZ", _xyz(m[:, 1])), (b"bXYZ", _xyz(m[:, 2])),
            (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve),
            (b"chad", b"sf32\0\0\0\0" + b"".join(_s15(float(v)) for v in chad.ravel()))]
    return _assemble(b"RGB ", tags)


def profile_for(space: str) -> bytes | None:
    """The profile of a picture in space; None for the camera's own channels."""
    if space in ("camera", "none"):
        return None
    if space not in PROFILES:
        raise ValueError(f"space must be one of {', '.join([*PROFILES, 'camera', 'none'])}, not {space!r}")
    return icc_profile(space)
