"""The README's strips of what dng.develop's options change, from two files
of the shared corpus: python3 scripts/develop_pictures.py OUT_FOLDER
(two JPEG files are written there, nothing else)."""
import sys
import numpy as np
from PIL import Image, ImageDraw
import dng

def fit(img, width):
    im = Image.fromarray(img if img.ndim == 3 else np.repeat(img[:, :, None], 3, 2))
    h = round(im.height * width / im.width)
    return im.resize((width, h), Image.Resampling.BOX)

def strip(path, cases, out, width=300):
    tiles = []
    for label, kw in cases:
        img = dng.develop(path, threads=2, **kw)
        if img.dtype != np.uint8:  # linear: shown through the sRGB curve for the screen
            x = np.clip(img, 0, 1)
            img = (np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055) * 255 + 0.5).astype(np.uint8)
        t = fit(img, width)
        d = ImageDraw.Draw(t)
        d.rectangle([0, 0, width, 16], fill=(0, 0, 0))
        d.text((4, 2), label, fill=(255, 255, 255))
        tiles.append(t)
    h = max(t.height for t in tiles)
    sheet = Image.new("RGB", (width * len(tiles) + 4 * (len(tiles) - 1), h), (255, 255, 255))
    for i, t in enumerate(tiles):
        sheet.paste(t, (i * (width + 4), 0))
    sheet.save(out, quality=85)

from pathlib import Path

corpus = str(Path(__file__).resolve().parent.parent.parent / "shared" / "corpus" / "real") + "/"
strip(corpus + "tinydng_colorchart_ML_CanonKissX4.dng", [
    ("default: display, sRGB, uint8", {}),
    ("exposure=-1", {"exposure": -1.0}),
    ("exposure=+1", {"exposure": 1.0}),
    ("space='gray-2.2'", {"space": "gray-2.2"}),
], sys.argv[1] + "/options_colorchart_CanonKissX4.jpg")
strip(corpus + "imageio_Blackmagic_PocketCinema4K_cdng.dng", [
    ("default (BaselineExposure +2.65 EV)", {}),
    ("exposure=-2", {"exposure": -2.0}),
    ("look='linear' (sRGB curve to show)", {"look": "linear"}),
    ("white_balance=(3200, 0)", {"white_balance": (3200, 0)}),
], sys.argv[1] + "/options_BlackmagicPocketCinema4K.jpg")
