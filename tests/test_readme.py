"""Every Python example of the README runs as written, in order, beside the
sample file it names."""
import re

import pytest
from conftest import ROOT

from dngtools.sample import sample_dng

BLOCKS = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)


def test_readme_has_examples():
    assert len(BLOCKS) >= 5


def test_readme_examples_run(tmp_path, monkeypatch):
    (tmp_path / "sample.dng").write_bytes(sample_dng())
    monkeypatch.chdir(tmp_path)
    namespace: dict = {"__name__": "__main__"}  # as a script runs
    for i, block in enumerate(BLOCKS):
        try:
            exec(compile(block, f"README.md python block {i + 1}", "exec"), namespace)
        except Exception as e:  # name the block that failed
            pytest.fail(f"README block {i + 1} fails: {type(e).__name__}: {e}\n{block}")


def test_readme_counts_the_keys_of_load():
    import dng
    said = re.search(r"the 45 keys of _dng.load_dng, then (\d+) more", (ROOT / "README.md").read_text())
    assert said is not None and 45 + int(said.group(1)) == len(dng.load(sample_dng()))
