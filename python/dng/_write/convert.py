"""A DNG re-encoded losslessly: the main raw image in new tiles, every other
directory, tag and data block of the file carried over as it was, and the
result read back and compared before it is kept."""

from __future__ import annotations

import hashlib
import os
import struct
from typing import Any, Generator

import numpy as np

from .. import _core
from .._read import images as _images
from .._read import source as _source
from .._read.held import Held, private
from . import writer as _write
from .tags_out import BYTE, LONG, TYPE_SIZES, Directory, integer_kind

_POINTERS = {330: "SubIFD", 34665: "Exif", 34853: "GPS", 40965: "Interop"}
_DATA = {273: 279, 324: 325, 513: 514}  # offsets: byte counts
_DROPPED = {288, 289}  # FreeOffsets/FreeByteCounts: free space of the old file
_EXTRA_PROFILES = 50933  # offsets of self-contained profile blocks (offsets inside relative to each)
# The main image's tags that describe its old coding.
_CODING = {258, 259, 273, 278, 279, 317, 322, 323, 324, 325, 50975, 52547, 52553, 52554, 52555}
_MAX_DIRECTORIES = 4096
# Keys of dng.info that describe the coding, not the image.
_CODING_KEYS = {"compression", "is_tiled", "tile_width", "tile_length", "dng_version", "bits_per_sample",
                "white_level", "white_level_per_sample"}


class _Dir:
    def __init__(self, path: str) -> None:
        self.path = path
        self.entries: dict[int, tuple[int, int, int, bytes]] = {}
        self.pointers: dict[int, list[int]] = {}          # tag: directory indices
        self.data: dict[int, list[tuple[int, int]]] = {}  # offsets tag: (offset, length) of each block
        self.next = -1


class _File:
    """The directories of a classic TIFF, read with every offset checked."""

    def __init__(self, buf: bytes) -> None:
        self.buf = buf
        if len(buf) < 8 or buf[:2] not in (b"II", b"MM"):
            raise _core.DngError("not a TIFF file: no II or MM byte order mark")
        self.bo = "<" if buf[:2] == b"II" else ">"
        magic, first = struct.unpack_from(self.bo + "HI", buf, 2)
        if magic != 42:
            raise _core.DngError("BigTIFF and other TIFF variants are not converted" if magic == 43
                                 else f"not a TIFF file: magic number {magic}")
        self.dirs: list[_Dir] = []
        self.at: dict[int, int] = {}
        # Entries of honest files never overlap: no more of them than the
        # file has room for, whatever overlapping directories say.
        self.entries_left = len(buf) // 12 + 64
        self._read(first, "IFD0")

    def _read(self, offset: int, path: str) -> int:
        """The directory at offset and every directory it reaches, in the
        order a depth-first walk meets them; iterative, so a chain or a
        nesting as deep as the directory bound costs no recursion."""
        walks = [self._visit(offset, path)]
        found: int | None = None
        while True:
            try:
                wanted = walks[-1].send(found)
            except StopIteration as done:
                walks.pop()
                if not walks:
                    return int(done.value)
                found = done.value
                continue
            if wanted[0] in self.at:
                found = self.at[wanted[0]]
            else:
                walks.append(self._visit(*wanted))
                found = None

    def _visit(self, offset: int, path: str) -> Generator[tuple[int, str], int | None, int]:
        """Reads one directory; yields (offset, path) of each directory it
        points at and is sent that directory's index."""
        buf, bo = self.buf, self.bo
        if offset < 8 or offset + 2 > len(buf) or len(self.dirs) >= _MAX_DIRECTORIES:
            raise _core.DngError(f"{path} lies outside the file (offset {offset})")
        d = _Dir(path)
        index = len(self.dirs)
        self.dirs.append(d)
        self.at[offset] = index
        (n,) = struct.unpack_from(bo + "H", buf, offset)
        if offset + 2 + 12 * n + 4 > len(buf):
            raise _core.DngError(f"{path}'s {n} entries run past the end of the file")
        self._spend(n, path)
        for k in range(n):
            tag, kind, count = struct.unpack_from(bo + "HHI", buf, offset + 2 + 12 * k)
            if tag in d.entries or tag in _DROPPED:
                continue  # the first of repeated tags is the one readers take
            if kind not in TYPE_SIZES:
                raise _core.DngError(f"{path} tag {tag} has type {kind}, which TIFF does not define")
            size = TYPE_SIZES[kind] * count
            field = offset + 2 + 12 * k + 8
            if size > 4:
                (field,) = struct.unpack_from(bo + "I", buf, field)
                if field + size > len(buf):
                    raise _core.DngError(f"{path} tag {tag}: {size} bytes at {field} run past the end of the file")
            d.entries[tag] = (tag, kind, count, bytes(buf[field:field + size]))
        (nxt,) = struct.unpack_from(bo + "I", buf, offset + 2 + 12 * n)
        # Exif and GPS first, then the SubIFDs: the order the reference writes
        order = {34665: 0, 34853: 1, 40965: 2, 330: 3}
        for tag, (_, kind, count, value) in sorted(d.entries.items(), key=lambda e: (order.get(e[0], 4), e[0])):
            if tag in _POINTERS or kind == 13:
                name = _POINTERS.get(tag, f"tag {tag}")
                offsets = self._numbers(kind, count, value)
                d.pointers[tag] = []
                for i, o in enumerate(offsets):
                    index = yield o, f"{path}/{name}" + (f" {i}" if tag == 330 else "")
                    d.pointers[tag].append(int(index))
            elif tag == _EXTRA_PROFILES:
                offsets = self._numbers(kind, count, value)
                d.data[tag] = [(o, self._profile_extent(o, path)) for o in offsets]
            elif tag in _DATA:
                counts = d.entries.get(_DATA[tag])
                offsets = self._numbers(kind, count, value)
                lengths = self._numbers(counts[1], counts[2], counts[3]) if counts else []
                if tag == 513 and not counts:
                    raise _core.DngError(f"{path}: JPEGInterchangeFormat without its length")
                if len(lengths) != len(offsets):
                    raise _core.DngError(f"{path}: {len(offsets)} data offsets but {len(lengths)} byte counts")
                for o, size in zip(offsets, lengths):
                    if o + size > len(buf):
                        raise _core.DngError(f"{path}: {size} bytes of data at {o} run past the end of the file")
                d.data[tag] = list(zip(offsets, lengths))
        # A link to a directory met before would make a cycle: dropped.
        if nxt and nxt not in self.at:
            found = yield nxt, (f"IFD{int(path[3:]) + 1}" if path.startswith("IFD") and "/" not in path
                                else path + " (next)")
            d.next = int(found)
        return index

    def _profile_extent(self, offset: int, path: str) -> int:
        """The bytes of a camera profile block: its header, directory and values."""
        buf = self.buf
        if offset + 8 > len(buf) or buf[offset:offset + 2] not in (b"II", b"MM"):
            raise _core.DngError(f"{path}: an extra camera profile at {offset} is not a profile block")
        bo = "<" if buf[offset:offset + 2] == b"II" else ">"
        magic, ifd = struct.unpack_from(bo + "HI", buf, offset + 2)
        start = offset + ifd
        if magic != 0x4352 or ifd < 8 or start + 2 > len(buf):
            raise _core.DngError(f"{path}: an extra camera profile at {offset} is not a profile block")
        (n,) = struct.unpack_from(bo + "H", buf, start)
        end = start + 2 + 12 * n + 4
        if end > len(buf):
            raise _core.DngError(f"{path}: the extra camera profile at {offset} runs past the end of the file")
        self._spend(n, path)
        for k in range(n):
            _, kind, count = struct.unpack_from(bo + "HHI", buf, start + 2 + 12 * k)
            size = TYPE_SIZES.get(kind, 0) * count
            if size > 4:
                (at,) = struct.unpack_from(bo + "I", buf, start + 2 + 12 * k + 8)
                if offset + at + size > len(buf):
                    raise _core.DngError(f"{path}: the extra camera profile at {offset} runs past the end of the file")
                end = max(end, offset + at + size)
        return int(end - offset)

    def _spend(self, entries: int, path: str) -> None:
        self.entries_left -= entries
        if self.entries_left < 0:
            raise _core.DngError(f"{path}: the file's directories hold more entries than it has room for")

    def first(self, d: _Dir, tag: int, default: int) -> int:
        """The first value of a whole-number tag, as readers take it from
        any integer type; default where the tag is missing or empty."""
        e = d.entries.get(tag)
        if e is None or not e[2]:
            return default
        code = {1: "B", 7: "B", 3: "H", 4: "I", 6: "b", 8: "h", 9: "i"}.get(e[1])
        if code is None:
            raise _core.DngError(f"{d.path} tag {tag} has type {e[1]}, not a whole number")
        return int(struct.unpack_from(self.bo + code, e[3])[0])

    def _numbers(self, kind: int, count: int, value: bytes) -> list[int]:
        if kind not in (3, 4, 13):
            raise _core.DngError(f"offsets of type {kind}")
        return list(struct.unpack(self.bo + ("H" if kind == 3 else "I") * count, value))


def _version(entries: dict[int, tuple[int, int, int, bytes]], tag: int) -> tuple[int, ...] | None:
    e = entries.get(tag)
    return tuple(e[3][:4]) if e and e[1] == BYTE and e[2] == 4 else None


def _source_digest_ok(f: _File, raw: _Dir, samples: np.ndarray, stored: bytes, threads: int) -> bool:
    """Whether the file's NewRawImageDigest is the one of its samples (or,
    for JPEG XL and lossy JPEG, of its tiles' bytes)."""
    code = f.first(raw, 259, 1)
    if code in (52546, 34892):
        blocks = raw.data.get(324) or raw.data.get(273) or []
        md5s = b"".join(hashlib.md5(f.buf[o:o + n]).digest() for o, n in blocks)
        if code == 34892 and 347 in raw.entries:
            md5s += hashlib.md5(raw.entries[347][3]).digest()
        return hashlib.md5(md5s).digest() == stored
    depth = f.first(raw, 258, 1)
    return _write.raw_digest(samples, threads, depth, _table_entries(raw)) == stored


def _table_entries(raw: _Dir) -> int:
    table = raw.entries.get(50712)
    return table[2] if table is not None else 0


class _Source:
    """The file being converted: its bytes, metadata, directories and samples."""

    def __init__(self, buf: bytes, threads: int) -> None:
        self.buf = buf
        whole = Held(buf)
        try:
            self.info = private(whole.info())
            main = [e for e in _images.images(whole, coding=True) if e["kind"] == "main"]
        finally:
            whole.close()
        if not main:
            raise _core.DngError("no main raw image to re-encode")
        if main[0]["coding"].startswith(("lossy", "VC-5")):
            # Its decoded samples are not what was captured: a lossless copy of
            # them is bigger than the stream and keeps nothing more.
            raise _core.DngError(f"the raw image is {main[0]['coding']}: re-encoding cannot keep its stream; "
                                 "not converted")
        self.file = _File(buf)
        raw = next((d for d in self.file.dirs if d.path == main[0]["ifd"]), None)
        if raw is None:
            raise _core.DngError(f"the main image's directory {main[0]['ifd']} was not found")
        self.raw = raw
        self.samples, _ = _read_back(buf, threads)
        if not self.samples.size:
            raise _core.DngError("the raw image holds no samples (ImageWidth or ImageLength 0); not converted")
        stored = self.file.dirs[0].entries.get(51111)
        if stored and any(stored[3]) and not _source_digest_ok(self.file, raw, self.samples, stored[3], threads):
            raise _core.DngError("NewRawImageDigest does not match the raw image: the file is damaged; "
                                 "not converted")


def convert(source: str | os.PathLike[str], target: str | os.PathLike[str], *, compression: str = "jxl",
            threads: int = 1, overwrite: bool = False, jxl_effort: int = _write.DEFAULT_JXL_EFFORT,
            always: bool = False) -> tuple[int, int, int]:
    """(size before, size after, size the re-encoded file has or would
    have had): a file that would grow is copied as it is unless always."""
    path, out = os.fspath(source), os.fspath(target)
    if os.path.lexists(out):
        if os.path.exists(out) and os.path.samefile(path, out):
            raise FileExistsError(17, "is the file being converted; it is never replaced", out)
        if not overwrite:
            raise _write._exists(out)
    with open(path, "rb") as fh:
        src = _Source(fh.read(), threads)
    plan, (code, tiles, predictor) = _encoded(src, compression, threads, jxl_effort)
    _new_raw_tags(src, plan, code, tiles, predictor, jxl_effort)
    _versions_and_digest(src, plan, code, tiles, threads)
    head, blocks = _laid_out(src, plan, tiles)

    def check(temp: str) -> None:
        back, now_info = _read_back(temp, threads)
        if back.dtype != src.samples.dtype or not np.array_equal(back, src.samples, equal_nan=True):
            raise _core.DngError("the re-encoded file does not read back as the same samples; not kept")
        old, now = dict(src.info), dict(now_info)
        for k in _CODING_KEYS:
            old.pop(k, None)
            now.pop(k, None)
        if repr(old) != repr(now):
            diff = sorted(k for k in old if repr(old[k]) != repr(now.get(k)))
            raise _core.DngError(f"the re-encoded file reads back with other metadata ({', '.join(diff)}); not kept")

    before = len(src.buf)
    would_be = len(head) + sum(len(b) + (len(b) & 1) for b in blocks)
    if would_be > before and not always:
        _write._write_file(out, [src.buf], overwrite)  # the same bytes: nothing to check
        return before, before, would_be
    _write._write_file(out, [head, *blocks], overwrite, check)
    return before, os.path.getsize(out), would_be


def _encoded(src: _Source, compression: str, threads: int, jxl_effort: int) -> tuple[Any, Any]:
    """The new coding's plan and (code, tiles, predictor)."""
    samples = src.samples
    if samples.dtype == np.float32 and compression != "none":
        compression = "deflate"
    values = {k: src.info[k] for k in ("cfa_pattern", "cfa_repeat_rows", "cfa_repeat_cols")}
    try:
        plan = _write._Plan(samples, values if samples.ndim == 2 else {}, None, compression, None)
    except ValueError as e:  # the file's own pattern or layout, which a new file could not hold
        raise _core.DngError(f"the raw image cannot be re-encoded: {e}; not converted") from None
    code, tiles, predictor = _write._encode(plan, threads, jxl_effort, 0.0)
    if src.file.bo == ">" and code == 1:
        swapped = samples.astype(samples.dtype.newbyteorder(">"))
        tiles = [swapped.tobytes()] if plan.tile is None else list(_write._uncompressed_tiles(swapped, *plan.tile))
    return plan, (code, tiles, predictor)


def _new_raw_tags(src: _Source, plan: Any, code: int, tiles: Any, predictor: int, jxl_effort: int) -> None:
    """The raw directory's coding tags replaced by the new coding's."""
    new, raw = Directory(src.file.bo), src.raw
    old_bits = src.info["bits_per_sample"]
    if src.samples.dtype == np.uint16 and 50717 not in raw.entries and old_bits != 16:
        white = (1 << old_bits) - 1  # the old depth's default, now that the samples are 16 bits
        new.put(50717, integer_kind([white]), [white] * plan.spp)
    if plan.compression == "jxl":
        new.put(52553, 11, [0.0])
        new.put(52554, LONG, [jxl_effort])
        new.put(52555, LONG, [4])
    _write._raw_directory(plan, new, code, list(range(len(tiles))), predictor)
    for tag in (254, 256, 257, 262, 277, 284, 339, 33421, 33422, 50710, 50711):
        new.entries.pop(tag, None)  # the file's own stay
    counts = 325 if plan.tile is not None else 279
    new.put(counts, LONG, [len(t) for t in tiles])
    raw.entries = {t: e for t, e in raw.entries.items() if t not in _CODING}
    raw.entries.update({t: e[:4] for t, e in new.entries.items() if t not in (273, 324)})
    for k in (273, 324):
        raw.data.pop(k, None)


def _versions_and_digest(src: _Source, plan: Any, code: int, tiles: Any, threads: int) -> None:
    """DNGVersion and DNGBackwardVersion raised as far as the new coding
    needs, and NewRawImageDigest of the new data."""
    ifd0 = src.file.dirs[0]
    version, backward = _version(ifd0.entries, 50706) or (1, 4, 0, 0), _version(ifd0.entries, 50707)
    backward = backward or version[:2] + (0, 0)
    need = (1, 1, 0, 0)
    if plan.float:
        need = (1, 4, 0, 0)
    if plan.compression == "jxl":
        need = (1, 7, 0, 0)
    if plan.interleave[1] > 1:
        need = (1, 7, 1, 0)
    version, backward = max(version, need), max(backward, need)
    top0 = Directory(src.file.bo)
    top0.put(50706, BYTE, list(version))
    top0.put(50707, BYTE, list(min(backward, version)))
    top0.put(51111, BYTE, _write._stream_digest(tiles) if code == 52546 else
             _write.raw_digest(src.samples, threads, 16, _table_entries(src.raw)))
    ifd0.entries.update({t: e[:4] for t, e in top0.entries.items()})


def _laid_out(src: _Source, plan: Any, tiles: Any) -> tuple[bytes, list[Any]]:
    """The head and the blocks, in the reference's order: extra profiles,
    thumbnail and previews, the raw tiles, then the rest (masks, depth...)."""
    f, raw = src.file, src.raw
    groups: list[tuple[int, int, int, list[Any]]] = []  # rank, directory, tag, blocks
    for i, d in enumerate(f.dirs):
        kind = f.first(d, 254, 0)
        for tag, spans in d.data.items():
            rank = 0 if tag == _EXTRA_PROFILES else 1 if kind & 1 else 3
            groups.append((rank, i, tag, [memoryview(src.buf)[o:o + n] for o, n in spans]))
        if d is raw:
            groups.append((2, i, 324 if plan.tile is not None else 273, list(tiles)))
    groups.sort(key=lambda g: g[0])
    blocks: list[Any] = []
    located: dict[tuple[int, int], list[int]] = {}
    for _, i, tag, data in groups:
        located[(i, tag)] = list(range(len(blocks), len(blocks) + len(data)))
        blocks.extend(data)
    directories: list[list[Any]] = []
    for i, d in enumerate(f.dirs):
        entries: dict[int, Any] = {t: (t, kind, count, value, 0, []) for t, (_, kind, count, value) in d.entries.items()}
        for tag, targets in d.pointers.items():
            entries[tag] = (tag, LONG, len(targets), b"", 1, targets)
        for (j, tag), targets in located.items():
            if j == i:
                entries[tag] = (tag, LONG, len(targets), b"", 2, targets)
        directories.append([entries[t] for t in sorted(entries)])
    head = _core.lay_out_dng_head(f.bo == "<", directories, [len(b) for b in blocks], [d.next for d in f.dirs])
    return head, blocks


def _read_back(source: Any, threads: int) -> tuple[np.ndarray, dict[str, Any]]:
    """The samples and dng.info of a file or its bytes."""
    f = Held(source)
    try:
        return f.load(_source.RAW, threads), private(f.info())
    finally:
        f.close()
