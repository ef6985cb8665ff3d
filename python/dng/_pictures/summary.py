"""A DngFile shown in a notebook: what it holds and a small picture."""

from __future__ import annotations

import base64
import html as markup
from typing import Any

import numpy as np

from .. import _core

THUMBNAIL = 256


def _facts(meta: dict[str, Any]) -> list[tuple[str, str]]:
    rows = [("camera", " ".join(p for p in (meta["make"], meta["model"]) if p) or "unknown"),
            ("raw image", f"{meta['width']} x {meta['height']}, {meta['bits_per_sample']} bits")]
    shot = []
    if meta["exposure_time"]:
        t = meta["exposure_time"]
        shot.append(f"1/{round(1 / t)} s" if 0 < t < 0.5 else f"{t:g} s")
    if meta["f_number"]:
        shot.append(f"f/{meta['f_number']:g}")
    if meta["iso_speed"]:
        shot.append(f"ISO {meta['iso_speed']:g}")
    if meta["focal_length"]:
        shot.append(f"{meta['focal_length']:g} mm")
    if shot:
        rows.append(("exposure", ", ".join(shot)))
    if meta["datetime_original"]:
        rows.append(("taken", meta["datetime_original"]))
    gps = meta["gps"]
    if gps and gps["latitude"] is not None and gps["longitude"] is not None:
        rows.append(("place", f"{gps['latitude']:.5f}, {gps['longitude']:.5f}"))
    return rows


def _thumbnail(f: Any) -> np.ndarray:
    from .._render.develop import area_resample
    picture: np.ndarray | None = f.preview(min_size=THUMBNAIL)
    if picture is None:
        developed: np.ndarray = f.develop(size=THUMBNAIL)
        return developed
    h, w = picture.shape[:2]
    if max(h, w) > THUMBNAIL:
        k = THUMBNAIL / max(h, w)
        planes = picture if picture.ndim == 3 else picture[:, :, None]
        small = area_resample(planes.astype(np.float32), max(1, round(w * k)), max(1, round(h * k)))
        picture = np.clip(np.rint(small), 0, 255).astype(np.uint8)
        picture = picture[:, :, 0] if picture.shape[2] == 1 else picture
    return picture


def html_of(name: str, facts: list[tuple[str, str]], png: bytes | None, problem: str | None) -> str:
    rows = "".join(f"<tr><th style='text-align:left'>{markup.escape(k)}</th><td>{markup.escape(v)}</td></tr>"
                   for k, v in facts)
    picture = (f"<img src='data:image/png;base64,{base64.b64encode(png).decode()}' alt='preview'>" if png
               else f"<i>{markup.escape(problem or 'no picture')}</i>")
    return (f"<div><b>{markup.escape(name)}</b><table>{rows}</table>{picture}</div>")


def html(f: Any) -> str:
    from .save import _png
    if f.closed:
        return html_of(f.name, [], None, "closed")
    try:
        facts = _facts(f._held.info())
    except _core.DngError as exc:
        return html_of(f.name, [], None, str(exc))
    try:
        png, problem = _png(np.ascontiguousarray(_thumbnail(f)), None, b""), None
    except (_core.DngError, ValueError) as exc:
        png, problem = None, f"no picture: {exc}"
    return html_of(f.name, facts, png, problem)
