"""A small writer of TIFF/DNG files for tests, fixtures, demos and fuzz seeds.

It writes exactly what it is told: any tag with any type and count, inline or
at an offset, duplicate and out-of-order entries, count 0, SubIFDs lists of any
length, an Exif directory and strips. Offsets of directories and data blocks
are written as ``Ref("name")`` and resolved when the file is laid out.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass, field
from fractions import Fraction
from typing import Iterable, Sequence, Union

BYTE, ASCII, SHORT, LONG, RATIONAL = 1, 2, 3, 4, 5
SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL = 6, 7, 8, 9, 10
FLOAT, DOUBLE, IFD = 11, 12, 13

TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}


@dataclass(frozen=True)
class Ref:
    """The file offset of a named directory or block, plus a displacement."""

    name: str
    plus: int = 0


Value = Union[int, float, Fraction, tuple, Ref]


@dataclass
class Tag:
    """One directory entry.

    values: numbers (rationals as ``(num, den)`` tuples or Fractions) or a
    bytes object for BYTE/ASCII/UNDEFINED. count defaults to the number of
    values. raw replaces the encoded value bytes. offset forces the 4-byte
    value field (an int or a Ref) and writes no value data at all.
    """

    tag: int
    type: int
    values: Union[bytes, str, Sequence[Value]] = ()
    count: int | None = None
    raw: bytes | None = None
    offset: int | Ref | None = None


@dataclass
class Ifd:
    name: str
    tags: list[Tag]
    next_ifd: int | Ref = 0


@dataclass
class Blob:
    name: str
    data: bytes
    align: int = 2


@dataclass
class _Placed:
    item: Union[Ifd, Blob]
    pos: int
    value_pos: dict[int, int] = field(default_factory=dict)


def _encode_values(t: Tag, bo: str, resolve) -> bytes:
    if t.raw is not None:
        return t.raw
    v = t.values
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, (bytes, bytearray)):
        return bytes(v)
    out = bytearray()
    for x in v:
        if isinstance(x, Ref):
            x = resolve(x)
        if t.type in (RATIONAL, SRATIONAL):
            if isinstance(x, tuple):
                num, den = x
            else:
                f = Fraction(x).limit_denominator(1 << 30)
                num, den = f.numerator, f.denominator
            fmt = "I" if t.type == RATIONAL else "i"
            out += struct.pack(bo + fmt + fmt, num, den)
        else:
            fmt = {1: "B", 2: "B", 3: "H", 4: "I", 6: "b", 7: "B", 8: "h", 9: "i",
                   11: "f", 12: "d", 13: "I"}.get(t.type, "I")
            out += struct.pack(bo + fmt, x)
    return bytes(out)


def _count_of(t: Tag) -> int:
    if t.count is not None:
        return t.count
    if t.raw is not None:
        return len(t.raw) // TYPE_SIZES.get(t.type, 1)
    v = t.values
    if isinstance(v, (str, bytes, bytearray)):
        return len(v)
    return len(v)


def _value_size(t: Tag) -> int:
    if t.offset is not None:
        return 0
    if t.raw is not None:
        return len(t.raw)
    size = TYPE_SIZES.get(t.type, 4)
    v = t.values
    n = len(v) if not isinstance(v, str) else len(v.encode())
    return n * size


def build(items: Iterable[Union[Ifd, Blob]], *, byteorder: str = "<", ifd0: int | Ref | None = None,
          header: bytes | None = None) -> bytes:
    """Lays out the directories and blocks in order after an 8-byte header.

    ifd0 defaults to the first directory. header replaces the first 8 bytes.
    """
    bo = byteorder
    items = list(items)
    placed: list[_Placed] = []
    pos = 8
    for it in items:
        pos += pos % (it.align if isinstance(it, Blob) else 2)
        p = _Placed(it, pos)
        if isinstance(it, Ifd):
            pos += 2 + 12 * len(it.tags) + 4
            for i, t in enumerate(it.tags):
                # Out of line exactly where a reader looks for an offset.
                type_size = TYPE_SIZES.get(t.type, 0) if 1 <= t.type <= 12 else 0
                if t.offset is None and type_size and _count_of(t) * type_size > 4:
                    pos += pos % 2
                    p.value_pos[i] = pos
                    pos += _value_size(t)
        else:
            pos += len(it.data)
        placed.append(p)
    names = {p.item.name: p.pos for p in placed}

    def resolve(x):
        if isinstance(x, Ref):
            return names[x.name] + x.plus
        return x

    out = bytearray(pos)
    if header is not None:
        out[0:len(header)] = header
    else:
        first_ifd = next(p.pos for p in placed if isinstance(p.item, Ifd)) if ifd0 is None else resolve(ifd0)
        out[0:8] = (b"II" if bo == "<" else b"MM") + struct.pack(bo + "HI", 42, first_ifd)
    for p in placed:
        it = p.item
        if isinstance(it, Blob):
            out[p.pos:p.pos + len(it.data)] = it.data
            continue
        q = p.pos
        out[q:q + 2] = struct.pack(bo + "H", len(it.tags))
        for i, t in enumerate(it.tags):
            e = q + 2 + 12 * i
            data = _encode_values(t, bo, resolve) if t.offset is None else b""
            field4 = bytearray(4)
            if t.offset is not None:
                field4[:] = struct.pack(bo + "I", resolve(t.offset))
            elif i in p.value_pos:
                vp = p.value_pos[i]
                out[vp:vp + len(data)] = data
                field4[:] = struct.pack(bo + "I", vp)
            else:
                field4[:len(data)] = data
            out[e:e + 12] = struct.pack(bo + "HHI", t.tag, t.type, _count_of(t)) + bytes(field4)
        end = q + 2 + 12 * len(it.tags)
        out[end:end + 4] = struct.pack(bo + "I", resolve(it.next_ifd))
    return bytes(out)
