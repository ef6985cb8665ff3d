"""A camera profile as one immutable object, and DNG camera profile files
(.dcp): a header of its own (byte order, 0x4352, the directory at 8), one
directory of profile tags whose offsets count from the block's start --
the form of an ExtraCameraProfiles block, plus UniqueCameraModel."""

from __future__ import annotations

import os
import struct
from typing import Any, Mapping

import numpy as np

from .. import _core
from .._read.held import Held, private
from .._render.develop import PROFILE_KEYS
from .._write import writer as _writer
from .._write.profile_out import profile_block
from .._write.tags_out import ASCII, LONG, SHORT, TYPE_SIZES, Directory

MAGIC = 0x4352
# A profile file larger than this is no profile: HueSatMap and LookTable
# data of the largest dims real profiles use fit many times over.
MAX_BYTES = 64 << 20
# Tags of a profile block the parser of the file's profiles does not give:
# key, tag, kind.
_OWN = (("unique_camera_model", 50708, "text"), ("profile_copyright", 50942, "text"),
        ("profile_embed_policy", 50941, "number"), ("profile_group_name", 52552, "text"))
KEYS = PROFILE_KEYS + ("profile_gain_table_map",)


class Profile:
    """A camera profile: its name, calibration illuminants, matrices,
    tables, tone curve and the rest, as attributes named as dng.load's keys
    (color_matrix_1, forward_matrix_1, calibration_illuminant_1, ...; None
    where the profile has none), plus unique_camera_model (the camera it is
    for, where it says), profile_copyright, profile_embed_policy and
    profile_group_name. Immutable: to_dict() gives a dict to change and
    Profile.from_dict() makes a new one."""

    __slots__ = ("_values", "_block")

    def __init__(self, values: Mapping[str, Any], block: bytes | None = None) -> None:
        if not isinstance(values, Mapping):
            raise TypeError(f"a profile is made from a dict of dng.load's keys, not {type(values).__name__}")
        own = {key: private(values.get(key)) for key in KEYS + tuple(k for k, _, _ in _OWN)}
        object.__setattr__(self, "_values", own)
        object.__setattr__(self, "_block", block)

    @classmethod
    def from_dict(cls, values: Mapping[str, Any]) -> Profile:
        """A profile of the keys dng.load gives (m["colour"], an entry of
        its camera_profiles, or to_dict()'s); other keys are not used."""
        return cls(values)

    def to_dict(self) -> dict[str, Any]:
        """The profile's keys and values, a copy."""
        return private(dict(self._values))

    @property
    def name(self) -> str | None:
        return self._values["profile_name"]

    def __getattr__(self, key: str) -> Any:
        values = object.__getattribute__(self, "_values")
        if key in values:
            return private(values[key])
        raise AttributeError(f"a Profile has no {key!r}")

    def __setattr__(self, key: str, value: Any) -> None:
        raise AttributeError("a Profile cannot be changed: Profile.from_dict(p.to_dict() | {...}) makes another")

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Profile) and repr(self.to_dict()) == repr(other.to_dict())

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        illuminants = [self._values[f"calibration_illuminant_{n}"] for n in (1, 2, 3)]
        shown = tuple(i for i in illuminants if i)
        camera = self._values["unique_camera_model"]
        return (f"Profile({self.name!r}, illuminants {shown}" + (f", for {camera!r}" if camera else "") + ")")

    def block(self, byteorder: str = "<") -> bytes:
        """The ExtraCameraProfiles block of this profile (without
        UniqueCameraModel): the very bytes it was read from where it came
        from a file unchanged, else laid out anew."""
        if self._block is not None and not self._values["unique_camera_model"]:
            return self._block
        values = {k: v for k, v in self._values.items() if k != "unique_camera_model"}
        return profile_block(values, _planes(values), byteorder)

    def save(self, target: Any, *, overwrite: bool = False) -> None:
        """Writes the profile as a .dcp file (a path, or a binary file
        object): the block and UniqueCameraModel; a path appears only whole,
        and an existing file is refused unless overwrite=True."""
        data = self._block if self._block is not None else _dcp(self._values)
        _writer._write_file(target, [data], overwrite)


def _planes(values: Mapping[str, Any]) -> int:
    matrix = values.get("color_matrix_1")
    if matrix is None or not np.size(matrix) or np.size(matrix) % 3:
        raise ValueError(f"camera profile {values.get('profile_name')!r} has no color_matrix_1 (n x 3)")
    return int(np.size(matrix) // 3)


def _dcp(values: Mapping[str, Any]) -> bytes:
    """A .dcp: the profile's tags and UniqueCameraModel, in one block."""
    d = Directory("<")
    block = profile_block({k: v for k, v in values.items() if k != "unique_camera_model"}, _planes(values))
    text = {key: values.get(key) for key, _, _ in _OWN}
    if not text["unique_camera_model"]:
        return block
    # Read back the block's entries, add UniqueCameraModel, lay it out again.
    parsed = _entries(block)
    for tag, kind, count, data in parsed:
        d.entries[tag] = (tag, kind, count, data, 0, [])
    d.put(50708, ASCII, str(text["unique_camera_model"]))
    head = _core.lay_out_dng_head(True, [d.sorted()], [])
    return head[:2] + struct.pack("<H", MAGIC) + head[4:]


def _entries(block: bytes) -> list[tuple[int, int, int, bytes]]:
    """(tag, type, count, value bytes) of a profile block's directory, every
    offset checked against the block; DngError naming what is wrong."""
    if block[:2] not in (b"II", b"MM"):
        raise _core.DngError("not a camera profile: no II or MM byte order mark")
    if len(block) < 8:
        raise _core.DngError(f"not a camera profile: {len(block)} bytes cannot hold its header")
    bo = "<" if block[:2] == b"II" else ">"
    magic, at = struct.unpack_from(bo + "HI", block, 2)
    if magic != MAGIC:
        raise _core.DngError(f"not a camera profile: magic number {magic:#x}, not {MAGIC:#x}")
    if at < 8 or at + 2 > len(block):
        raise _core.DngError(f"camera profile: its directory at {at} lies outside its {len(block)} bytes")
    (n,) = struct.unpack_from(bo + "H", block, at)
    if n == 0 or at + 2 + 12 * n + 4 > len(block):
        raise _core.DngError(f"camera profile: {n} entries do not fit its {len(block)} bytes")
    out = []
    for k in range(n):
        tag, kind, count = struct.unpack_from(bo + "HHI", block, at + 2 + 12 * k)
        size = TYPE_SIZES.get(kind, 0) * count
        field = at + 2 + 12 * k + 8
        if size > 4:
            (field,) = struct.unpack_from(bo + "I", block, field)
        if field + size > len(block):
            raise _core.DngError(f"camera profile: tag {tag}'s {size} bytes at {field} run past its end")
        out.append((tag, kind, count, bytes(block[field:field + size])))
    return out


def _own_tags(block: bytes) -> dict[str, Any]:
    """The block's tags the file parser leaves out: UniqueCameraModel,
    copyright, embed policy, group name."""
    bo = "<" if block[:2] == b"II" else ">"
    found = {tag: (kind, count, data) for tag, kind, count, data in _entries(block)}
    out: dict[str, Any] = {}
    for key, tag, kind in _OWN:
        if tag not in found:
            continue
        t, count, data = found[tag]
        if kind == "text" and t in (1, 2, 7):
            out[key] = data.split(b"\0", 1)[0].decode("utf-8", "replace")
        elif kind == "number" and t in (3, 4) and count >= 1:
            out[key] = struct.unpack_from(bo + ("H" if t == 3 else "I"), data)[0]
    return out


def _wrapped(block: bytes) -> bytes:
    """A one-pixel DNG whose ExtraCameraProfiles is the block, so that the
    parser of files' profiles reads it."""
    d = Directory("<")
    for tag, kind, values in ((254, LONG, [0]), (256, LONG, [1]), (257, LONG, [1]), (258, SHORT, [16, 16, 16]),
                              (259, SHORT, [1]), (262, SHORT, [34892]), (277, SHORT, [3]), (278, LONG, [1]),
                              (279, LONG, [6]), (284, SHORT, [1])):
        d.put(tag, kind, values)
    d.put(50706, 1, [1, 4, 0, 0])
    d.put(50721, 10, [1, 0, 0, 0, 1, 0, 0, 0, 1])
    d.points(50933, LONG, [0], True)
    d.points(273, LONG, [1], True)
    head = _core.lay_out_dng_head(True, [d.sorted()], [len(block), 6])
    return head + block + b"\0" * (len(block) & 1) + bytes(6)


def parse_block(block: bytes) -> Profile:
    """The profile of an ExtraCameraProfiles block or a .dcp file's bytes."""
    own = _own_tags(block)
    held = Held(_wrapped(block))
    try:
        found = held.info()["colour"]["camera_profiles"]
    finally:
        held.close()
    if not found:
        raise _core.DngError("camera profile: its tags hold no usable profile (ColorMatrix1 is required)")
    return Profile({**found[0], **own}, block)


def read_profile(source: Any) -> Profile:
    """A DNG camera profile file (.dcp): a path, bytes or a binary file
    object. DngError for bytes that are no profile, OSError for files."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
    elif hasattr(source, "read"):
        data = source.read(MAX_BYTES + 1)
    else:
        with open(os.fspath(source), "rb") as f:
            data = f.read(MAX_BYTES + 1)
    if len(data) > MAX_BYTES:
        raise _core.DngError(f"a camera profile of more than {MAX_BYTES} bytes: not a profile file")
    return parse_block(data)


def _block_at(held: Held, offset: int) -> bytes | None:
    """The profile block at offset of a file: its header and directory read
    first, then exactly the bytes its values reach; None where it is no
    block or runs past the file."""
    head = held.read_range(offset, min(8, max(0, held.size - offset)))
    if len(head) < 8 or head[:2] not in (b"II", b"MM"):
        return None
    bo = "<" if head[:2] == b"II" else ">"
    at = struct.unpack_from(bo + "I", head, 4)[0]
    if at < 8 or offset + at + 2 > held.size:
        return None
    (n,) = struct.unpack_from(bo + "H", held.read_range(offset + at, 2))
    end = at + 2 + 12 * n + 4
    if offset + end > held.size:
        return None
    directory = held.read_range(offset + at + 2, 12 * n)
    for k in range(n):
        _, kind, count = struct.unpack_from(bo + "HHI", directory, 12 * k)
        size = TYPE_SIZES.get(kind, 0) * count
        if size > 4:
            end = max(end, struct.unpack_from(bo + "I", directory, 12 * k + 8)[0] + size)
    return held.read_range(offset, end) if offset + end <= held.size else None


def file_profiles(held: Held, unique_camera_model: str | None) -> list[Profile]:
    """A file's default profile (IFD 0's), then its ExtraCameraProfiles with
    the very bytes of their blocks."""
    colour = held.info()["colour"]
    ifd0 = held.tag_values()[0] if held.directories() else {}
    own: dict[str, Any] = {"unique_camera_model": unique_camera_model}
    for key, tag, kind in _OWN[1:]:
        value = ifd0.get(tag)
        value = value[0] if isinstance(value, tuple) and len(value) == 1 else value
        if isinstance(value, str if kind == "text" else int):
            own[key] = value
    profiles = [Profile({**colour, **own})]
    offsets = ifd0.get(50933)
    offsets = offsets if isinstance(offsets, tuple) else (offsets,) if isinstance(offsets, int) else ()
    extras = colour["camera_profiles"]
    budget = held.size  # blocks pointing into one another cannot multiply the reading
    for k, values in enumerate(extras):
        block = None
        if len(offsets) == len(extras) and 0 <= offsets[k] < held.size and budget > 0:
            block = _block_at(held, offsets[k])
            budget -= len(block or b"")
            try:
                if block is None or budget < 0:
                    raise _core.DngError("no block")
                values = {**values, **_own_tags(block)}
            except (_core.DngError, struct.error):
                block = None
        profiles.append(Profile(values, block))
    return profiles


def as_values(profile: Any) -> Any:
    """What develop takes for profile=: a name as it is, a Profile's or a
    .dcp file's values as a dict."""
    if isinstance(profile, Profile):
        return profile.to_dict()
    if isinstance(profile, (str, os.PathLike)) and os.fspath(profile).lower().endswith(".dcp") \
            and os.path.isfile(profile):
        return read_profile(profile).to_dict()
    return profile

