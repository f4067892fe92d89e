"""vastrel.frames and vastrel.write_movie against vastrel-render
--animation: the same frames, the same movie files, the same refusals;
Ctrl-C between frames; memory that stays flat."""

import os
import signal
import struct
import threading

import numpy as np
import pytest

import vastrel
from conftest import SAMPLE, options_of, render_message, run_render

ANIMATIONS = [
    {"height": 30, "duration": 0.4},
    {"height": 27, "duration": 0.5, "fps": 15, "alpha": 0.4, "lens": "point-mass"},
    {"height": 24, "duration": 0.3, "animate": {"bh-x": (-0.3, 1.6), "alpha": (0.1, 0.5)},
     "ease": "smooth"},
    {"height": 21, "duration": 0.2, "supersample": 2, "lens": "schwarzschild",
     "animate": {"distance": (4.0, 30.0)}},
]
ANIMATION_IDS = ["growing", "fps15-point-mass", "moving-smooth", "supersampled-distance"]


def command_line_movie(path, keywords, *movie_options):
    status, stderr = run_render("--animation", *options_of(keywords), *movie_options, SAMPLE, path)
    assert status == 0, stderr


def avi_frames(path):
    """The frames of an uncompressed AVI as top-first RGB arrays: the chunks
    after 'movi' are bottom-up BGR bitmaps whose rows are padded to 4 bytes."""
    data = path.read_bytes()
    width, height = struct.unpack_from("<ii", data, data.index(b"strf") + 12)
    stride = (width * 3 + 3) // 4 * 4
    frames, at = [], data.index(b"movi") + 4
    while data[at:at + 4] in (b"00dc", b"00db"):
        size = struct.unpack_from("<I", data, at + 4)[0]
        rows = np.frombuffer(data, np.uint8, stride * height, at + 8).reshape(height, stride)
        frames.append(rows[::-1, : width * 3].reshape(height, width, 3)[:, :, ::-1])
        at += 8 + size + (size & 1)
    return frames


@pytest.mark.parametrize("keywords", ANIMATIONS, ids=ANIMATION_IDS)
def test_frames_are_the_movies_frames(keywords, tmp_path):
    movie = tmp_path / "cli.avi"
    command_line_movie(movie, keywords)  # raw, full frames: lossless
    expected = avi_frames(movie)
    frames = vastrel.frames(SAMPLE, **keywords)
    assert len(frames) == len(expected) > 1
    got = list(frames)
    assert len(got) == len(expected)
    for n, (frame, want) in enumerate(zip(got, expected), 1):
        np.testing.assert_array_equal(frame, want, err_msg=f"frame {n}")
    # Each pass starts the animation again, from a black picture.
    np.testing.assert_array_equal(next(iter(frames)), expected[0])


MOVIES = [("avi", ()), ("avi", ("--codec", "mjpeg", "--quality", "40")), ("mp4", ()),
          ("gif", ()), ("webp", ("--quality", "60"))]


@pytest.mark.parametrize("extension,options", MOVIES,
                         ids=[f"{e}{'-' if o else ''}{'-'.join(o[1::2])}" for e, o in MOVIES])
def test_write_movie_of_frames_writes_the_command_lines_file(extension, options, tmp_path):
    keywords = ANIMATIONS[2]
    command_line_movie(tmp_path / f"cli.{extension}", keywords, *options)
    movie_keywords = {options[i][2:]: options[i + 1] for i in range(0, len(options), 2)}
    if "quality" in movie_keywords:
        movie_keywords["quality"] = int(movie_keywords["quality"])
    vastrel.write_movie(tmp_path / f"py.{extension}", vastrel.frames(SAMPLE, **keywords),
                        **movie_keywords)
    assert (tmp_path / f"py.{extension}").read_bytes() == (tmp_path / f"cli.{extension}").read_bytes()


def test_write_movie_takes_any_iterable_of_arrays(tmp_path):
    frames = list(vastrel.frames(SAMPLE, **ANIMATIONS[0]))
    vastrel.write_movie(tmp_path / "generator.avi", (frame for frame in frames))
    for got, want in zip(avi_frames(tmp_path / "generator.avi"), frames, strict=True):
        np.testing.assert_array_equal(got, want)
    # GIF goes through its frames twice, for its palette: a list does.
    vastrel.write_movie(tmp_path / "list.gif", frames)
    with pytest.raises(ValueError, match="give a list"):
        vastrel.write_movie(tmp_path / "once.gif", iter(frames))
    assert not (tmp_path / "once.gif").exists()


FRAME_REFUSALS = [
    {"ease": "smooth"},
    {"animate": {"sideways": (0.0, 1.0)}},
    {"animate": {"magnification": (0.0, 1.0)}},
    {"duration": 0.01, "fps": 15},
    {"fps": 24},
    {"duration": 4000.0},
]


@pytest.mark.parametrize("keywords", FRAME_REFUSALS, ids=lambda k: ",".join(map(str, k)))
def test_bad_frame_values_are_refused_with_the_command_lines_words(keywords, tmp_path):
    expected = render_message("--animation", *options_of(keywords), SAMPLE, tmp_path / "m.avi")
    with pytest.raises(ValueError) as refusal:
        vastrel.frames(SAMPLE, **keywords)
    assert str(refusal.value) == expected


MOVIE_REFUSALS = [
    ("mp4", {"codec": "raw"}),
    ("gif", {"quality": 50}),
    ("avi", {"codec": "nonesuch"}),
    ("webm", {"key_frame_every": 0}),
    ("mp4", {"data_rate": 10**7}),
]


@pytest.mark.parametrize("extension,keywords", MOVIE_REFUSALS,
                         ids=[f"{e}-{next(iter(k))}" for e, k in MOVIE_REFUSALS])
def test_bad_movie_values_are_refused_with_the_command_lines_words(extension, keywords,
                                                                   tmp_path):
    path = tmp_path / f"m.{extension}"
    expected = render_message("--animation", *options_of(keywords), SAMPLE, path)
    with pytest.raises(ValueError) as refusal:
        vastrel.write_movie(path, [np.zeros((6, 8, 3), np.uint8)], **keywords)
    assert str(refusal.value) == expected
    assert not path.exists()


def test_bad_frames_stop_the_movie_and_keep_what_came_before(tmp_path):
    good = np.zeros((6, 8, 3), np.uint8)
    with pytest.raises(ValueError, match="frame 1: expected"):
        vastrel.write_movie(tmp_path / "none.avi", [good.astype(np.float32)])
    assert not (tmp_path / "none.avi").exists()
    with pytest.raises(ValueError, match="frame 3 is 5 x 8; the movie's frames are 6 x 8"):
        vastrel.write_movie(tmp_path / "new.avi", [good, good, good[:5].copy()])
    assert len(avi_frames(tmp_path / "new.avi")) == 2
    # A movie that would replace a file leaves it as it was.
    for extension in ("mp4", "avi"):
        old = tmp_path / f"old.{extension}"
        old.write_bytes(b"the old movie")
        with pytest.raises(ValueError):
            vastrel.write_movie(old, [good, good, "not a frame"])
        assert old.read_bytes() == b"the old movie", extension
        assert os.listdir(tmp_path).count(old.name) == 1
    with pytest.raises(ValueError, match="at least one frame"):
        vastrel.write_movie(tmp_path / "empty.avi", [])


def test_ctrl_c_stops_write_movie_between_frames_and_the_movie_keeps_them(tmp_path):
    """SIGINT comes while the encoder works without the GIL; write_movie
    ends at the next frame with KeyboardInterrupt, and the new movie holds
    the frames written before."""
    frames = [np.full((120, 160, 3), n % 256, np.uint8) for n in range(2000)]
    path = tmp_path / "stopped.avi"

    def interrupt_once_started():
        while not (path.exists() and path.stat().st_size > 0):
            pass
        os.kill(os.getpid(), signal.SIGINT)

    interrupter = threading.Thread(target=interrupt_once_started)
    interrupter.start()
    with pytest.raises(KeyboardInterrupt):
        vastrel.write_movie(path, frames)
    interrupter.join()
    kept = avi_frames(path)
    assert 0 < len(kept) < len(frames)
    for n, frame in enumerate(kept):
        np.testing.assert_array_equal(frame, frames[n])


def test_ctrl_c_stops_frames_between_frames_even_inside_list():
    """list() takes the frames without running any Python code between
    them; SIGINT must still end it at the next frame, not after the last.
    The handler sees how much the list holds by then: 1800 frames of
    80 x 60 would be 26 MB."""
    frames = vastrel.frames(SAMPLE, height=60, duration=60.0, threads=2)
    before = len(os.listdir("/proc/self/task"))
    start = resident_bytes()
    held = []

    def handler(number, frame):
        held.append(resident_bytes() - start)
        raise KeyboardInterrupt

    def interrupt_once_rendering():
        # The renderer's thread comes with the first pass over the frames.
        while len(os.listdir("/proc/self/task")) < before + 2:
            pass
        os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, handler)
    try:
        interrupter = threading.Thread(target=interrupt_once_rendering)
        interrupter.start()
        with pytest.raises(KeyboardInterrupt):
            list(frames)
        interrupter.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert held and held[0] < 8 << 20


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_memory_stays_flat_over_a_long_frames():
    """3600 frames of 64 x 48 (9 KiB each): a frame kept by mistake would
    grow the process by 30 MiB."""
    frames = iter(vastrel.frames(SAMPLE, height=48, duration=120.0))
    for _ in range(100):
        next(frames)
    settled = resident_bytes()
    count = 100
    for _ in frames:
        count += 1
    assert count == 3600
    assert resident_bytes() - settled < 4 << 20


def test_codecs_are_the_command_lines():
    status, _ = run_render("--codec", "list")
    assert status == 0
    names = [codec["name"] for codec in vastrel.codecs()]
    assert "raw" in names and "h264" in names and "gif" in names
    raw = next(codec for codec in vastrel.codecs() if codec["name"] == "raw")
    assert raw["lossless"] and ".avi" in raw["containers"] and not raw["quality"]


def test_no_motion_is_the_growing_lens():
    keywords = {"height": 12, "duration": 0.1}
    growing = list(vastrel.frames(SAMPLE, **keywords))
    for same in (vastrel.frames(SAMPLE, animate={}, **keywords),
                 vastrel.frames(SAMPLE, animate=None, ease="even", **keywords)):
        for got, want in zip(same, growing, strict=True):
            np.testing.assert_array_equal(got, want)
