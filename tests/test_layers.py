"""The C++ layers depend only downward: bytes, then container and codecs,
then interpretation, then the Python modules."""
import re

import pytest
from conftest import ROOT

ALLOWED = {
    "io": {"io"},
    "tiff": {"io", "tiff"},
    "pixels": {"io", "pixels"},
    "dng": {"io", "tiff", "pixels", "dng"},
    "opcodes": {"io", "opcodes"},
    "linear": {"io", "tiff", "pixels", "dng", "opcodes", "linear"},
    "demosaic": {"io", "dng", "demosaic"},
    "colour": {"io", "dng", "colour"},
    "resample": {"io", "dng", "resample"},
    "develop": {"io", "dng", "demosaic", "colour", "develop"},
    "encoders": {"encoders"},
    "writer": {"writer"},
    "module": {"io", "tiff", "pixels", "dng", "opcodes", "linear", "demosaic", "colour", "resample", "develop",
               "encoders", "writer", "module"},
}
INCLUDE = re.compile(r'^#include "([a-z]+)/', re.M)


@pytest.mark.parametrize("layer", sorted(ALLOWED))
def test_includes_point_only_downward(layer):
    files = sorted((ROOT / "src" / layer).rglob("*.[hc]*"))
    assert files
    for f in files:
        used = set(INCLUDE.findall(f.read_text()))
        assert used <= ALLOWED[layer], f"{f.name} includes {sorted(used - ALLOWED[layer])}"


def test_only_the_module_layer_knows_python():
    for f in sorted((ROOT / "src").glob("*/*.[hc]*")):
        if f.parent.name != "module":
            assert "pybind11" not in f.read_text() and "Python.h" not in f.read_text(), f.name
