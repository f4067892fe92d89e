"""vastrel.render against vastrel-render: the same bytes for the same
values, the same refusals, and renders from several threads at once."""

import os
import threading

import numpy as np
import pytest

import vastrel
from conftest import FIXTURES, SAMPLE, options_of, render_message, run_render

# Small heights keep each case short; the odd ones give rows whose width is
# not a multiple of 4 (4 x 37 / 3 = 49).
SETTINGS = [
    {"height": 60},
    {"height": 37, "alpha": 0.35, "bh_x": 0.4, "bh_y": 0.7},
    {"height": 48, "magnification": 2.5, "alpha": -0.1},
    {"height": 45, "lens": "point-mass", "alpha": 0.15},
    {"height": 45, "lens": "schwarzschild", "alpha": 0.3, "distance": 7.5},
    {"height": 30, "supersample": 3, "lens": "schwarzschild"},
    {"height": 41, "supersample": 2, "threads": 3},
]

SOURCES = [SAMPLE] + [os.path.join(FIXTURES, name)
                      for name in ("grey.jpg", "rgba16.png", "palette_trns.png")]


def command_line_still(source, keywords, tmp_path):
    output = tmp_path / "cli.png"
    status, stderr = run_render(*options_of(keywords), source, output)
    assert status == 0, stderr
    return vastrel.read(output)


@pytest.mark.parametrize("keywords", SETTINGS, ids=lambda k: ",".join(map(str, k.values())))
def test_render_gives_the_command_lines_bytes(keywords, tmp_path):
    expected = command_line_still(SAMPLE, keywords, tmp_path)
    from_file = vastrel.render(SAMPLE, **keywords)
    from_array = vastrel.render(vastrel.read(SAMPLE), **keywords)
    assert from_file.dtype == np.uint8 and from_file.flags.c_contiguous
    assert from_file.shape == (keywords["height"], keywords["height"] * 4 // 3, 3)
    np.testing.assert_array_equal(from_file, expected)
    np.testing.assert_array_equal(from_array, expected)


@pytest.mark.parametrize("source", SOURCES[1:], ids=os.path.basename)
def test_every_kind_of_source_array_gives_the_command_lines_bytes(source, tmp_path):
    """Grey, grey with alpha and RGBA arrays, read as the command line reads
    them."""
    keywords = {"height": 40, "alpha": 0.3}
    expected = command_line_still(source, keywords, tmp_path)
    picture = vastrel.read(source)
    np.testing.assert_array_equal(vastrel.render(picture, **keywords), expected)
    if picture.shape[2] == 1:  # grey also as a plain H x W array
        np.testing.assert_array_equal(vastrel.render(picture[:, :, 0], **keywords), expected)


def test_the_picture_is_top_row_first():
    """A source whose top half is white stays white at the top, far from
    the lens."""
    picture = np.zeros((90, 120, 3), np.uint8)
    picture[:45] = 255
    lensed = vastrel.render(picture, height=30, alpha=0.0)
    assert (lensed[:5, 5:-5] == 255).all() and (lensed[-5:, 5:-5] == 0).all()


def test_defaults_are_the_command_lines(tmp_path):
    expected = command_line_still(SAMPLE, {}, tmp_path)
    np.testing.assert_array_equal(vastrel.render(SAMPLE), expected)


REFUSALS = [
    {"alpha": float("nan")},
    {"magnification": 0.0},
    {"height": 0},
    {"height": 10**9},
    {"lens": "plasma"},
    {"distance": 2.5},
    {"supersample": 9},
    {"threads": 0},
]


@pytest.mark.parametrize("keywords", REFUSALS, ids=lambda k: ",".join(map(str, k.items())))
def test_bad_values_are_refused_with_the_command_lines_words(keywords, tmp_path):
    expected = render_message(*options_of(keywords), SAMPLE, tmp_path / "out.png")
    with pytest.raises(ValueError) as refusal:
        vastrel.render(SAMPLE, **keywords)
    assert str(refusal.value) == expected


grey = np.zeros((8, 8), np.uint8)
BAD_ARRAYS = [
    ("float", np.zeros((8, 8, 3)), "expected a C-contiguous uint8 array of H x W or H x W x C, "
     "C from 1 to 4, not float64 of shape (8, 8, 3)"),
    ("five channels", np.zeros((8, 8, 5), np.uint8), "of shape (8, 8, 5)"),
    ("flat", np.zeros(64, np.uint8), "of shape (64,)"),
    ("strided", np.zeros((8, 16, 3), np.uint8)[:, ::2], "not contiguous"),
    ("empty", np.zeros((0, 8, 3), np.uint8), "at least one pixel"),
    ("list", [[0, 0], [0, 0]], "not list"),
]


@pytest.mark.parametrize("name,array,why", BAD_ARRAYS, ids=[row[0] for row in BAD_ARRAYS])
def test_bad_arrays_are_refused_with_what_was_expected(name, array, why):
    for call in (vastrel.render, vastrel.frames):
        with pytest.raises(ValueError) as refusal:
            call(array, height=8)
        assert str(refusal.value).startswith("picture: ") and why in str(refusal.value)


def test_a_source_file_that_cannot_be_read_is_an_os_error(tmp_path):
    missing = tmp_path / "missing.png"
    with pytest.raises(FileNotFoundError) as refusal:
        vastrel.render(missing)
    assert str(refusal.value).endswith(render_message(missing, tmp_path / "out.png"))


def test_threads_give_the_same_bytes_and_never_more_threads_than_asked():
    """While a render runs on a thread of its own, this thread counts the
    threads of the process: with threads=2 one thread joins the render."""
    picture = vastrel.read(SAMPLE)
    before = len(os.listdir("/proc/self/task"))
    results = {}

    def render():
        results["two"] = vastrel.render(picture, height=1200, supersample=3, threads=2)

    worker = threading.Thread(target=render)
    worker.start()
    most = 0
    while worker.is_alive():
        most = max(most, len(os.listdir("/proc/self/task")))
    worker.join()
    # The worker itself, and one thread of the renderer's beside it, seen
    # while the render ran: the render does not hold the GIL.
    assert most == before + 2
    one = vastrel.render(picture, height=1200, supersample=3, threads=1)
    np.testing.assert_array_equal(results["two"], one)


def test_renders_from_several_threads_at_once_are_each_the_command_lines():
    cases = SETTINGS[:5] * 2
    expected = [vastrel.render(SAMPLE, **keywords) for keywords in cases]
    picture = vastrel.read(SAMPLE)
    results = [None] * len(cases)
    start = threading.Barrier(len(cases))

    def render(i):
        start.wait()
        results[i] = vastrel.render(picture, **cases[i])

    workers = [threading.Thread(target=render, args=(i,)) for i in range(len(cases))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for got, want in zip(results, expected):
        np.testing.assert_array_equal(got, want)


def test_help_shows_the_keywords_and_their_defaults():
    text = vastrel.render.__doc__
    assert "alpha: float = 0.2" in text and "bh_x: float = 0.66" in text
    assert "lens: str = 'sis'" in text and "threads: Optional[int] = None" in text
    assert "schwarzschild: a black hole" in text
    assert set(vastrel.LENSES) == {"sis", "point-mass", "schwarzschild"}
    assert next(iter(vastrel.LENSES)) == "sis"
