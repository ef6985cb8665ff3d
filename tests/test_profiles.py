"""Camera profiles as objects: read from a file or a .dcp, saved, embedded
again byte for byte, and rendered with as if embedded."""
import io
import os

import numpy as np
import pytest

import dng
from conftest import corpus_dir
from fixtures.dngfile import sample_image

HDR = "real/adobe_sdk_14_hdr_sdr_profiles_float32.dng"
CAMERA = {"profile_name": "Bench", "color_matrix_1": [0.9, -0.3, -0.05, -0.45, 1.25, 0.2, -0.06, 0.15, 0.7],
          "calibration_illuminant_1": 21, "unique_camera_model": "Maker Bench 1",
          "profile_tone_curve": [0.0, 0.0, 0.5, 0.6, 1.0, 1.0]}


def mosaic_file(tmp_path, name="m.dng", **kw):
    path = tmp_path / name
    dng.write(path, sample_image(40, 60, 1, 12, seed=8), preview=False, make="Maker", model="Other 2",
              color_matrix_1=np.diag([0.8, 1.0, 1.2]), calibration_illuminant_1=17, **kw)
    return path


def test_a_files_profiles_in_order_with_their_blocks(tmp_path):
    path = corpus_dir() / HDR
    found = dng.profiles(path)
    assert [p.name for p in found] == dng.info(path)["colour"]["profiles"]
    assert found[0].unique_camera_model == "Test Camera" and found[0].profile_embed_policy == 0
    for p in found[1:]:  # the very blocks, read again and written again
        assert dng.read_profile(p.block()) == p
        target = tmp_path / f"{p.name}.dcp"
        p.save(target)
        assert target.read_bytes() == p.block() and dng.read_profile(target) == p
    m = dng.load(path)
    out = tmp_path / "again.dng"
    dng.write(out, m["raw"], metadata=m, extra_profiles=found[1:], preview=False)
    assert [a.block() for a in dng.profiles(out)[1:]] == [p.block() for p in found[1:]]


def test_rendering_with_a_profile_is_rendering_it_embedded(tmp_path):
    path = corpus_dir() / HDR
    chosen = dng.profiles(path)[2]
    m = dng.load(path)
    embedded = tmp_path / "embedded.dng"
    dng.write(embedded, m["raw"], metadata=m, profile=chosen, preview=False)
    assert np.array_equal(dng.develop(path, profile=chosen, size=64), dng.develop(embedded, size=64))
    chosen.save(tmp_path / "p.dcp")
    assert np.array_equal(dng.develop(path, profile=tmp_path / "p.dcp", size=64), dng.develop(embedded, size=64))


def test_a_dcp_carries_its_camera_and_dicts_round_trip(tmp_path):
    made = dng.Profile.from_dict(CAMERA)
    assert made.name == "Bench" and made.unique_camera_model == "Maker Bench 1" and made.color_matrix_2 is None
    assert dng.Profile.from_dict(made.to_dict()) == made
    made.save(tmp_path / "bench.dcp")
    back = dng.read_profile(tmp_path / "bench.dcp")
    assert back.unique_camera_model == "Maker Bench 1" and np.allclose(back.profile_tone_curve,
                                                                         CAMERA["profile_tone_curve"])
    assert np.allclose(back.color_matrix_1, CAMERA["color_matrix_1"])
    assert b"Maker Bench 1" not in back.block()  # embedded blocks carry no camera
    with pytest.raises(FileExistsError):
        made.save(tmp_path / "bench.dcp")
    with pytest.raises(AttributeError):
        made.profile_name = "other"


def test_a_profile_for_another_camera_renders_and_says_so(tmp_path):
    path = mosaic_file(tmp_path)
    made = dng.Profile.from_dict(CAMERA)
    with dng.open(path) as f:
        plan = f.develop_plan(profile=made, size=32)
        assert plan.profile == "Bench" and "made for 'Maker Bench 1'" in plan.profile_mismatch
        assert f.develop_plan(size=32).profile_mismatch == ""
        assert f.develop(profile=made, size=32).shape[:2] == plan.size[::-1]


def test_damaged_profiles_are_dng_errors(tmp_path):
    block = dng.Profile.from_dict(CAMERA).block()
    rng = np.random.default_rng(3)
    for _ in range(300):
        data = bytearray(block)
        for at in rng.integers(0, len(data), rng.integers(1, 6)):
            data[at] = rng.integers(0, 256)
        try:
            dng.read_profile(bytes(data[:rng.integers(4, len(data) + 1)]))
        except dng.DngError:
            pass
    for bad, said in ((b"MM\x00*\x00\x00\x00\x08", "magic"), (b"XX", "byte order"), (block[:20], "entries")):
        with pytest.raises(dng.DngError, match=said):
            dng.read_profile(bad)
    with pytest.raises(dng.DngError, match="more than"):
        dng.read_profile(io.BytesIO(b"II" + bytes(65 << 20)))
    assert not os.path.exists(tmp_path / "x.dcp")
