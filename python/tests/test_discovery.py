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


@pytest.mark.parametrize("content", [
    b"",
    b"\n",
    b"2000",  # no line feed: not a port file written whole
    b"2000\n\n",
    b" 2000\n",
    b"+2000\n",
    b"20 00\n",
    b"0x7d0\n",
    b"2000\r\n",
    b"\xd9\xa2\xd9\xa0\xd9\xa0\xd9\xa0\n",  # Arabic-Indic digits are no port
    b"0\n",
    b"65536\n",
    b"9" * 40 + b"\n",
])
def test_malformed_port_file(tmp_path, content):
    (tmp_path / "vutengine.port").write_bytes(content)
    with pytest.raises(NoAgentError, match="port file .* is malformed") as caught:
        find_agent(str(tmp_path))
    assert caught.value.reason == NoAgentError.MALFORMED_PORT_FILE


@pytest.mark.parametrize("content", [b"12ab\n", b"", b"0\n", b"4321", "FIFO"])
def test_a_process_id_that_is_not_one_is_left_unknown(tmp_path, make_fifo, content):
    (tmp_path / "vutengine.port").write_bytes(b"2000\n")
    if content == "FIFO":
        make_fifo(tmp_path / "vutengine.processid")
    else:
        (tmp_path / "vutengine.processid").write_bytes(content)
    assert find_agent(str(tmp_path)) == AgentAddress(str(tmp_path), 2000, None)


@pytest.mark.parametrize("layout, says, reason", [
    ("no directory", "port-file directory .* does not exist", NoAgentError.NO_DIRECTORY),
    ("no port file", "vutengine.port does not exist", NoAgentError.NO_PORT_FILE),
    ("port file is a directory", "cannot be read", NoAgentError.UNREADABLE_PORT_FILE),
    ("port file is a FIFO", r"cannot be read: it is not a regular file \(a FIFO\)",
     NoAgentError.UNREADABLE_PORT_FILE),
    ("port file is a symbolic link", "cannot be read: it is a symbolic link",
     NoAgentError.UNREADABLE_PORT_FILE),
])
def test_no_agent(tmp_path, make_fifo, layout, says, reason):
    directory = tmp_path / "run"
    port_file = directory / "vutengine.port"
    if layout != "no directory":
        directory.mkdir()
    if layout == "port file is a directory":
        port_file.mkdir()
    elif layout == "port file is a FIFO":
        make_fifo(port_file)
    elif layout == "port file is a symbolic link":
        (tmp_path / "elsewhere").write_bytes(b"2000\n")
        port_file.symlink_to(tmp_path / "elsewhere")
    with pytest.raises(NoAgentError, match=says) as caught:
        find_agent(str(directory))
    assert caught.value.reason == reason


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
