"""What the module's tests share: the module, vastrel-render to compare
with, and the pictures they lens."""

import os
import subprocess

import pytest

import vastrel

RENDER = os.environ["VASTREL_RENDER"]
SAMPLE = os.environ["VASTREL_SAMPLE"]
FIXTURES = os.path.join(os.environ["VASTREL_FIXTURES"], "faults")


def run_render(*arguments):
    """vastrel-render's exit status and standard error."""
    done = subprocess.run([RENDER, "--quiet", *map(str, arguments)],
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stderr


def render_message(*arguments):
    """vastrel-render's message for a refusal: its first line, unprefixed."""
    status, stderr = run_render(*arguments)
    assert status != 0, stderr
    first = stderr.splitlines()[0]
    assert first.startswith("vastrel-render: ")
    return first[len("vastrel-render: "):]


def options_of(keywords):
    """The command line of the module's keywords: bh_x=0.3 is --bh-x 0.3."""
    arguments = []
    for name, value in keywords.items():
        if name == "animate":
            for quantity, (start, end) in value.items():
                arguments += ["--animate", f"{quantity}={start!r}:{end!r}"]
        else:
            arguments += ["--" + name.replace("_", "-"), str(value)]
    return arguments


@pytest.fixture(scope="session")
def sample():
    return SAMPLE


@pytest.fixture(scope="session")
def module():
    return vastrel
