"""dng-info as a user runs it."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest
from conftest import ROOT, dng, run_cli, tool_env

from dngtools import cli
from dngtools.sample import sample_dng


def run(*args):
    return run_cli(*args, cwd=ROOT)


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


@pytest.mark.parametrize("tags,shown", [
    ([], "black level  - (repeat 1x1)"),
    ([(50714, [2047])], "black level  [2047.0] (repeat 1x1)"),
    ([(50713, [2, 2]), (50714, [1, 2, 3, 4])], "black level  [1.0, 2.0, 3.0, 4.0] (repeat 2x2)"),
])
def test_black_level_repeat(write, tags, shown):
    from fixtures.dngfile import make_dng
    from fixtures.tiffwriter import SHORT, Tag
    path = write(make_dng(np.zeros((4, 4), np.uint16), raw_tags=[Tag(t, SHORT, v) for t, v in tags]))
    out = run(path)
    assert out.returncode == 0 and shown in out.stdout, out.stdout


def test_json_and_errors(write):
    good = write(sample_dng())
    bad = write(b"not a tiff at all")
    out = run("--json", good, bad, good)
    assert out.returncode == 1
    assert out.stderr.strip() == f"{bad}: A text file, not a DNG"
    data = json.loads(out.stdout)
    assert [d["file"] for d in data] == [good, bad, good]
    assert data[1] == {"file": bad, "error": "A text file, not a DNG"}
    data = [data[0], data[2]]
    raw = data[0]["raw"]
    assert raw["shape"] == [240, 320] and raw["dtype"] == "uint16"
    assert {s["group"] for s in raw["statistics"]} == {"R", "G", "B"}
    assert data[0]["color_matrix_1"]["shape"] == [3, 3]
    assert data[0]["make"] == "TestMake" and data[0]["opcode_list_1"] is None


def test_files_only_the_wide_reader_takes(write, tmp_path):
    from fixtures.dngfile import make_dng, sample_image
    from fixtures.tiffwriter import ASCII, LONG, RATIONAL, Ifd, Ref, Tag
    gps = [Tag(1, ASCII, b"N\0"), Tag(2, RATIONAL, [(10, 1), (30, 1), (0, 1)]),
           Tag(3, ASCII, b"W\0"), Tag(4, RATIONAL, [(20, 1), (15, 1), (0, 1)])]
    path = write(make_dng(sample_image(16, 24, 1, 10), bits_per_sample=10, raw_in_ifd0=True,
                          ifd0_tags=[Tag(34853, LONG, [Ref("gps")])], extra_ifds=[Ifd("gps", gps)]))
    out = run(path, str(tmp_path / "missing.dng"))
    assert out.returncode == 1
    assert "10-bit, compression 1, in ifd0" in out.stdout
    assert "GPS          10.500000, -20.250000" in out.stdout
    assert out.stderr.strip() == f"{tmp_path / 'missing.dng'}: No such file or directory"


def test_a_closed_pipe_ends_quietly(write):
    path = write(sample_dng())
    proc = subprocess.run(f"{sys.executable} -m dngtools.cli {path} {path} {path} | head -1", shell=True,
                          capture_output=True, text=True, env=tool_env())
    assert proc.stdout == path + "\n"
    assert proc.stderr == ""


def test_sample_writer_has_a_real_argument_parser(tmp_path):
    out = subprocess.run([sys.executable, "-m", "dngtools.sample", "--help"], capture_output=True, text=True,
                         cwd=tmp_path, env=tool_env())
    assert out.returncode == 0 and "OUT.dng" in out.stdout
    assert os.listdir(tmp_path) == []


def test_bytes_in_json(write):
    from fixtures.tiffwriter import Tag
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


def test_opcodes_by_name_and_in_json(write):
    import numpy as np
    from fixtures import opcodes as op
    from fixtures.dngfile import make_dng, sample_image
    from fixtures.tiffwriter import UNDEFINED, Tag
    maps = op.opcode_list([op.gain_map(op.area(r, c, 16, 24, 0, 1, 2, 2), np.ones((17, 13, 1)), (1 / 16, 1 / 12))
                           for r, c in ((0, 0), (0, 1), (1, 0), (1, 1))])
    bad = op.opcode_list([op.fix_bad_pixels_list(1, [(3, 4)], [], flags=op.OPTIONAL)])
    path = write(make_dng(sample_image(16, 24, 1, 12), raw_tags=[
        Tag(51008, UNDEFINED, bad), Tag(51009, UNDEFINED, maps), Tag(51022, UNDEFINED, b"\x00\x00\x00\x05")]))
    out = run(path)
    assert out.returncode == 0, out.stderr
    lines = [line for line in out.stdout.splitlines() if "opcode list" in line]
    assert lines == ["  opcode list 1  FixBadPixelsList (optional), 1 points, 0 rects, phase 1"] + [
        f"  opcode list 2  GainMap, 17x13 points, 1 map plane, rows {r}-16 cols {c}-24 planes 0+1 pitch 2x2"
        for r, c in ((0, 0), (0, 1), (1, 0), (1, 1))] + ["  opcode list 3  malformed (4 bytes)"]
    data = json.loads(run("--json", path).stdout)[0]
    gain = data["opcodes"]["list_2"][0]
    assert gain["gains"] == {"shape": [17, 13, 1], "dtype": "float32", "min": 1.0, "max": 1.0}
    assert data["opcodes"]["list_3"] is None and data["opcodes"]["list_1"][0]["points"]["shape"] == [1, 2]


def test_json_holds_arrays_at_any_depth():
    meta = {"colour": {"camera_profiles": [{"rgb_tables": {"tables": [{"table": np.zeros((2, 2, 2, 3), np.float32)}],
                                                           "gamma": np.float32(2.2)}}]},
            "blob": b"\x01\x02", "far": float("inf"), "pair": (1, 2)}
    shown = json.loads(json.dumps(cli.as_json(meta)))
    table = shown["colour"]["camera_profiles"][0]["rgb_tables"]["tables"][0]["table"]
    assert table["shape"] == [2, 2, 2, 3] and table["dtype"] == "float32" and table["values"][1][1][1] == [0, 0, 0]
    assert shown["blob"] == {"length": 2, "hex_prefix": "0102"} and shown["far"] == "inf" and shown["pair"] == [1, 2]
    assert abs(shown["colour"]["camera_profiles"][0]["rgb_tables"]["gamma"] - 2.2) < 1e-6


def test_outputs_are_refused_in_one_line(write, tmp_path):
    from fixtures.tiffwriter import LONG, SHORT, Blob, Ifd, Ref, Tag, build
    good = write(sample_dng())
    kept = tmp_path / "kept.png"
    kept.write_bytes(b"mine")
    tiff = write(build([Ifd("0", [Tag(256, LONG, [2]), Tag(257, LONG, [2]), Tag(258, SHORT, [8]),
                                  Tag(262, SHORT, [1]), Tag(273, LONG, [Ref("px")]), Tag(279, LONG, [4])]),
                        Blob("px", bytes(4))], byteorder="<", ifd0=Ref("0")))
    cases = [  # arguments, exit status, the one line said
        ([good, "--preview", str(kept)], 1, f"dng-info: {kept}: exists; --preview writes a new file only"),
        ([good, "--preview", str(tmp_path / "no" / "x.png")], 1,
         f"dng-info: {tmp_path / 'no' / 'x.png'}: No such file or directory"),
        ([good, "--extract", "9", "-o", str(tmp_path / "x.png")], 1, f"{good}: image 9: the file holds"),
        ([tiff], 1, f"{tiff}: A TIFF image, not a DNG"),
    ]
    for args, status, said in cases:
        out = run(*args)
        assert out.returncode == status and out.stderr.startswith(said), (args, out.stderr)
        assert out.stderr.count("\n") == 1 and "Traceback" not in out.stderr
    out = run(good, "--extract", "0", "-o", str(tmp_path / "raw.xyz"))
    assert out.returncode == 2 and "cannot write an image as .xyz" in out.stderr
    assert kept.read_bytes() == b"mine" and sorted(p.name for p in tmp_path.iterdir()) == ["f0.dng", "f1.dng", "kept.png"]


def test_advice_in_python_terms_stays_out_of_the_command():
    import dng as reader
    message = cli._message(reader.DngError("the file has no usable ColorMatrix1; look='linear' with space='camera' "
                                        "gives the camera's own channels"))
    assert message == "the file has no usable ColorMatrix1"
