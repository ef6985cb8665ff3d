"""Tag names by directory kind."""

from __future__ import annotations

from .tag_names import GPS_TAG_NAMES, INTEROP_TAG_NAMES, TAG_NAMES


def names_for(kind: str) -> dict[int, str]:
    return GPS_TAG_NAMES if kind == "gps" else INTEROP_TAG_NAMES if kind == "interop" else TAG_NAMES
