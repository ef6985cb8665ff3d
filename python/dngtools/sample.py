"""Writes a small sample DNG (lossless-JPEG tiles, full metadata) to try the tools on:
a colour chart of 24 patches as a 12-bit RGGB sensor would record it, so that
`dng-info sample.dng --preview sample.png` shows the chart's colours.

    python -m dngtools.sample sample.dng
"""

from __future__ import annotations

import argparse
import sys

import numpy as np

from .dngfile import camera_ifd0_tags, make_dng, pair_layout
from .tiffwriter import DOUBLE, RATIONAL, SHORT, Tag

# sRGB (8-bit) of the 24 patches of a colour-rendition chart, row by row.
CHART = [
    (115, 82, 68), (194, 150, 130), (98, 122, 157), (87, 108, 67), (133, 128, 177), (103, 189, 170),
    (214, 126, 44), (80, 91, 166), (193, 90, 99), (94, 60, 108), (157, 188, 64), (224, 163, 46),
    (56, 61, 150), (70, 148, 73), (175, 54, 60), (231, 199, 31), (187, 86, 149), (8, 133, 161),
    (243, 243, 242), (200, 200, 200), (160, 160, 160), (122, 122, 121), (85, 85, 85), (52, 52, 52),
]
BACKGROUND = (20, 20, 20)
WIDTH, HEIGHT = 320, 240
PATCH_W, PATCH_H, GAP = 44, 52, 4
# The chart centred in the frame.
LEFT, TOP = (WIDTH - 6 * PATCH_W - 5 * GAP) // 2, (HEIGHT - 4 * PATCH_H - 3 * GAP) // 2
BLACK = np.array([[256, 257], [255, 258]])
WHITE = 4095
NEUTRAL = (0.4731, 1.0, 0.6523)
RGGB = np.array([[0, 1], [1, 2]])


def _to_linear(srgb: np.ndarray) -> np.ndarray:
    c = srgb / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def chart_rgb() -> np.ndarray:
    """(HEIGHT, WIDTH, 3) linear sRGB of the scene."""
    scene = np.empty((HEIGHT, WIDTH, 3))
    scene[:] = _to_linear(np.array(BACKGROUND, float))
    for i, colour in enumerate(CHART):
        y = TOP + (i // 6) * (PATCH_H + GAP)
        x = LEFT + (i % 6) * (PATCH_W + GAP)
        scene[y:y + PATCH_H, x:x + PATCH_W] = _to_linear(np.array(colour, float))
    return scene


def chart_raw(seed: int = 7) -> np.ndarray:
    """The scene through the inverse of the preview's colour path: sRGB to
    camera RGB (ColorMatrix1), the as-shot neutral, levels, then the RGGB mosaic."""
    from .preview import camera_to_srgb

    matrix = {t.tag: t.values for t in camera_ifd0_tags()}[50721]
    cm = np.array([n / d for n, d in matrix]).reshape(3, 3)
    srgb_to_camera = np.linalg.inv(camera_to_srgb({"forward_matrix_1": None, "color_matrix_1": cm}))
    camera = chart_rgb() @ srgb_to_camera.T * np.array(NEUTRAL)
    ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH]
    mosaic = np.take_along_axis(camera, RGGB[ys % 2, xs % 2][:, :, None], axis=2)[:, :, 0]
    black = BLACK[ys % 2, xs % 2]
    noise = np.random.default_rng(seed).normal(0, 2.0, mosaic.shape)
    return np.clip(np.round(black + np.clip(mosaic, 0, 1) * (WHITE - black) + noise), 0, WHITE).astype(np.uint16)


def sample_dng() -> bytes:
    raw_tags = [
        Tag(50713, SHORT, [2, 2]),
        Tag(50714, RATIONAL, [(int(v), 1) for v in BLACK.ravel()]),
        Tag(50717, SHORT, [WHITE]),
        Tag(50719, RATIONAL, [(8, 1), (6, 1)]),
        Tag(50720, RATIONAL, [(304, 1), (228, 1)]),
        Tag(51041, DOUBLE, [1.25e-4, 3.5e-7]),
    ]
    exif = [Tag(33434, RATIONAL, [(1, 250)]), Tag(33437, RATIONAL, [(28, 10)]),
            Tag(34855, SHORT, [100]), Tag(37386, RATIONAL, [(24, 1)])]
    return make_dng(chart_raw(), compression=7, tile=(128, 96), precision=12, layout=pair_layout,
                    raw_tags=raw_tags, exif_tags=exif)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m dngtools.sample",
                                     description="Write a small sample DNG (a colour chart) to try the tools on.")
    parser.add_argument("out", metavar="OUT.dng", help="the file to write")
    args = parser.parse_args(argv)
    with open(args.out, "wb") as f:
        f.write(sample_dng())
    return 0


if __name__ == "__main__":
    sys.exit(main())
