"""Writes a small sample DNG (lossless-JPEG tiles, full metadata) to try the tools on:
a colour chart of 24 patches as a 12-bit RGGB sensor would record it, so that
`dng-info sample.dng --preview sample.png` shows the chart's colours.

    python -m dngtools.sample sample.dng
"""

from __future__ import annotations

import argparse
import io
import sys

import numpy as np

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
# XYZ (D50) to the camera's RGB, and the camera's neutral under D50 light.
COLOR_MATRIX = np.array([[0.9124, -0.305, -0.0619], [-0.4618, 1.2494, 0.2374], [-0.0609, 0.1426, 0.6849]])
D50 = np.array([0.9642, 1.0, 0.8249])
RGGB = np.array([[0, 1], [1, 2]])
# Linear sRGB to XYZ D50 (Bradford-adapted), as colour-management systems use it.
SRGB_TO_XYZ_D50 = np.array([[0.4360747, 0.3850649, 0.1430804], [0.2225045, 0.7168786, 0.0606169],
                            [0.0139322, 0.0971045, 0.7141733]])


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


def neutral() -> np.ndarray:
    """The camera's values of white under D50 light, the brightest at 1."""
    white = COLOR_MATRIX @ D50
    return white / white.max()


def chart_raw(seed: int = 7) -> np.ndarray:
    """The scene as the camera records it under D50 light: XYZ through
    ColorMatrix1, white at the brightest channel's white level, then the
    RGGB mosaic with a little noise."""
    white = COLOR_MATRIX @ D50
    camera = chart_rgb() @ SRGB_TO_XYZ_D50.T @ COLOR_MATRIX.T / white.max()
    ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH]
    mosaic = np.take_along_axis(camera, RGGB[ys % 2, xs % 2][:, :, None], axis=2)[:, :, 0]
    black = BLACK[ys % 2, xs % 2]
    noise = np.random.default_rng(seed).normal(0, 2.0, mosaic.shape)
    return np.clip(np.round(black + np.clip(mosaic, 0, 1) * (WHITE - black) + noise), 0, WHITE).astype(np.uint16)


def sample_dng() -> bytes:
    import dng

    out = io.BytesIO()
    dng.write(out, chart_raw(), cfa_pattern="RGGB", compression="ljpeg", tile=(128, 96),
              black_level=BLACK.ravel().tolist(), black_level_repeat_rows=2, black_level_repeat_cols=2,
              white_level=WHITE, default_crop_origin=[8, 6], default_crop_size=[304, 228],
              color_matrix_1=COLOR_MATRIX, calibration_illuminant_1=23, as_shot_neutral=neutral().tolist(),
              make="TestMake", model="TestModel X1", noise_profile=[1.25e-4, 3.5e-7],
              exposure_time=1 / 250, f_number=2.8, iso_speed=100, focal_length=24.0)
    return out.getvalue()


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
