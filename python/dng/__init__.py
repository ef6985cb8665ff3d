"""Raw samples and metadata of DNG files, from any source.

``_dng`` is the module with the fixed contract: a path in, the raw image of
a SubIFD out. ``dng`` is the reader for everything else: the raw image in
IFD0 (CinemaDNG, Magic Lantern, Raspberry Pi, Android phones), packed 8- to
16-bit samples in strips or tiles, paths, buffers and file objects,
catchable errors, capture time, GPS and XMP. For every file ``_dng`` reads,
``dng`` returns the same values.
"""

from __future__ import annotations

from ._functions import (DemosaicMethod, DngError, Look, Source, Space, __version__, convert, demosaic, depth,
                         develop, icc_profile, images, info, linear, load, load_raw, open, preview, preview_bytes,
                         read_image, save, semantic_masks, transparency, write, profiles, read_profile, Profile)
from ._handle import DngFile
from ._read.tag_names import GPS_TAG_NAMES, TAG_NAMES
from ._read.types import (ColourTags, DngMetadata, GainTableMap, Gps, ImageEntry, Info, LevelFields, Metadata,
                          NoiseProfile, Opcode, OpcodeLists)
from ._render.develop import DevelopPlan

__all__ = ["open", "DngFile", "DevelopPlan", "Profile", "profiles", "read_profile", "icc_profile", "save", "TAG_NAMES", "GPS_TAG_NAMES", "load", "load_raw", "write", "convert", "linear", "info", "develop", "demosaic", "images", "read_image", "preview",
           "preview_bytes", "depth", "transparency", "semantic_masks", "ImageEntry", "Space", "Look",
           "DemosaicMethod", "Info",
           "DngError", "DngMetadata", "Metadata", "Gps", "NoiseProfile",
           "LevelFields", "ColourTags", "GainTableMap", "Opcode", "OpcodeLists", "Source", "__version__"]
