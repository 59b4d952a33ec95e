"""The build backend of the Python connector kit: builds its wheel and its source archive with
nothing but the standard library, so that pip installs the kit offline with any Python 3.9 or
newer, whether setuptools and wheel are there or not.

pip imports this module from the source tree (``backend-path`` in pyproject.toml) and calls the
hooks below: ``prepare_metadata_for_build_wheel`` and ``build_wheel`` for an install,
``build_sdist`` for a source archive, ``build_editable`` for ``pip install -e``. What is built:
the package named after the project (``tarvo_connect/``, every file but compiled ones), and the
metadata from the ``[project]`` table of pyproject.toml. Archives are written under a temporary
name and renamed, with fixed times (``SOURCE_DATE_EPOCH`` when set), so the same tree gives the
same bytes. Nothing is written into the source tree.

Thread-safety: stateless functions.
"""

from __future__ import annotations

import base64
import csv
import gzip
import hashlib
import io
import json
import os
import re
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Sequence, Tuple, Union

SOURCE_ROOT = Path(__file__).resolve().parent.parent
BACKEND_DIR = Path(__file__).resolve().parent.name
# The earliest time a zip archive can hold (1980-01-01).
_ZIP_EPOCH = 315532800
_WHEEL_TAG = "py3-none-any"
# What the metadata is made of; any other key of [project] is refused rather than dropped.
_STRING_KEYS = ("name", "version", "description", "readme", "requires-python")
_LIST_KEYS = ("classifiers", "dependencies", "keywords")
_NAME = re.compile(r"[A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?")
_VERSION = re.compile(r"[0-9]+(\.[0-9]+)*((a|b|rc)[0-9]+)?(\.post[0-9]+)?(\.dev[0-9]+)?")
_SKIPPED_DIRS = ("__pycache__", ".pytest_cache")
_SKIPPED_SUFFIXES = (".pyc", ".pyo")
_SDIST_EXTRAS = ("tests",)  # shipped in the source archive, not in the wheel

Project = Dict[str, Union[str, List[str]]]


class BuildError(Exception):
    """pyproject.toml or the tree cannot be built from; the message says what to mend."""


# --- pyproject.toml ------------------------------------------------------------------------

_TOKEN = re.compile(r'[ \t\r\n]*(?:(#[^\n]*)|("(?:[^"\\\n]|\\.)*")|([=\[\],])|([A-Za-z0-9_-]+))')


def _tokens(text: str, first_line: int) -> Iterator[Tuple[str, str, int]]:
    position = 0
    while True:
        match = _TOKEN.match(text, position)
        line = first_line + text.count("\n", 0, position)
        if match is None:
            if text[position:].strip():
                raise BuildError(f"pyproject.toml line {line}: [project] holds TOML this backend "
                                 f"does not read (keys with strings or arrays of strings only)")
            return
        position = match.end()
        comment, string, punctuation, bare = match.groups()
        if string is not None:
            yield "string", string, line
        elif punctuation is not None:
            yield punctuation, punctuation, line
        elif bare is not None:
            yield "key", bare, line


def _string(token: str, line: int) -> str:
    try:
        return json.loads(token, strict=False)  # a TOML basic string without \U or \e is one
    except ValueError:
        raise BuildError(f"pyproject.toml line {line}: the string {token} uses an escape this "
                         f"backend does not read") from None


def _read_project_table(text: str) -> Project:
    """The [project] table as far as this backend needs TOML: keys whose values are strings or
    arrays of strings. Used where the standard library has no TOML reader (before 3.11)."""
    lines = text.split("\n")
    headers = [(number, match.group(1)) for number, match in
               ((n, re.match(r"\s*\[\[?\s*([^\]]*?)\s*\]", line)) for n, line in enumerate(lines))
               if match is not None]
    for number, name in headers:
        if name.startswith("project."):
            raise BuildError(f"pyproject.toml line {number + 1}: [{name}] is not read by this "
                             f"backend")
    starts = [number for number, name in headers if name == "project"]
    if not starts:
        raise BuildError("pyproject.toml has no [project] table")
    start = starts[0] + 1
    end = min([number for number, _ in headers if number >= start] + [len(lines)])
    project: Project = {}
    tokens = _tokens("\n".join(lines[start:end]), start + 1)
    for kind, key, line in tokens:
        if kind != "key" or next(tokens, ("", "", line))[0] != "=":
            raise BuildError(f"pyproject.toml line {line}: expected 'key = value' in [project]")
        kind, value, line = next(tokens, ("", "", line))
        if kind == "string":
            project[key] = _string(value, line)
        elif kind == "[":
            items: List[str] = []
            for kind, value, line in tokens:
                if kind == "]":
                    break
                if kind == "string":
                    items.append(_string(value, line))
                elif kind != ",":
                    raise BuildError(f"pyproject.toml line {line}: {key} holds something other "
                                     f"than strings")
            else:
                raise BuildError(f"pyproject.toml: the array {key} is not closed")
            project[key] = items
        else:
            raise BuildError(f"pyproject.toml line {line}: {key} is neither a string nor an "
                             f"array of strings")
    return project


def read_project(root: Path = SOURCE_ROOT) -> Project:
    """The [project] table of ``root``/pyproject.toml, checked."""
    text = (root / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib  # Python 3.11 and newer
    except ImportError:
        project = _read_project_table(text)
    else:
        project = tomllib.loads(text).get("project")
        if not isinstance(project, dict):
            raise BuildError("pyproject.toml has no [project] table")
    for key, value in project.items():
        if key in _STRING_KEYS and isinstance(value, str):
            continue
        if key in _LIST_KEYS and isinstance(value, list) and all(isinstance(v, str)
                                                                 for v in value):
            continue
        raise BuildError(f"pyproject.toml: [project] {key} is not read by this backend (it "
                         f"reads {', '.join(_STRING_KEYS)} as strings and "
                         f"{', '.join(_LIST_KEYS)} as arrays of strings)")
    for key in _STRING_KEYS:
        if "\n" in str(project.get(key, "")):
            raise BuildError(f"pyproject.toml: [project] {key} must be one line")
    for key, pattern in (("name", _NAME), ("version", _VERSION)):
        value = project.get(key)
        if not isinstance(value, str) or not pattern.fullmatch(value):
            raise BuildError(f"pyproject.toml: [project] needs a usable {key}, not {value!r}")
    return project


# --- what goes into the archives -------------------------------------------------------------

def _distribution(project: Project) -> str:
    """The name as archive file names write it: lower case, runs of '-', '_' and '.' as '_'."""
    return re.sub(r"[-_.]+", "_", str(project["name"])).lower()


def _metadata(project: Project, root: Path) -> bytes:
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}",
             f"Version: {project['version']}"]
    if project.get("description"):
        lines.append(f"Summary: {project['description']}")
    if project.get("keywords"):
        lines.append(f"Keywords: {','.join(project['keywords'])}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    if project.get("requires-python"):
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    body = ""
    readme = project.get("readme")
    if readme:
        path = root / str(readme)
        kinds = {".md": "text/markdown", ".rst": "text/x-rst"}
        lines.append(f"Description-Content-Type: {kinds.get(path.suffix.lower(), 'text/plain')}")
        body = path.read_text(encoding="utf-8")
    return ("\n".join(lines) + "\n\n" + body).encode("utf-8")


def _wheel_file() -> bytes:
    return (f"Wheel-Version: 1.0\nGenerator: tarvo_build\nRoot-Is-Purelib: true\n"
            f"Tag: {_WHEEL_TAG}\n").encode("utf-8")


def _files_under(root: Path, top: str) -> List[str]:
    """Every file below ``root``/``top`` as a path relative to ``root`` ('/'-separated), sorted,
    without compiled files and caches."""
    found: List[str] = []
    for directory, subdirectories, files in os.walk(root / top):
        subdirectories[:] = sorted(d for d in subdirectories if d not in _SKIPPED_DIRS)
        for name in files:
            if not name.endswith(_SKIPPED_SUFFIXES):
                found.append((Path(directory) / name).relative_to(root).as_posix())
    return sorted(found)


def _package_files(project: Project, root: Path) -> List[str]:
    package = _distribution(project)
    if not (root / package / "__init__.py").is_file():
        raise BuildError(f"no package {package}/ (with an __init__.py) beside pyproject.toml")
    return _files_under(root, package)


def _epoch() -> int:
    try:
        return max(int(os.environ["SOURCE_DATE_EPOCH"]), _ZIP_EPOCH)
    except (KeyError, ValueError):
        return _ZIP_EPOCH


def _write_atomically(directory: str, name: str, data: bytes) -> str:
    descriptor, temporary = tempfile.mkstemp(prefix=f".{name}.", dir=directory)
    try:
        with os.fdopen(descriptor, "wb") as stream:
            stream.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, os.path.join(directory, name))
    except BaseException:
        os.unlink(temporary)
        raise
    return name


def _record_line(name: str, data: bytes) -> List[str]:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, f"sha256={digest}", str(len(data))]


def _wheel(directory: str, project: Project, root: Path,
           entries: Sequence[Tuple[str, bytes]]) -> str:
    distribution, version = _distribution(project), str(project["version"])
    dist_info = f"{distribution}-{version}.dist-info"
    entries = list(entries) + [(f"{dist_info}/METADATA", _metadata(project, root)),
                               (f"{dist_info}/WHEEL", _wheel_file())]
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for name, data in entries:
        writer.writerow(_record_line(name, data))
    writer.writerow([f"{dist_info}/RECORD", "", ""])
    entries.append((f"{dist_info}/RECORD", record.getvalue().encode("utf-8")))
    stamp = time.gmtime(_epoch())[:6]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return _write_atomically(directory, f"{distribution}-{version}-{_WHEEL_TAG}.whl",
                             buffer.getvalue())


def _dist_info(directory: str, project: Project, root: Path) -> str:
    dist_info = f"{_distribution(project)}-{project['version']}.dist-info"
    target = Path(directory, dist_info)
    target.mkdir(parents=True, exist_ok=True)
    (target / "METADATA").write_bytes(_metadata(project, root))
    (target / "WHEEL").write_bytes(_wheel_file())
    return dist_info


# --- the hooks pip calls ---------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[dict] = None) -> str:
    return _dist_info(metadata_directory, read_project(), SOURCE_ROOT)


def prepare_metadata_for_build_editable(metadata_directory: str,
                                        config_settings: Optional[dict] = None) -> str:
    return prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    """Builds the wheel into ``wheel_directory`` and returns its file name."""
    project = read_project()
    entries = [(name, (SOURCE_ROOT / name).read_bytes())
               for name in _package_files(project, SOURCE_ROOT)]
    return _wheel(wheel_directory, project, SOURCE_ROOT, entries)


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    """A wheel whose .pth file puts the source tree on sys.path: edits take effect at once."""
    project = read_project()
    _package_files(project, SOURCE_ROOT)  # the package must be there
    pth = (str(SOURCE_ROOT) + "\n").encode("utf-8")
    return _wheel(wheel_directory, project, SOURCE_ROOT,
                  [(f"{_distribution(project)}.pth", pth)])


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    """Builds ``NAME-VERSION.tar.gz`` into ``sdist_directory`` and returns its file name: the
    package, this backend, the tests, pyproject.toml, the readme and PKG-INFO."""
    project = read_project()
    base = f"{_distribution(project)}-{project['version']}"
    names = ["pyproject.toml"] + _package_files(project, SOURCE_ROOT)
    names += _files_under(SOURCE_ROOT, BACKEND_DIR)
    for extra in _SDIST_EXTRAS:
        if (SOURCE_ROOT / extra).is_dir():
            names += _files_under(SOURCE_ROOT, extra)
    if project.get("readme"):
        names.append(str(project["readme"]))
    entries = [(name, (SOURCE_ROOT / name).read_bytes()) for name in sorted(set(names))]
    entries.append(("PKG-INFO", _metadata(project, SOURCE_ROOT)))
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buffer, mtime=_epoch()) as compressed:
        with tarfile.open(fileobj=compressed, mode="w", format=tarfile.PAX_FORMAT) as archive:
            for name, data in entries:
                info = tarfile.TarInfo(f"{base}/{name}")
                info.size, info.mtime, info.mode = len(data), _epoch(), 0o644
                archive.addfile(info, io.BytesIO(data))
    return _write_atomically(sdist_directory, f"{base}.tar.gz", buffer.getvalue())
