"""Writing: DNG files from NumPy (writer), files re-encoded (convert), the
kinds of value each key takes (keys), directory entries and their values
(tags_out), camera profiles and opcode lists as bytes (profile_out,
opcode_bytes). Imports the rendering room (for previews) and reading."""

from .writer import KEYS, write

__all__ = ["KEYS", "write"]
