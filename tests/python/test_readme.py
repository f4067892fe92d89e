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


def test_the_type_stub_names_what_the_module_has_with_its_keywords():
    import ast
    import inspect

    stub = ast.parse(open(os.path.join(os.path.dirname(__file__), "..", "..", "src", "python",
                                       "vastrel.pyi"), encoding="utf-8").read())
    functions = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name for node in stub.body if isinstance(node, ast.ClassDef)}
    public = {name for name in dir(vastrel) if not name.startswith("_")}
    assert public == set(functions) | (classes - {"Codec"}) | {"LENSES"}
    for name, node in functions.items():
        # pybind11's signature line, the first line of the docstring.
        signature = getattr(vastrel, name).__doc__.splitlines()[0]
        stub_keywords = [a.arg for a in node.args.args + node.args.kwonlyargs]
        module_keywords = re.findall(r"(\w+): ", signature[signature.index("("):])
        assert stub_keywords == module_keywords, name
    assert inspect.isclass(vastrel.Frames)
