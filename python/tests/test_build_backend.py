"""The kit's own build backend: the wheel and the source archive it builds, the part of TOML it
reads without tomllib, and the offline install into a virtual environment that has neither
setuptools' wheel support nor a network."""

from __future__ import annotations

import base64
import csv
import email.parser
import hashlib
import importlib.util
import io
import itertools
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path
from types import ModuleType
from typing import Dict, List

import pytest

import tarvo_connect

SOURCE = Path(__file__).resolve().parent.parent
_loaded = itertools.count()


def load_backend(root: Path) -> ModuleType:
    """The backend as pip loads it: from the build_backend folder of the tree at ``root``."""
    spec = importlib.util.spec_from_file_location(f"tarvo_build_{next(_loaded)}",
                                                  root / "build_backend" / "tarvo_build.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def tree(root: Path) -> Dict[str, bytes]:
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def copy_of_source(target: Path) -> Path:
    shutil.copytree(SOURCE, target, ignore=shutil.ignore_patterns("__pycache__", "*.pyc",
                                                                  ".pytest_cache"))
    return target


def test_wheel_and_source_archive(tmp_path):
    source = copy_of_source(tmp_path / "src")
    # Compiled files left by an earlier run are no part of either archive.
    (source / "tarvo_connect" / "__pycache__").mkdir()
    (source / "tarvo_connect" / "__pycache__" / "thin.cpython-311.pyc").write_bytes(b"\0")
    before = tree(source)
    out = tmp_path / "out"
    out.mkdir()
    backend = load_backend(source)
    wheel_name = backend.build_wheel(str(out))
    sdist_name = backend.build_sdist(str(out))
    assert (wheel_name, sdist_name) == ("tarvo_connect-0.1.0-py3-none-any.whl",
                                        "tarvo_connect-0.1.0.tar.gz")
    assert tree(source) == before  # nothing written into the source tree
    assert sorted(os.listdir(out)) == sorted([wheel_name, sdist_name])  # no temporary left

    with zipfile.ZipFile(out / wheel_name) as wheel:
        contents = {name: wheel.read(name) for name in wheel.namelist()}
    dist_info = "tarvo_connect-0.1.0.dist-info"
    package = sorted(n for n in before if n.startswith("tarvo_connect/") and "__pycache__" not in n)
    assert sorted(contents) == sorted(package + [f"{dist_info}/{n}"
                                                 for n in ("METADATA", "WHEEL", "RECORD")])
    assert "tarvo_connect/py.typed" in contents
    rows = list(csv.reader(io.StringIO(contents[f"{dist_info}/RECORD"].decode())))
    assert sorted(row[0] for row in rows) == sorted(contents)
    for name, digest, size in rows:
        if name.endswith("RECORD"):
            assert (digest, size) == ("", "")
            continue
        expected = base64.urlsafe_b64encode(hashlib.sha256(contents[name]).digest())
        assert (digest, int(size)) == (f"sha256={expected.rstrip(b'=').decode()}",
                                       len(contents[name]))
    metadata = email.parser.BytesParser().parsebytes(contents[f"{dist_info}/METADATA"])
    assert (metadata["Name"], metadata["Version"], metadata["Requires-Python"]) == \
        ("tarvo-connect", tarvo_connect.__version__, ">=3.9")
    assert metadata.get_payload() == (source / "README.md").read_text()
    assert b"Tag: py3-none-any" in contents[f"{dist_info}/WHEEL"]

    with tarfile.open(out / sdist_name) as sdist:
        members = sorted(sdist.getnames())
        safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
        sdist.extractall(tmp_path / "unpacked", **safe)
    assert all(m.startswith("tarvo_connect-0.1.0/") for m in members)
    names = {m.split("/", 1)[1] for m in members}
    assert {"PKG-INFO", "pyproject.toml", "README.md", "build_backend/tarvo_build.py",
            "tests/conftest.py", "tarvo_connect/__init__.py"} <= names
    assert not [n for n in names if n.endswith(".pyc")]
    # The source archive builds the same wheel, byte for byte.
    again = tmp_path / "again"
    again.mkdir()
    unpacked = load_backend(tmp_path / "unpacked" / "tarvo_connect-0.1.0")
    assert unpacked.build_wheel(str(again)) == wheel_name
    assert (again / wheel_name).read_bytes() == (out / wheel_name).read_bytes()


def test_the_project_table_is_read_alike_without_tomllib():
    tomllib = pytest.importorskip("tomllib")  # before 3.11 the backend's own reader is all
    backend = load_backend(SOURCE)
    text = (SOURCE / "pyproject.toml").read_text()
    assert backend._read_project_table(text) == tomllib.loads(text)["project"]


@pytest.mark.parametrize("project, says", [
    ('name = "x"\nversion = "1.0"\nreadme = {file = "README.md"}', "line 7: .* does not read"),
    ("name = 'x'\nversion = \"1.0\"", "line 5: .* does not read"),
    ('"name" = "x"\nversion = "1.0"', "line 5: expected 'key = value'"),
    ('name = "x"\nversion = ["1.0"]\nkeywords = "k"\nx = =', "line 8: x is neither"),
    ('name = "x"\nversion = "1.0"\n\n[project.urls]\nhome = "h"', r"\[project.urls\] is not read"),
    ('name = "x"\nversion = "1.0"\nclassifiers = ["a", 1]', "something other than strings"),
    ('name = "x"\nversion = "1.0"\nclassifiers = ["a",', "is not closed"),
])
def test_toml_the_backend_does_not_read_is_refused(project, says):
    backend = load_backend(SOURCE)
    with pytest.raises(backend.BuildError, match=says):
        backend._read_project_table(f"[build-system]\nrequires = []\n\n[project]\n{project}\n")


@pytest.mark.parametrize("project, says", [
    ('name = "x"\nversion = "1.0"\nlicense = "MIT"', "license is not read"),
    ('name = "x"', "needs a usable version"),
    ('name = "x y"\nversion = "1.0"', "needs a usable name"),
    ('name = "x"\nversion = "1.0"\ndescription = "two\\nlines"', "must be one line"),
])
def test_a_project_table_the_metadata_cannot_carry_is_refused(tmp_path, project, says):
    (tmp_path / "pyproject.toml").write_text(f"[project]\n{project}\n")
    backend = load_backend(SOURCE)
    with pytest.raises(backend.BuildError, match=says):
        backend.read_project(tmp_path)


def run(command: List[str], cwd: Path) -> str:
    environment = {k: v for k, v in os.environ.items() if not k.startswith("PIP_")}
    environment.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1",
                       PIP_DISABLE_PIP_VERSION_CHECK="1")
    done = subprocess.run(command, cwd=cwd, env=environment, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, f"{' '.join(command)} failed:\n{done.stdout}"
    return done.stdout


def test_offline_install_into_a_bare_virtual_environment(tmp_path):
    # No system site packages: no wheel, and from Python 3.12 on no setuptools either.
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", str(venv)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if made.returncode != 0:
        pytest.skip(f"{sys.executable} cannot make a virtual environment with pip (Debian: "
                    f"python3-venv): {made.stdout.strip()}")
    source = copy_of_source(tmp_path / "src")
    pip = [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation",
           "--no-index"]
    run(pip + [str(source)], tmp_path)
    where = "import tarvo_connect, importlib.metadata as m; " \
            "print(tarvo_connect.__file__, m.version('tarvo-connect'))"
    location, version = run([str(venv / "bin" / "python"), "-c", where], tmp_path).split()
    assert location.startswith(str(venv)) and version == tarvo_connect.__version__
    # The source archive installs the same way.
    sdist = load_backend(source).build_sdist(str(tmp_path))
    run(pip + ["--force-reinstall", str(tmp_path / sdist)], tmp_path)
