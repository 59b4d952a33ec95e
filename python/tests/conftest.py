"""Fixtures: the real tarvo-agent in temporary directories, and listeners of other users.

The agent is the one CMake built (TARVO_AGENT_PATH); without it the tests that need it are
skipped, so the pure tests still run by hand.
"""

from __future__ import annotations

import os
import select
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path
from typing import Iterator, List, Optional

import pytest

AGENT_START_SECONDS = 60.0  # generous: a sanitizer build on a loaded machine starts slowly
AGENT_STOP_SECONDS = 60.0
FIFO_RELEASE_SECONDS = 5.0
OTHER_UID = 65534  # "nobody"


def _agent_path() -> Optional[str]:
    path = os.environ.get("TARVO_AGENT_PATH", "")
    return path if path and os.access(path, os.X_OK) else None


def on_threads(work, count: int) -> list:
    """Runs ``work(i)`` for i in range(count), each on a thread of its own, all at once; gives
    what they raised, for the test's thread to report."""
    failures: list = []

    def run(worker: int) -> None:
        try:
            work(worker)
        except BaseException as error:  # noqa: B902 - reported by the caller
            failures.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return failures


def wait_for(predicate, seconds: float, what: str) -> None:
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() >= deadline:
            raise AssertionError(f"{what} did not happen within {seconds} s")
        time.sleep(0.02)


class RunningAgent:
    """A tarvo-agent process with its own port-file and temporary directories."""

    def __init__(self, root: Path, extra: List[str]) -> None:
        path = _agent_path()
        if path is None:
            pytest.skip("TARVO_AGENT_PATH does not name a built tarvo-agent")
        self.port_file_dir = root / "run"
        self.temp_dir = root / "agent-tmp"
        self.log = root / "agent.log"
        for d in (self.port_file_dir, self.temp_dir):
            d.mkdir(mode=0o700)
        self.killed = False
        self._log_stream = open(self.log, "wb")
        self._command = [path, "--port-file-dir", str(self.port_file_dir),
                         "--temp-dir", str(self.temp_dir), *extra]
        self._start(self._command)

    def _start(self, command: List[str]) -> None:
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=self._log_stream, stderr=subprocess.STDOUT)
        # The port file is written once the socket listens; the process-id file beside it.
        pid_file = self.port_file_dir / "vutengine.processid"
        wait_for(lambda: self.process.poll() is not None or
                 ((self.port_file_dir / "vutengine.port").exists() and pid_file.exists() and
                  pid_file.read_text() == f"{self.process.pid}\n"),
                 AGENT_START_SECONDS, "the agent's start")
        if self.process.poll() is not None:
            raise AssertionError(f"tarvo-agent ended at once:\n{self.log.read_text()}")

    def restart(self, *extra: str) -> None:
        """Stops the agent (SIGTERM; unless it was killed) and starts it again in the same
        directories, with ``extra`` flags added: as a user does who starts the agent once more.
        The new agent clears what a killed one left."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(AGENT_STOP_SECONDS)
        assert self.killed or code == 0, \
            f"tarvo-agent ended with status {code}:\n{self.log.read_text()}"
        self._start(self._command + list(extra))
        self.killed = False

    def kill(self) -> None:
        """Ends the agent at once (SIGKILL), as a crash would."""
        self.killed = True
        self.process.kill()

    @property
    def port(self) -> int:
        return int((self.port_file_dir / "vutengine.port").read_text())

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(AGENT_STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self._log_stream.close()
        return code

    def clear_after_kill(self) -> None:
        """Clears what the killed agent left (its shared-memory areas and files) the way a user's
        next start does: an agent started in the same directories clears it, and is stopped."""
        with open(self.log, "ab") as log:
            successor = subprocess.Popen(self._command, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        pid_file = self.port_file_dir / "vutengine.processid"

        def serving() -> bool:
            try:
                own = pid_file.read_text() == f"{successor.pid}\n"
            except OSError:
                own = False
            return own and (self.port_file_dir / "vutengine.port").exists()

        try:
            wait_for(lambda: successor.poll() is not None or serving(), AGENT_START_SECONDS,
                     "the start of the agent that clears after a killed one")
        finally:
            if successor.poll() is None:
                successor.send_signal(signal.SIGTERM)
            successor.wait(AGENT_STOP_SECONDS)


@pytest.fixture
def umask_022() -> Iterator[None]:
    """The usual umask, under which a directory made without a mode is 0755."""
    previous = os.umask(0o022)
    yield
    os.umask(previous)


@pytest.fixture
def requests_base(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The base of the request directories (QorTemp), private to the test."""
    base = tmp_path / "requests"
    base.mkdir(mode=0o700)
    monkeypatch.setenv("QorTemp", str(base))
    return base


@pytest.fixture
def start_agent(tmp_path: Path, requests_base: Path):
    """Starts agents (with extra flags); each is stopped at the end of the test."""
    agents: List[RunningAgent] = []

    def start(*extra: str) -> RunningAgent:
        root = tmp_path / f"agent{len(agents)}"
        root.mkdir()
        agents.append(RunningAgent(root, list(extra)))
        return agents[-1]

    yield start
    # An agent that was not killed ends with status 0 after SIGTERM or a logout (a sanitizer
    # build ends otherwise when it found a fault).
    troubles = []
    for agent in agents:
        code = agent.stop()
        if agent.killed:
            agent.clear_after_kill()
        elif code != 0:
            troubles.append(f"tarvo-agent ended with status {code}:\n{agent.log.read_text()}")
    assert not troubles, "\n".join(troubles)


@pytest.fixture
def agent(start_agent) -> RunningAgent:
    return start_agent()


class ForeignListener:
    """A listening socket on 127.0.0.1 in a child process that runs as another user. The child
    is forked (not started from an interpreter on disk, which that user may not be able to run)
    and makes its socket after setuid, so the socket is that user's."""

    def __init__(self, accept: bool) -> None:
        port_read, port_write = os.pipe()
        self._stop_read, self._stop_write = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:  # the child: never returns into pytest
            try:
                os.close(port_read)
                os.close(self._stop_write)
                os.setgroups([])
                os.setgid(OTHER_UID)
                os.setuid(OTHER_UID)
                server = socket.socket()
                server.bind(("127.0.0.1", 0))
                server.listen(8)
                os.write(port_write, b"%d\n" % server.getsockname()[1])
                watch = [self._stop_read, server] if accept else [self._stop_read]
                held = []
                while self._stop_read not in select.select(watch, [], [])[0]:
                    held.append(server.accept()[0])
            finally:
                os._exit(0)
        os.close(port_write)
        os.close(self._stop_read)
        with os.fdopen(port_read, "rb") as stream:
            line = stream.readline()
        if not line:
            os.waitpid(self.pid, 0)
            raise AssertionError("the listener of another user did not start")
        self.port = int(line)

    def stop(self) -> None:
        os.close(self._stop_write)  # the child sees the end of its pipe and ends
        os.waitpid(self.pid, 0)


@pytest.fixture
def foreign_listener() -> Iterator:
    """Makes listeners of another user (uid 65534); needs root, else the test is skipped."""
    if os.geteuid() != 0:
        pytest.skip("a listener of another user needs root (setuid in a child process)")
    listeners: List[ForeignListener] = []

    def make(accept: bool = False) -> ForeignListener:
        listeners.append(ForeignListener(accept))
        return listeners[-1]

    yield make
    for listener in listeners:
        listener.stop()


@pytest.fixture
def own_listener() -> Iterator[socket.socket]:
    """A listening socket of this user on 127.0.0.1 (it accepts nothing)."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    yield server
    server.close()


def write_port_file(directory: Path, port: int) -> Path:
    directory.mkdir(mode=0o700, exist_ok=True)
    (directory / "vutengine.port").write_text(f"{port}\n")
    return directory


@pytest.fixture
def make_fifo() -> Iterator:
    """Makes FIFOs where the kit expects a file. A read that blocks on one (the fault the tests
    look for) is ended after a few seconds by a writer that opens and closes the FIFO, and the
    test then fails instead of hanging."""
    made: List[Path] = []
    blocked: List[Path] = []
    stop = threading.Event()

    def release() -> None:
        while not stop.wait(FIFO_RELEASE_SECONDS):
            for path in list(made):
                try:
                    os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))  # ENXIO: no reader
                    blocked.append(path)
                except OSError:
                    pass

    releaser = threading.Thread(target=release, daemon=True)
    releaser.start()

    def make(path: Path) -> Path:
        os.mkfifo(path, 0o600)
        made.append(path)
        return path

    yield make
    stop.set()
    releaser.join()
    assert not blocked, f"a read blocked on the FIFO {blocked[0]}"
