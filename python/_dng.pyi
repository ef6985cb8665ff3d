"""DNG parser for Halcrest project (multi-vendor: DJI, Apple ProRAW)"""

import numpy
import numpy.typing
from dng._read.types import DngMetadata

__version__: str

def load_dng(path: str | bytes | bytearray) -> DngMetadata:
    """Parse a DNG file and return a dict of metadata + raw pixel array."""

def load_dng_raw_only(
    path: str | bytes | bytearray,
) -> numpy.typing.NDArray[numpy.uint16]:
    """Parse a DNG file and return only the raw pixel array."""
