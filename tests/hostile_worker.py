"""Child process of the hostile-input sweep: loads every file named on stdin,
through _dng by path and through dng by path and from memory, and reads every
directory's tags.

Before each call it writes the file name to the progress file, so that a
crash can be traced to its input. At the end it prints a JSON summary.
"""
import json
import os
import sys

import _dng
import dng

# _dng keeps its own exceptions; dng raises DngError for every bad content.
ALLOWED = {"_dng": (RuntimeError, MemoryError, ValueError, UnicodeDecodeError),
           "dng": (dng.DngError, MemoryError)}


def calls(path: str):
    if os.environ.get("HOSTILE_CALLS") == "images":
        yield from image_calls(path)
        return
    yield "_dng", _dng.load_dng, path
    yield "_dng", _dng.load_dng_raw_only, path
    yield "dng", dng.load, path
    with open(path, "rb") as f:
        yield "dng", dng.load_raw, f.read()
    yield "dng", every_tag, path


def image_calls(path: str):
    """The other images: previews (the JPEG frame check, orientation),
    depth distances, masks placed by their area, a small develop."""
    for fn in (dng.images, dng.preview, dng.preview_bytes, dng.depth, dng.transparency, dng.semantic_masks):
        yield "dng", fn, path
    yield "dng", develop_small, path
    yield "dng", every_tag, path
    yield "dng", capture_exif, path


def every_tag(path: str):
    """Every directory's tags, by number and by name."""
    with dng.open(path) as f:
        for d in f.directories():
            f.tags(d)
            f.tags(d, names=True)


def capture_exif(path: str):
    """The Exif a saved picture takes from the file, whatever its tags hold."""
    from dng._pictures import save as _save
    return _save.exif_block(path)


def develop_small(path: str):
    return dng.develop(path, size=16)


def main() -> int:
    progress = sys.argv[1]
    counts: dict[str, int] = {}
    other: list[str] = []
    fds_before = len(os.listdir("/proc/self/fd"))
    for line in sys.stdin:
        path = line.rstrip("\n")
        with open(progress, "w") as f:
            f.write(path)
        for face, fn, arg in calls(path):
            try:
                fn(arg)
                kind = "ok"
            except ALLOWED[face] as e:
                kind = type(e).__name__
            except Exception as e:  # anything else is a fault
                kind = type(e).__name__
                other.append(f"{path}: {face}.{fn.__name__}: {kind}: {e}")
            counts[f"{face} {kind}"] = counts.get(f"{face} {kind}", 0) + 1
    fds_after = len(os.listdir("/proc/self/fd"))
    print(json.dumps({"counts": counts, "other": other, "fds": [fds_before, fds_after]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
