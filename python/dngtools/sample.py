"""Writes a small sample DNG (lossless-JPEG tiles, full metadata) to try the tools on.

    python -m dngtools.sample sample.dng
"""

from __future__ import annotations

import sys

from .dngfile import make_dng, pair_layout, sample_image
from .tiffwriter import DOUBLE, RATIONAL, SHORT, Tag


def sample_dng() -> bytes:
    img = sample_image(240, 320, 1, 12, seed=7)
    raw_tags = [
        Tag(50713, SHORT, [2, 2]),
        Tag(50714, RATIONAL, [(256, 1), (257, 1), (255, 1), (258, 1)]),
        Tag(50717, SHORT, [4095]),
        Tag(50719, RATIONAL, [(8, 1), (6, 1)]),
        Tag(50720, RATIONAL, [(304, 1), (228, 1)]),
        Tag(51041, DOUBLE, [1.25e-4, 3.5e-7]),
    ]
    exif = [Tag(33434, RATIONAL, [(1, 250)]), Tag(33437, RATIONAL, [(28, 10)]),
            Tag(34855, SHORT, [100]), Tag(37386, RATIONAL, [(24, 1)])]
    return make_dng(img, compression=7, tile=(128, 96), precision=12, layout=pair_layout,
                    raw_tags=raw_tags, exif_tags=exif)


def main(argv: list[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    if len(args) != 1:
        print("usage: python -m dngtools.sample OUT.dng", file=sys.stderr)
        return 2
    with open(args[0], "wb") as f:
        f.write(sample_dng())
    return 0


if __name__ == "__main__":
    sys.exit(main())
