"""Choosing the raw image among IFD0's SubIFDs, and the order in which a parse fails."""
import numpy as np
import _dng
import pytest
from conftest import raw_tags

from fixtures.tiffwriter import IFD, LONG, RATIONAL, SHORT, Blob, Ifd, Ref, Tag, build


def sub(name, photometric, subfile=None, width=2, value=0):
    """A 2x1 uncompressed image directory whose samples are all `value`."""
    tags = [t for t in raw_tags(width, 1, photometric=photometric, data=f"{name}.data") if t.tag != 262]
    if photometric is not None:
        tags.append(Tag(262, SHORT, [photometric]))
    if subfile is not None:
        tags.append(Tag(254, LONG, [subfile]))
    return [Ifd(name, tags), Blob(f"{name}.data", np.full(width, value, "<u2").tobytes())]


def file_with(subs, sub_tag=None, ifd0_extra=(), next_ifd=0):
    items, names = [], []
    for s in subs:
        items += s
        names.append(s[0].name)
    tag = sub_tag or Tag(330, LONG, [Ref(n) for n in names])
    return build([Ifd("ifd0", [tag, *ifd0_extra], next_ifd=next_ifd), *items], ifd0=Ref("ifd0"))


SELECTION = [
    ("reduced then full: full wins", [("a", 32803, 1, 1), ("b", 32803, 0, 2)], 2),
    ("only reduced: first of them", [("a", 32803, 1, 1), ("b", 32803, 1, 2)], 1),
    ("no NewSubfileType counts as full", [("a", 32803, 1, 1), ("b", 32803, None, 2)], 2),
    ("LinearRaw before CFA", [("a", 34892, 0, 3), ("b", 32803, 0, 4)], 3),
    ("RGB and BlackIsZero never", [("a", 2, 0, 1), ("b", 1, 0, 2), ("c", 32803, 5, 3)], 3),
    ("no photometric skipped", [("a", None, 0, 1), ("b", 34892, 1, 2)], 2),
]


@pytest.mark.parametrize("name,subs,expected", SELECTION, ids=[c[0] for c in SELECTION])
def test_selection(write, name, subs, expected):
    data = file_with([sub(n, p, f, value=v) for n, p, f, v in subs])
    assert _dng.load_dng_raw_only(write(data)).tolist() == [[expected, expected]]


NO_RAW = [
    ("no SubIFDs at all", lambda: build([Ifd("ifd0", raw_tags(2, 1, data="d")), Blob("d", b"\0" * 4)])),
    ("only RGB SubIFDs", lambda: file_with([sub("a", 2, 0)])),
    ("SubIFDs count 0", lambda: file_with([], sub_tag=Tag(330, LONG, [], count=0))),
    ("next IFD of IFD0 is ignored", lambda: build([Ifd("ifd0", [Tag(271, 2, b"x\0")], next_ifd=Ref("n")),
                                                  *sub("n", 32803, 0)], ifd0=Ref("ifd0"))),
]


@pytest.mark.parametrize("name,builder", NO_RAW, ids=[c[0] for c in NO_RAW])
def test_no_raw_image(write, name, builder):
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng(write(builder()))
    assert str(exc.value) == "No CFA or LinearRaw IFD found in DNG SubIFDs"


def test_second_subifds_entry_is_ignored(write):
    data = file_with([sub("a", 32803, 0, value=9), sub("b", 32803, 0, value=5)],
                     sub_tag=Tag(330, LONG, [Ref("b")]), ifd0_extra=[Tag(330, LONG, [Ref("a")])])
    assert _dng.load_dng_raw_only(write(data)).tolist() == [[5, 5]]


def test_subifds_of_type_ifd_read_from_the_value_field(write):
    # Type 13 has no size: two offsets are read from the value field on, so the
    # second one is the 4 bytes after the entry (here IFD0's next-IFD field).
    data = file_with([sub("a", 32803, 2, value=7), sub("b", 32803, 0, value=3)],
                     sub_tag=Tag(330, IFD, [Ref("a")], count=2), next_ifd=Ref("b"))
    assert _dng.load_dng_raw_only(write(data)).tolist() == [[3, 3]]
    data = file_with([sub("a", 32803, 0, value=7)], sub_tag=Tag(330, IFD, [Ref("a")], count=2), next_ifd=99999)
    with pytest.raises(RuntimeError, match="^Read failed at offset 99999 len 2$"):
        _dng.load_dng_raw_only(write(data))


def test_bad_subifd_offset_fails_even_after_a_good_one(write):
    data = file_with([sub("a", 32803, 0)], sub_tag=Tag(330, LONG, [Ref("a"), 99999]))
    with pytest.raises(RuntimeError, match="^Read failed at offset 99999 len 2$"):
        _dng.load_dng(write(data))


ORDER = [
    # The Exif error comes before selection, selection before the pixels.
    ("exif count 0 beats missing raw", [], [Tag(33434, RATIONAL, [], count=0)], "Empty rational tag"),
    ("unreadable exif beats missing raw", [], None, "Read failed at offset 77777 len 2"),
    ("missing raw after metadata", [], [], "No CFA or LinearRaw IFD found in DNG SubIFDs"),
]


@pytest.mark.parametrize("name,subs,exif,message", ORDER, ids=[c[0] for c in ORDER])
def test_failure_order(write, name, subs, exif, message):
    ifd0 = [Tag(330, LONG, [], count=0)]
    items = []
    if exif is None:
        ifd0.append(Tag(34665, LONG, [77777]))
    else:
        ifd0.append(Tag(34665, LONG, [Ref("exif")]))
        items.append(Ifd("exif", exif))
    data = build([Ifd("ifd0", ifd0), *items], ifd0=Ref("ifd0"))
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng(write(data))
    assert str(exc.value) == message


def test_many_references_to_one_huge_directory_stay_cheap(write):
    # 200,000 SubIFDs offsets to one directory of 65,535 entries: read once.
    big = Ifd("big", [Tag(50000 + (i % 10), SHORT, [1]) for i in range(65535)])
    data = build([Ifd("ifd0", [Tag(330, LONG, [Ref("big")] * 200_000)]), big], ifd0=Ref("ifd0"))
    with pytest.raises(RuntimeError, match="^No CFA or LinearRaw IFD found in DNG SubIFDs$"):
        _dng.load_dng(write(data))


def test_overlapping_directories_cannot_multiply(write):
    # 100,000 distinct offsets two bytes apart inside one directory of 65,535
    # entries: each would be a directory of thousands of entries.
    big = Ifd("big", [Tag(50000, SHORT, [1]) for _ in range(65535)])
    data = build([Ifd("ifd0", [Tag(330, LONG, [Ref("big", 2 * i) for i in range(100_000)])]), big],
                 ifd0=Ref("ifd0"))
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng(write(data))
    assert str(exc.value) == "SubIFDs overlap: more directory entries than the file can hold"


def test_subifds_of_type_ifd_are_offsets_for_dng(write):
    """tifffile writes SubIFDs as type IFD (13) and also chains them by
    NextIFD: dng reads each listed directory once, where it lies."""
    import dng
    subs = [sub("a", 32803, 0, value=7), sub("b", 4, 4, value=1), sub("c", 2, 1, value=2)]
    items = [i for s in subs for i in s]
    items = [Ifd(i.name, i.tags, next_ifd={"a": Ref("b"), "b": Ref("c")}.get(i.name, 0)) if isinstance(i, Ifd)
             else i for i in items]
    data = bytearray(build([Ifd("ifd0", [Tag(330, LONG, [Ref("a"), Ref("b"), Ref("c")])]), *items],
                           ifd0=Ref("ifd0")))
    data[12:14] = IFD.to_bytes(2, "little")  # the one entry's type: its values stay out of line
    path = write(bytes(data))
    assert dng.load_raw(path).tolist() == [[7, 7]]
    assert [d for d in dng.open(path).directories()] == ["IFD0", "IFD0/SubIFD 0", "IFD0/SubIFD 1", "IFD0/SubIFD 2"]
    listed = {e["ifd"]: e["kind"] for e in dng.images(path)}
    assert listed["IFD0/SubIFD 0"] == "main" and {"IFD0/SubIFD 1", "IFD0/SubIFD 2"} <= set(listed)


def test_tifffile_subifd_chain_file():
    """The corpus's file as tifffile wrote it: every image reads."""
    from conftest import corpus_dir
    import dng
    path = corpus_dir() / "reference-writes" / "aux_tifffile_subifd_chain_src.dng"
    kinds = [(e["kind"], e["ifd"]) for e in dng.images(path)]
    assert kinds == [("main", "IFD0"), ("transparency_mask", "IFD0/SubIFD 0"), ("depth_map", "IFD0/SubIFD 1"),
                     ("semantic_mask", "IFD0/SubIFD 2")]
    assert dng.load_raw(path).shape == (96, 128, 3)
    assert dng.transparency(path).shape == dng.depth(path).shape == (96, 128)
    assert list(dng.semantic_masks(path)) == ["urn:test:sky"]
    with dng.open(path) as f:
        assert all(f.tags(i) for i in range(4))
