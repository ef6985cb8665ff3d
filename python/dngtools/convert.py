"""dng-convert: DNG files re-encoded losslessly into a folder, each read back
and compared before it is kept."""

from __future__ import annotations

import argparse
import os
import sys
import time

from dng._write import convert as _convert

_NAMES = {"jxl": "JPEG XL", "ljpeg": "lossless JPEG", "none": "uncompressed"}


def _size(n: int) -> str:
    return f"{n / 1e6:.2f} MB"


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="dng-convert",
        description="Re-encode the raw image of DNG files losslessly (JPEG XL by default), carrying every other "
                    "tag, directory and image over unchanged. Each output is read back and compared with its "
                    "input before it is kept; inputs are never replaced.")
    p.add_argument("files", nargs="+", metavar="IN", help="DNG files")
    p.add_argument("-o", "--output", required=True, metavar="OUT_DIR",
                   help="the folder for the new files (same names as the inputs)")
    p.add_argument("--compression", choices=("jxl", "ljpeg", "none"), default="jxl",
                   help="jxl (needs imagecodecs), ljpeg (lossless JPEG, as the reference writes) or none")
    p.add_argument("--effort", type=int, default=6, choices=range(1, 10), metavar="1-9",
                   help="JPEG XL effort (default 6: within 1%% of the smallest files, in two thirds of 7's time)")
    p.add_argument("--threads", type=int, default=1, help="encoding threads (0: one per core)")
    p.add_argument("--overwrite", action="store_true", help="replace existing files in OUT_DIR (never an input)")
    p.add_argument("--always", action="store_true",
                   help="re-encode files the new coding makes larger too (by default they are copied as they are)")
    return p


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    if not os.path.isdir(args.output):
        print(f"dng-convert: {args.output}: not a folder", file=sys.stderr)
        return 2
    failed = 0
    total_in = total_out = 0
    progress = sys.stderr.isatty() and len(args.files) > 1
    start = time.monotonic()
    for k, name in enumerate(args.files, 1):
        if progress:
            print(f"\r[{k}/{len(args.files)}] {os.path.basename(name)[:50]:50}", end="", file=sys.stderr, flush=True)
        out = os.path.join(args.output, os.path.basename(name))
        try:
            before, after, would_be = _convert.convert(name, out, compression=args.compression,
                                                       threads=args.threads, overwrite=args.overwrite,
                                                       jxl_effort=args.effort, always=args.always)
        except (OSError, ValueError, RuntimeError) as e:
            failed += 1
            if progress:
                print(file=sys.stderr)
            text = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
            if isinstance(e, FileExistsError) and "overwrite=True" in text:
                text = "exists; --overwrite replaces it"
            where = e.filename if isinstance(e, OSError) and e.filename else name
            print(f"{name}: not converted: {where}: {text}" if where != name else f"{name}: not converted: {text}",
                  file=sys.stderr)
            continue
        total_in, total_out = total_in + before, total_out + after
        if progress:
            print("\r" + " " * 60 + "\r", end="", file=sys.stderr)
        if after == before < would_be:
            print(f"{name}: {_size(before)}, kept as is: {_NAMES[args.compression]} would be "
                  f"{100 * would_be / before:.0f}%")
        else:
            print(f"{name}: {_size(before)} -> {_size(after)} ({100 * after / before:.1f}%), samples and "
                  f"metadata checked")
    done = len(args.files) - failed
    if len(args.files) > 1:
        ratio = f" ({100 * total_out / total_in:.1f}%)" if total_in else ""
        print(f"{done} of {len(args.files)} files converted: {_size(total_in)} -> {_size(total_out)}{ratio} "
              f"in {time.monotonic() - start:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
