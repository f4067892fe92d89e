"""vastrel.read and vastrel.write: the project's readers and writers, with
the command line's refusals as Python exceptions."""

import os

import numpy as np
import pytest

import vastrel
from conftest import FIXTURES, SAMPLE, render_message

PICTURE = (np.arange(33 * 47 * 3) % 251).astype(np.uint8).reshape(33, 47, 3)


@pytest.mark.parametrize("name", ["odd.png", "odd.bmp"])
def test_lossless_writers_round_trip_an_odd_size(name, tmp_path):
    vastrel.write(tmp_path / name, PICTURE)
    np.testing.assert_array_equal(vastrel.read(tmp_path / name), PICTURE)


def test_rgba_and_grey_pictures_keep_their_channels(tmp_path):
    rgba = np.dstack([PICTURE, np.full((33, 47), 7, np.uint8)])
    vastrel.write(tmp_path / "rgba.png", rgba)
    np.testing.assert_array_equal(vastrel.read(tmp_path / "rgba.png"), rgba)
    assert vastrel.read(os.path.join(FIXTURES, "grey.jpg")).shape[2] == 1


def test_a_jpeg_is_close_to_its_picture(tmp_path):
    vastrel.write(str(tmp_path / "lossy.jpg"), PICTURE)
    error = np.abs(vastrel.read(tmp_path / "lossy.jpg").astype(int) - PICTURE)
    assert error.mean() < 40


def test_reading_refusals_are_the_command_lines(tmp_path):
    garbage = tmp_path / "garbage.png"
    garbage.write_bytes(b"not a picture at all")
    unknown = tmp_path / "picture.tiff"
    unknown.write_bytes(b"II*\0")
    output = tmp_path / "out.png"
    cases = [
        (tmp_path / "missing.png", FileNotFoundError),
        (tmp_path, IsADirectoryError),
        (unknown, ValueError),
        (garbage, ValueError),
    ]
    for path, error in cases:
        with pytest.raises(error) as refusal:
            vastrel.read(path)
        # vastrel-render also tries a name that no reader takes as a clip, and
        # says so; vastrel.read reads pictures only.
        expected = render_message(path, output).removesuffix(
            ", and FFmpeg finds no movie in it")
        assert str(refusal.value).endswith(expected), path


def test_writing_refusals_are_the_command_lines_and_keep_the_file(tmp_path):
    kept = tmp_path / "kept.png"
    vastrel.write(kept, PICTURE)
    before = kept.read_bytes()
    with pytest.raises(ValueError) as refusal:
        vastrel.write(tmp_path / "picture.gif", PICTURE)
    assert str(refusal.value) == render_message(SAMPLE, tmp_path / "picture.gif")
    with pytest.raises(FileNotFoundError, match="cannot write .*: No such file or directory"):
        vastrel.write(tmp_path / "no" / "folder.png", PICTURE)
    with pytest.raises(ValueError, match="picture: expected"):
        vastrel.write(kept, PICTURE.astype(np.int16))
    assert kept.read_bytes() == before
