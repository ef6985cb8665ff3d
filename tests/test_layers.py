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


# The Python face's rooms, lowest first; a module imports only its own room
# and those below it. The modules outside the rooms (the handle, the module
# functions, the package and its public plugins) sit on top.
ROOMS = ["_read", "_render", "_write", "_profiles", "_pictures"]
TOP = {"__init__", "_functions", "_handle", "pillow", "dask"}


def _python_modules():
    root = ROOT / "python" / "dng"
    return sorted(p for p in root.rglob("*.py"))


def _room_of(path):
    rel = path.relative_to(ROOT / "python" / "dng").parts
    return rel[0] if len(rel) > 1 else path.stem


def _imported_rooms(path):
    """The rooms and top modules of dng that path imports, by its relative
    imports (the package's own are all relative)."""
    import ast
    tree = ast.parse(path.read_text())
    here = path.relative_to(ROOT / "python").parts[:-1]  # ("dng",) or ("dng", room)
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level:
            base = list(here[:len(here) - node.level + 1])
            parts = base + (node.module.split(".") if node.module else [])
            if len(parts) >= 2:
                found.add(parts[1])
            else:
                found |= {alias.name for alias in node.names}
    return found


@pytest.mark.parametrize("path", _python_modules(), ids=lambda p: str(p.relative_to(ROOT / "python")))
def test_python_rooms_import_only_downward(path):
    room = _room_of(path)
    if room in TOP:
        return
    allowed = set(ROOMS[:ROOMS.index(room) + 1]) | {"_core"}
    used = {r for r in _imported_rooms(path) if r.startswith("_") and r not in ("__version__",)}
    assert used <= allowed, f"{path.name} in {room} imports {sorted(used - allowed)}"


def test_dngtools_holds_the_commands_only():
    """Nothing of dng imports the commands, and no test-file writer ships."""
    for path in _python_modules():
        assert "dngtools" not in path.read_text(), path
    shipped = {p.stem for p in (ROOT / "python" / "dngtools").glob("*.py")}
    assert not shipped & {"tiffwriter", "dngfile", "ljpeg", "bytecodecs", "images", "opcodes", "preview"}
