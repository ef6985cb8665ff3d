"""dng-info as a user runs it."""
import json
import os
import subprocess
import sys

import pytest
from conftest import ROOT, dng

from dngtools import cli
from dngtools.sample import sample_dng


def run(*args):
    import _dng
    path = os.pathsep.join([str(ROOT / "python"), os.path.dirname(_dng.__file__)])
    return subprocess.run([sys.executable, "-m", "dngtools.cli", *args], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": path}, cwd=ROOT)


def test_summary_of_the_sample(write):
    path = write(sample_dng())
    out = run(path)
    assert out.returncode == 0, out.stderr
    text = out.stdout
    for piece in ("320 x 240, CFA", "RGGB", "1/250 s, f/2.8, ISO 100, 24 mm", "tiles        128 x 96",
                  "[256.0, 257.0, 255.0, 258.0]", "TestMake / TestModel X1", "DNG version  1.4.0.0",
                  "shape (240, 320), uint16", "slope 0.000125"):
        assert piece in text, piece
    assert text.count(" min ") == 3  # R, G and B statistics


def test_json_and_errors(write):
    good = write(sample_dng())
    bad = write(b"not a tiff at all")
    out = run("--json", good, bad, good)
    assert out.returncode == 1
    assert out.stderr.strip() == f"{bad}: Invalid TIFF byte order mark"
    data = json.loads(out.stdout)
    assert [d["file"] for d in data] == [good, good]
    raw = data[0]["raw"]
    assert raw["shape"] == [240, 320] and raw["dtype"] == "uint16"
    assert {s["group"] for s in raw["statistics"]} == {"R", "G", "B"}
    assert data[0]["color_matrix_1"]["shape"] == [3, 3]
    assert data[0]["make"] == "TestMake" and data[0]["opcode_list_1"] is None


def test_bytes_in_json(write):
    from dngtools.tiffwriter import Tag
    from conftest import raw_tags
    path = write(dng(raw_tags() + [Tag(51009, 7, bytes(range(40)))]))
    data = cli.as_json(__import__("_dng").load_dng(path))
    assert data["opcode_list_2"] == {"length": 40, "hex_prefix": bytes(range(16)).hex()}


@pytest.mark.parametrize("pattern,letters", [([0, 1, 1, 2], "RGGB"), ([2, 1, 1, 0], "BGGR"), ([1, 0, 2, 1], "GRBG"),
                                             ([7], "[7]")])
def test_cfa_letters(pattern, letters):
    assert cli.cfa_letters(pattern) == letters


@pytest.mark.parametrize("seconds,text", [(1 / 250, "1/250 s"), (1 / 3, "1/3 s"), (2.5, "2.5 s"), (0.0, "-")])
def test_exposure_text(seconds, text):
    assert cli.exposure_text(seconds) == text
