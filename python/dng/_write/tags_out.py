"""Directory entries for writing: values of TIFF types turned into the bytes
of a little-endian file, rationals chosen so that they read back as the
very numbers given."""

from __future__ import annotations

import math
import struct
from fractions import Fraction
from typing import Any, Iterable, Sequence

import numpy as np

BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED, SRATIONAL, FLOAT, DOUBLE = 1, 2, 3, 4, 5, 7, 10, 11, 12
VALUE, DIRECTORIES, BLOCKS = 0, 1, 2
# Bytes of one value of each TIFF type (IFD offsets, 13, as LONG).
TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}

Entry = tuple[int, int, int, bytes, int, list[int]]


def rational(value: float, signed: bool) -> tuple[int, int]:
    """The fraction of 32-bit terms nearest to value: read back as a double,
    it is value itself for every value a rational tag can give."""
    top = 2**31 - 1 if signed else 2**32 - 1
    v = float(value)
    if not math.isfinite(v):
        raise ValueError(f"{value} is not a finite number")
    if v == 0:
        return 0, 1
    if abs(v) > top or (v < 0 and not signed):
        raise ValueError(f"{value} does not fit a {'signed ' if signed else ''}rational")
    f = Fraction(v).limit_denominator(min(top, int(top / abs(v))))
    return f.numerator, f.denominator


class Directory:
    """Entries of one directory, by tag, in a file of byte order bo ("<" or
    ">"); laid out in ascending order."""

    def __init__(self, bo: str = "<") -> None:
        self.entries: dict[int, Entry] = {}
        self.bo = bo

    def put(self, tag: int, kind: int, values: Any) -> None:
        if kind in (BYTE, UNDEFINED):
            data = bytes(values)
            self.entries[tag] = (tag, kind, len(data), data, VALUE, [])
            return
        if kind == ASCII:
            data = values.encode("utf-8") + b"\0" if isinstance(values, str) else bytes(values) + b"\0"
            self.entries[tag] = (tag, kind, len(data), data, VALUE, [])
            return
        seq = list(values) if isinstance(values, Iterable) else [values]
        if kind in (RATIONAL, SRATIONAL):
            code = "i" if kind == SRATIONAL else "I"
            data = b"".join(struct.pack(self.bo + code * 2, *rational(v, kind == SRATIONAL)) for v in seq)
        else:
            code = {SHORT: "H", LONG: "I", FLOAT: "f", DOUBLE: "d"}[kind]
            try:
                data = struct.pack(self.bo + code * len(seq), *seq)
            except (struct.error, OverflowError, TypeError):
                raise ValueError(f"tag {tag}: {_shown(seq)} do not fit its type "
                                 f"({_TYPE_NAMES[kind]})") from None
        self.entries[tag] = (tag, kind, len(seq), data, VALUE, [])

    def points(self, tag: int, kind: int, targets: Sequence[int], to_blocks: bool) -> None:
        self.entries[tag] = (tag, kind, len(targets), b"", BLOCKS if to_blocks else DIRECTORIES, list(targets))

    def sorted(self) -> list[Entry]:
        return [self.entries[t] for t in sorted(self.entries)]


_TYPE_NAMES = {SHORT: "16-bit whole numbers", LONG: "32-bit whole numbers", FLOAT: "32-bit floats",
               DOUBLE: "64-bit floats"}


def _shown(seq: list[Any]) -> str:
    return repr(seq) if len(seq) <= 8 else f"{len(seq)} values"


def integer_kind(values: Sequence[int]) -> int:
    return SHORT if max(values, default=0) <= 0xFFFF else LONG


def as_floats(name: str, values: Any) -> list[float]:
    """The numbers of a metadata value, refusing NaN and infinities by name."""
    a = np.asarray(values, dtype=np.float64).ravel()
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{name} holds a value that is not a finite number: {list(a)}")
    return [float(x) for x in a]
