"""The README's notebook example runs as it stands, from the sample's folder,
with matplotlib drawing off screen."""

import os
import re
import shutil
import subprocess
import sys

import vastrel
from conftest import SAMPLE

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def test_the_readme_example_runs(tmp_path):
    text = open(README, encoding="utf-8").read()
    section = text[text.index("## From Python"):]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shutil.copy(SAMPLE, tmp_path / "starfield.png")
    environment = dict(os.environ, MPLBACKEND="Agg",
                       PYTHONPATH=os.path.dirname(vastrel.__file__))
    done = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, env=environment,
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "crossing.mp4").stat().st_size > 0
