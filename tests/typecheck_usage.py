"""Checked by mypy --strict: the stub describes the module as callers use it."""
import numpy as np
import numpy.typing as npt

import _dng


def load(path: str) -> npt.NDArray[np.uint16]:
    meta = _dng.load_dng(path)
    width: int = meta["width"]
    assert width >= 0
    version: str = _dng.__version__
    assert version
    return _dng.load_dng_raw_only(path.encode())
