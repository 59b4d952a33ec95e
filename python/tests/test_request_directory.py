"""Private request directories: fresh, 0700, under $QorTemp or ~/.tarvo/tmp, removed unless
kept, and removed without following links."""

from __future__ import annotations

import os
import stat

import pytest

from conftest import OTHER_UID
from tarvo_connect import RequestDirectory, TarvoError, remove_request_directory


def mode_of(path) -> int:
    return stat.S_IMODE(os.lstat(path).st_mode)


def test_fresh_private_directories_under_qortemp(requests_base):
    with RequestDirectory() as first, RequestDirectory() as second:
        assert first.path != second.path
        for made in (first, second):
            assert os.path.dirname(made.path) == str(requests_base)
            assert mode_of(made.path) == 0o700
    assert not os.path.exists(first.path) and not os.path.exists(second.path)


def test_kept_directory_stays(requests_base):
    with RequestDirectory() as kept:
        kept.keep()
        (requests_base / os.path.basename(kept.path) / "Response.xml").write_text("<r/>")
    assert os.path.isfile(os.path.join(kept.path, "Response.xml"))
    kept.remove()
    assert not os.path.exists(kept.path)
    with RequestDirectory(keep=True) as also_kept:
        pass
    assert os.path.isdir(also_kept.path)


def test_removed_when_the_block_fails(requests_base):
    with pytest.raises(RuntimeError):
        with RequestDirectory() as request:
            raise RuntimeError("the connector failed")
    assert not os.path.exists(request.path)


def test_default_base_is_made_private_under_home(monkeypatch, tmp_path, umask_022):
    monkeypatch.delenv("QorTemp", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    with RequestDirectory() as request:
        assert os.path.dirname(request.path) == str(tmp_path / ".tarvo" / "tmp")
        # The parent made on the way is the kit's own too.
        assert (mode_of(tmp_path / ".tarvo"), mode_of(tmp_path / ".tarvo" / "tmp")) == \
            (0o700, 0o700)


def chown_to_another_user(path: str) -> None:
    if os.geteuid() != 0:
        pytest.skip("a directory of another user needs root (chown)")
    os.chown(path, OTHER_UID, -1)


@pytest.mark.parametrize("spoil, says", [
    (lambda base: os.chmod(base, 0o755), None),  # made with the usual umask
    (lambda base: os.chmod(base, 0o750), None),
    (lambda base: os.chmod(base, 0o711), None),
    (lambda base: os.chmod(base, 0o770), "the group or others may write to it"),
    (lambda base: os.chmod(base, 0o702), "the group or others may write to it"),
    (lambda base: os.chmod(base, 0o1777), "the group or others may write to it"),
    (lambda base: (os.rmdir(base), os.symlink("/tmp", base)), "it is a symbolic link"),
    (lambda base: (os.rmdir(base), open(base, "w").close()),
     r"it is not a directory \(a regular file\)"),
    (chown_to_another_user, "it belongs to another user"),
], ids=["0755", "0750", "0711", "0770", "0702", "01777", "link", "file", "another user's"])
def test_the_default_base_follows_the_directory_rule(monkeypatch, tmp_path, spoil, says):
    monkeypatch.delenv("QorTemp", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    base = tmp_path / ".tarvo" / "tmp"
    base.mkdir(parents=True, mode=0o700)
    spoil(str(base))
    if says is None:
        with RequestDirectory() as request:
            assert os.path.dirname(request.path) == str(base)
    else:
        with pytest.raises(TarvoError, match=f"directory {base} is refused: {says}"):
            RequestDirectory()


def test_explicit_base_must_exist(tmp_path):
    with pytest.raises(TarvoError, match="cannot make a request directory"):
        RequestDirectory(str(tmp_path / "missing"))
    with RequestDirectory(str(tmp_path)) as request:
        assert os.path.dirname(request.path) == str(tmp_path)


def test_removal_does_not_follow_links(requests_base, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "precious.txt").write_text("keep")
    request = RequestDirectory()
    os.symlink(outside, os.path.join(request.path, "link-to-dir"))
    os.symlink(outside / "precious.txt", os.path.join(request.path, "link-to-file"))
    os.mkdir(os.path.join(request.path, "sub"))
    request.remove()
    assert not os.path.exists(request.path)
    assert (outside / "precious.txt").read_text() == "keep"


def test_remove_request_directory_leaves_a_link_and_a_missing_path_alone(tmp_path):
    real = tmp_path / "real"
    real.mkdir()
    (real / "file").write_text("x")
    link = tmp_path / "link"
    link.symlink_to(real)
    remove_request_directory(link)
    remove_request_directory(tmp_path / "missing")
    assert (real / "file").exists() and link.is_symlink()
