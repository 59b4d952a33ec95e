"""Finding the agent: the default directory and the checks of the port and process-id files."""

from __future__ import annotations

from pathlib import Path

import pytest

from tarvo_connect import AgentAddress, NoAgentError, default_port_file_dir, find_agent


@pytest.mark.parametrize("runtime, expected", [
    ("/run/user/1000", "/run/user/1000/tarvo"),
    ("relative/dir", "{home}/.tarvo/run"),  # only an absolute XDG_RUNTIME_DIR counts
    ("", "{home}/.tarvo/run"),
    (None, "{home}/.tarvo/run"),
])
def test_default_port_file_dir(monkeypatch, tmp_path, runtime, expected):
    monkeypatch.setenv("HOME", str(tmp_path))
    if runtime is None:
        monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    else:
        monkeypatch.setenv("XDG_RUNTIME_DIR", runtime)
    assert default_port_file_dir() == expected.format(home=tmp_path)


def test_find_agent_reads_both_files(tmp_path):
    (tmp_path / "vutengine.port").write_bytes(b"2345\n")
    (tmp_path / "vutengine.processid").write_bytes(b"4321\n")
    assert find_agent(str(tmp_path)) == AgentAddress(str(tmp_path), 2345, 4321)


def test_find_agent_without_process_id_file(tmp_path):
    # Secondary listeners write only the port file.
    (tmp_path / "vutengine.port").write_bytes(b"65535\n")
    assert find_agent(str(tmp_path)) == AgentAddress(str(tmp_path), 65535, None)


def test_find_agent_uses_the_default_directory(monkeypatch, tmp_path):
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    (tmp_path / "tarvo").mkdir()
    (tmp_path / "tarvo" / "vutengine.port").write_bytes(b"2000\n")
    assert find_agent().port_file_dir == str(tmp_path / "tarvo")


@pytest.mark.parametrize("content, says", [
    (b"", "malformed"),
    (b"\n", "malformed"),
    (b"2000", "malformed"),  # no line feed: not a port file written whole
    (b"2000\n\n", "malformed"),
    (b" 2000\n", "malformed"),
    (b"+2000\n", "malformed"),
    (b"20 00\n", "malformed"),
    (b"0x7d0\n", "malformed"),
    (b"2000\r\n", "malformed"),
    (b"\xd9\xa2\xd9\xa0\xd9\xa0\xd9\xa0\n", "malformed"),  # Arabic-Indic digits are no port
    (b"0\n", "not from 1 to 65535"),
    (b"65536\n", "not from 1 to 65535"),
    (b"9" * 40 + b"\n", "malformed"),
])
def test_malformed_port_file(tmp_path, content, says):
    (tmp_path / "vutengine.port").write_bytes(content)
    with pytest.raises(NoAgentError, match=says) as caught:
        find_agent(str(tmp_path))
    assert "port file" in str(caught.value)


def test_malformed_process_id_file(tmp_path):
    (tmp_path / "vutengine.port").write_bytes(b"2000\n")
    (tmp_path / "vutengine.processid").write_bytes(b"12ab\n")
    with pytest.raises(NoAgentError, match="process-id file .* is malformed"):
        find_agent(str(tmp_path))


@pytest.mark.parametrize("layout, says", [
    ("no directory", "port-file directory .* does not exist"),
    ("no port file", "vutengine.port does not exist"),
])
def test_no_agent(tmp_path, layout, says):
    directory = tmp_path / "run"
    if layout == "no port file":
        directory.mkdir()
    with pytest.raises(NoAgentError, match=says):
        find_agent(str(directory))


def test_no_home_and_no_runtime_dir(monkeypatch):
    monkeypatch.delenv("XDG_RUNTIME_DIR", raising=False)
    monkeypatch.setenv("HOME", "")
    monkeypatch.setattr("os.path.expanduser", lambda path: path)
    with pytest.raises(NoAgentError, match="no home directory"):
        default_port_file_dir()


def test_port_file_directory_is_made_absolute(tmp_path, monkeypatch):
    (tmp_path / "run").mkdir()
    (tmp_path / "run" / "vutengine.port").write_bytes(b"2000\n")
    monkeypatch.chdir(tmp_path)
    assert find_agent("run").port_file_dir == str(Path(tmp_path, "run"))
