"""dng-info: a readable summary of DNG files, or their metadata as JSON."""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
from typing import Any

import numpy as np

from . import extract, output

CFA_LETTERS = "RGBCMYW"


def cfa_letters(pattern: list[int]) -> str:
    return "".join(CFA_LETTERS[v] if v < len(CFA_LETTERS) else f"[{v}]" for v in pattern)


def exposure_text(seconds: float) -> str:
    if seconds <= 0:
        return "-"
    if seconds < 1:
        return f"1/{round(1 / seconds)} s"
    return f"{seconds:g} s"


def _plane_groups(meta: dict[str, Any]) -> list[tuple[str, np.ndarray]]:
    """The samples grouped by CFA colour, or by plane for several samples per pixel."""
    raw = meta["raw"]
    if raw.ndim == 3:
        return [(f"plane {c}", raw[:, :, c]) for c in range(raw.shape[2])]
    rows, cols, pattern = meta["cfa_repeat_rows"], meta["cfa_repeat_cols"], meta["cfa_pattern"]
    if rows == 0 or cols == 0 or len(pattern) < rows * cols:
        return [("all", raw)]
    groups: dict[str, list[np.ndarray]] = {}
    for r in range(rows):
        for c in range(cols):
            groups.setdefault(cfa_letters([pattern[r * cols + c]]), []).append(raw[r::rows, c::cols].ravel())
    return [(name, np.concatenate(parts)) for name, parts in groups.items()]


def statistics(meta: dict[str, Any]) -> list[dict[str, Any]]:
    out = []
    for name, values in _plane_groups(meta):
        if values.size == 0:
            out.append({"group": name, "count": 0})
            continue
        out.append({"group": name, "count": int(values.size), "min": values.min().item(),
                    "max": values.max().item(), "mean": round(float(values.mean()), 3)})
    return out


def _matrix_text(m: np.ndarray | None) -> str:
    if m is None:
        return "-"
    return " / ".join(" ".join(f"{v:8.4f}" for v in row) for row in m)


def _gps_text(gps: dict[str, Any] | None) -> str:
    if gps is None:
        return "-"
    parts = []
    if gps["latitude"] is not None and gps["longitude"] is not None:
        parts.append(f"{gps['latitude']:.6f}, {gps['longitude']:.6f}")
    if gps["altitude"] is not None:
        parts.append(f"{gps['altitude']:g} m")
    if gps["timestamp"] is not None:
        parts.append(gps["timestamp"])
    return "; ".join(parts) or "-"


def summary(path: str, meta: dict[str, Any], images: list[dict[str, Any]] | None = None,
            raw_problem: str | None = None) -> str:
    """The file in a few lines; without its samples (meta as dng.info gives
    it) when raw_problem says why they cannot be read."""
    kind = {32803: "CFA", 34892: "LinearRaw"}.get(meta["photometric_interpretation"], "?")
    lines = [f"{path}"]
    add = lines.append
    add(f"  image        {meta['width']} x {meta['height']}, {kind}, {meta['samples_per_pixel']} sample(s)/pixel,"
        f" {meta['bits_per_sample']}-bit, compression {meta['compression']}, in {meta['raw_ifd']}")
    if meta["is_tiled"]:
        add(f"  tiles        {meta['tile_width']} x {meta['tile_length']}")
    if meta["cfa_pattern"]:
        add(f"  CFA          {cfa_letters(meta['cfa_pattern'])} ({meta['cfa_repeat_rows']}x{meta['cfa_repeat_cols']},"
            f" layout {meta['cfa_layout']})")
    # BlackLevelRepeatDim absent reads as 0x0: one value for every pixel
    add(f"  black level  {meta['black_level'] or '-'} (repeat {meta['black_level_repeat_rows'] or 1}x"
        f"{meta['black_level_repeat_cols'] or 1})")
    add(f"  white level  {meta['white_level_per_sample'] or meta['white_level']}")
    if meta["linearization_table"] is not None:
        add(f"  linearization table of {len(meta['linearization_table'])} entries")
    add(f"  color matrix 1  {_matrix_text(meta['color_matrix_1'])} (illuminant {meta['calibration_illuminant_1']})")
    add(f"  color matrix 2  {_matrix_text(meta['color_matrix_2'])} (illuminant {meta['calibration_illuminant_2']})")
    add(f"  forward matrix 1  {_matrix_text(meta['forward_matrix_1'])}")
    add(f"  forward matrix 2  {_matrix_text(meta['forward_matrix_2'])}")
    add(f"  as-shot neutral  {[round(v, 4) for v in meta['as_shot_neutral']] or '-'}")
    area = meta["active_area"] if meta["has_active_area"] else "-"
    add(f"  active area  {area}; default crop origin {meta['default_crop_origin']} size {meta['default_crop_size']}")
    fnum = f"f/{meta['f_number']:g}" if meta["f_number"] else "f/-"
    iso = f"ISO {meta['iso_speed']:g}" if meta["iso_speed"] else "ISO -"
    focal = f"{meta['focal_length']:g} mm" if meta["focal_length"] else "- mm"
    add(f"  exposure     {exposure_text(meta['exposure_time'])}, {fnum}, {iso}, {focal},"
        f" baseline {meta['baseline_exposure']:+g} EV")
    np_ = meta["noise_profile"]
    add(f"  noise profile  " + (f"slope {np_['slope']:g}, offset {np_['offset']:g}" if np_["present"] else "-"))
    for n in (1, 2, 3):
        ops = meta["opcodes"][f"list_{n}"]
        if ops is None:
            add(f"  opcode list {n}  malformed ({len(meta[f'opcode_list_{n}'])} bytes)")
        for op in ops or []:
            add(f"  opcode list {n}  {opcode_text(op)}")
    camera = " / ".join(meta[k] or "-" for k in ("make", "model", "unique_camera_model", "serial_number"))
    add(f"  camera       {camera}")
    add(f"  DNG version  {'.'.join(str(v) for v in meta['dng_version'])}")
    add(f"  captured     {meta['datetime_original'] or '-'}, orientation {meta['orientation']}")
    add(f"  GPS          {_gps_text(meta['gps'])}")
    if meta["xmp"] is not None:
        add(f"  XMP          {len(meta['xmp'])} characters")
    if raw_problem is not None:
        add(f"  raw          cannot be read: {raw_problem}")
    else:
        raw = meta["raw"]
        add(f"  raw          shape {raw.shape}, {raw.dtype}")
        for st in statistics(meta):
            if st["count"]:
                add(f"    {st['group']:>8}  min {st['min']:6}  max {st['max']:6}  mean {st['mean']:10.3f}")
    for i, entry in enumerate(images or []):
        add(f"  {'images' if i == 0 else '':12} {image_text(entry)}")
    return "\n".join(lines)


def image_text(e: dict[str, Any]) -> str:
    """One line of the image listing: index, kind, size, samples, where."""
    bits = e["bits_per_sample"]
    samples = f"{e['samples_per_pixel']}x{bits[0] if len(set(bits)) == 1 else bits}-bit"
    if e["sample_format"] == 3:
        samples += " float"
    what = e["coding"]
    if not e["width"] or not e["height"]:
        return f"{e['index']}: {e['kind']}, no picture, in {e['ifd']}"
    extra = ""
    t = e["tags"]
    if "semantic_name" in t:
        extra = f" {t['semantic_name']!r}"
    elif e["kind"] in ("preview", "alternative_preview") and e["width"]:
        extra = f" {t.get('preview_color_space', '')}" + ("" if e["rendered"] else " (raw data)")
    return f"{e['index']}: {e['kind']}{extra}, {e['width']} x {e['height']}, {samples}, {what}, in {e['ifd']}"


def _jsonable(key: str, value: Any, meta: dict[str, Any]) -> Any:
    if key == "raw" and isinstance(value, np.ndarray):
        return {"shape": list(value.shape), "dtype": str(value.dtype), "statistics": statistics(meta)}
    if key == "opcodes":
        return {name: None if ops is None else [_summary_value(op) for op in ops] for name, ops in value.items()}
    return _plain(value)


def _plain(value: Any) -> Any:
    """Any metadata value as JSON can hold it, at any depth: arrays with
    their shape, dtype and values; bytes as their length and first bytes;
    numbers that are not finite as text."""
    if isinstance(value, np.ndarray):
        return {"shape": list(value.shape), "dtype": str(value.dtype), "values": _plain(value.tolist())}
    if isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
        return {"length": len(data), "hex_prefix": data[:16].hex()}
    if isinstance(value, dict):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    if isinstance(value, np.generic):
        return _plain(value.item())
    if isinstance(value, float) and not math.isfinite(value):
        return str(value)
    return value


def _summary_value(value: Any) -> Any:
    """Opcode parameters: arrays as their shape, dtype and range, bytes as length."""
    if isinstance(value, np.ndarray):
        out: dict[str, Any] = {"shape": list(value.shape), "dtype": str(value.dtype)}
        if value.size:
            out["min"], out["max"] = value.min().item(), value.max().item()
        return out
    if isinstance(value, bytes):
        return {"length": len(value), "hex_prefix": value[:16].hex()}
    if isinstance(value, dict):
        return {k: _summary_value(v) for k, v in value.items()}
    return _plain(value)


def opcode_text(op: dict[str, Any]) -> str:
    """One opcode in a few words: its name, flags and what it covers."""
    name = op["name"] if op["name"] != "Unknown" else f"opcode {op['id']}"
    flags = [f for f, on in (("optional", op["optional"]), ("preview-skip", op["preview_skip"])) if on]
    parts = [name + (f" ({', '.join(flags)})" if flags else "")]
    if "gains" in op:
        pv, ph, m = op["gains"].shape
        parts.append(f"{pv}x{ph} points, {m} map plane{'s' if m > 1 else ''}")
    if "planes" in op:
        parts.append(f"rows {op['top']}-{op['bottom']} cols {op['left']}-{op['right']}"
                     f" planes {op['plane']}+{op['planes']}"
                     + (f" pitch {op['row_pitch']}x{op['col_pitch']}" if (op["row_pitch"], op["col_pitch"]) != (1, 1)
                        else ""))
    if "table" in op:
        parts.append(f"{len(op['table'])} entries")
    if "points" in op:
        parts.append(f"{len(op['points'])} points, {len(op['rects'])} rects, phase {op['bayer_phase']}")
    if "constant" in op:
        parts.append(f"constant {op['constant']}, phase {op['bayer_phase']}")
    if "coefficients" in op and "center_x" not in op:
        parts.append("degree " + str(len(op["coefficients"]) - 1))
    return ", ".join(parts)


def as_json(meta: dict[str, Any]) -> dict[str, Any]:
    return {k: _jsonable(k, v, meta) for k, v in meta.items()}


def _images_of(source: Any) -> list[dict[str, Any]]:
    """The file's images; none listed when their directories cannot be read
    (the raw image's summary still is)."""
    import dng
    try:
        return list(dng.images(source))
    except (dng.DngError, OSError, ValueError, MemoryError):
        return []


def _images_json(listing: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return [_plain(e) for e in listing]


STDIN_NAME = "<stdin>"


def _message(exc: BaseException) -> str:
    if isinstance(exc, MemoryError):
        return f"not enough memory ({exc})" if str(exc) else "not enough memory"
    if isinstance(exc, OSError) and exc.strerror:
        return exc.strerror
    # Advice in Python's terms means nothing here.
    return str(exc).split("; look='linear' with space='camera'")[0]


def _write_preview(name: str, source: Any, meta: dict[str, Any], args: argparse.Namespace) -> bool:
    import dng
    try:
        from . import pictures
        size = 1024 if args.preview_size is None else args.preview_size or None  # 0: full size
        w, h = pictures.write_developed(source, args.preview, size)
    except ImportError:
        print(f"{name}: the preview needs Pillow (pip install pillow)", file=sys.stderr)
        return False
    except output.OutputError as exc:
        print(f"dng-info: {exc}", file=sys.stderr)
        return False
    except (pictures.PictureError, dng.DngError, OSError, MemoryError) as exc:
        print(f"{name}: {_message(exc)}", file=sys.stderr)
        return False
    if not args.json:
        print(f"  preview      {args.preview} ({w} x {h})")
    return True


def _read(source: Any) -> tuple[dict[str, Any], str | None]:
    """The file's metadata and samples; or, when only the samples cannot be
    read, its metadata without them and why."""
    import dng
    try:
        return dict(dng.load(source)), None
    except dng.DngError as exc:
        try:
            meta = dict(dng.info(source))
        except dng.DngError:
            raise exc from None
        return meta, _message(exc)


def _file_json(name: str, meta: dict[str, Any], listing: list[dict[str, Any]], raw_problem: str | None) -> Any:
    shown = {"file": name, **as_json(meta), "images": _images_json(listing)}
    if raw_problem is not None:
        shown["raw_error"] = raw_problem
    json.dumps(shown)  # a value JSON cannot hold fails this file alone
    return shown


def _extract(name: str, source: Any, args: argparse.Namespace) -> int:
    import dng
    try:
        said = extract.write(source, args.extract, args.output)
    except extract.OutputError as exc:
        print(f"dng-info: {exc}", file=sys.stderr)
        return 1
    except (extract.ExtractError, dng.DngError, OSError, MemoryError) as exc:
        print(f"{name}: {_message(exc)}", file=sys.stderr)
        return 1
    if not args.json:
        print(f"  extracted    {args.output} ({said})")
    return 0


def main(argv: list[str] | None = None) -> int:
    try:
        return _main(argv)
    except BrokenPipeError:
        # The reader went away (dng-info ... | head): end quietly.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="dng-info", description="Summarise DNG raw files.")
    parser.add_argument("files", nargs="+", metavar="FILE", help="a DNG file, or - for standard input")
    parser.add_argument("--json", action="store_true",
                        help="print the metadata as JSON (arrays as their values, the raw image as statistics)")
    parser.add_argument("--preview", metavar="OUT.png",
                        help="write the developed picture (dng.develop: demosaiced, the file's opcodes, crop, "
                             "colour profile and tone curve, in sRGB) in the format its name asks for"
                             " (.png, .jpg, .tif...; one FILE only; needs Pillow)")
    parser.add_argument("--preview-size", metavar="N", type=int, default=None,
                        help="longest side of the preview in pixels (default 1024; 0 for full size)")
    parser.add_argument("--develop", action="store_true",
                        help="accepted for a release and does nothing: --preview develops the picture")
    parser.add_argument("--extract", nargs="+", metavar="WHAT",
                        help="write one of the file's other images to -o FILE: preview (the largest; a .jpg or "
                             ".jxl name gets the embedded stream byte for byte), depth, transparency, mask NAME "
                             "(a semantic mask), or an index of the image listing; .npy names get the array "
                             "(depth: distances)")
    parser.add_argument("-o", "--output", metavar="FILE", help="where --extract writes; must not exist")
    return parser


def _refused(parser: argparse.ArgumentParser, args: argparse.Namespace) -> int | None:
    """What the command line asks that cannot be done, said before any file
    is read (the status to end with), else None."""
    if args.extract is not None:
        problem = extract.check(args.extract, args.output, args.files)
        if problem:
            parser.error(problem)
    elif args.output:
        parser.error("-o names where --extract writes: give --extract too")
    if args.preview and len(args.files) != 1:
        parser.error("--preview takes exactly one FILE")
    if args.files.count("-") > 1:
        parser.error("standard input (-) can be read once")
    if args.preview_size is not None and args.preview_size < 0:
        parser.error("--preview-size must be 0 (full size) or more")

    if args.preview:
        # A name no image can be written as is refused before any file is read.
        try:
            from . import pictures
            pictures.format_of(args.preview)
        except ImportError:
            pass  # said when the preview is written
        except pictures.PictureError as exc:
            print(f"dng-info: {exc}", file=sys.stderr)
            return 1
    # An output that is there already is refused before any file is read.
    try:
        if args.preview:
            output.refuse_existing(args.preview, "--preview")
        if args.extract is not None:
            output.refuse_existing(args.output, "--extract")
    except output.OutputError as exc:
        print(f"dng-info: {exc}", file=sys.stderr)
        return 1
    return None


def _main(argv: list[str] | None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    refused = _refused(parser, args)
    if refused is not None:
        return refused
    import dng

    status = 0
    results: list[dict[str, Any]] = []
    for path in args.files:
        name = STDIN_NAME if path == "-" else path
        raw_problem: str | None = None
        try:
            source: Any = sys.stdin.buffer.read() if path == "-" else path
            meta, raw_problem = _read(source)
            listing = _images_of(source)
            shown: Any = (_file_json(name, meta, listing, raw_problem) if args.json
                          else summary(name, meta, listing, raw_problem))
        except (dng.DngError, OSError, ValueError, TypeError, MemoryError) as exc:
            message = _message(exc)
            print(f"{name}: {message}", file=sys.stderr)
            if args.json:
                results.append({"file": name, "error": message})
            status = 1
            if args.extract is not None and not isinstance(exc, OSError):
                status = max(status, _extract(name, source, args))
            continue
        if args.json:
            results.append(shown)
        else:
            print(shown)
        if raw_problem is not None:
            status = 1
            print(f"{name}: the raw image cannot be read: {raw_problem}", file=sys.stderr)
            if args.preview:
                hint = ""
                if any(e.get("kind") == "preview" and e.get("rendered") for e in listing or []):
                    hint = f" (the file's own preview: dng-info {name} --extract preview -o OUT)"
                print(f"{name}: no --preview: the raw image cannot be read{hint}", file=sys.stderr)
        elif args.preview and not _write_preview(name, source, meta, args):
            status = 1
        if args.extract is not None:
            status = max(status, _extract(name, source, args))
    if args.json:
        print(json.dumps(results, indent=2))
    return status


if __name__ == "__main__":
    sys.exit(main())
