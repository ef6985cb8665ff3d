"""The typed dicts catch what callers get wrong: mypy rejects misspelt keys
and wrong value types for both modules."""
import subprocess
import sys

import pytest

MISTAKES = '''
import _dng
import dng

m = _dng.load_dng("x.dng")
a = m["widht"]
b: str = m["width"]
w = dng.load("x.dng")
c = w["gsp"]
d: int = w["raw_ifd"]
'''


def test_mypy_rejects_wrong_keys_and_types(tmp_path):
    pytest.importorskip("mypy")
    f = tmp_path / "mistakes.py"
    f.write_text(MISTAKES)
    out = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(f)],
                         capture_output=True, text=True, cwd=tmp_path)
    errors = [line for line in out.stdout.splitlines() if ": error:" in line]
    lines = sorted({int(line.split(":")[1]) for line in errors})
    assert lines == [6, 7, 9, 10], out.stdout
