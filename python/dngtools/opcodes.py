"""Opcode lists as a DNG stores them, for writing test files and fixtures."""

from dng._opcode_bytes import *  # noqa: F401,F403
from dng._opcode_bytes import OPTIONAL, PREVIEW_SKIP  # noqa: F401
