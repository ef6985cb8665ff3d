"""Child process of the hostile-input sweep: loads every file named on stdin.

Before each call it writes the file name to the progress file, so that a
crash can be traced to its input. At the end it prints a JSON summary.
"""
import json
import os
import sys

import _dng

ALLOWED = (RuntimeError, MemoryError, ValueError, UnicodeDecodeError)


def main() -> int:
    progress = sys.argv[1]
    counts: dict[str, int] = {}
    other: list[str] = []
    fds_before = len(os.listdir("/proc/self/fd"))
    for line in sys.stdin:
        path = line.rstrip("\n")
        with open(progress, "w") as f:
            f.write(path)
        for fn in (_dng.load_dng, _dng.load_dng_raw_only):
            try:
                fn(path)
                kind = "ok"
            except ALLOWED as e:
                kind = type(e).__name__
            except Exception as e:  # anything else is a fault
                kind = type(e).__name__
                other.append(f"{path}: {kind}: {e}")
            counts[kind] = counts.get(kind, 0) + 1
    fds_after = len(os.listdir("/proc/self/fd"))
    print(json.dumps({"counts": counts, "other": other, "fds": [fds_before, fds_after]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
