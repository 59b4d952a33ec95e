"""The kit against the real tarvo-agent over real sockets: calls, failures, several requests in
flight from several threads, asynchronous commands, time-outs, secondary listeners, and the end
of a connection."""

from __future__ import annotations

import os
import socket
import threading
from pathlib import Path

import pytest

from conftest import on_threads, wait_for
from tarvo_connect import (Command, Connection, ConnectionLostError, FailureError, NoAgentError,
                           ProtocolError, ReplyLostError, RequestDirectory, TarvoError,
                           TarvoTimeoutError, write_command_document)

LONG = 60.0  # a reply that must come: only a hang could exceed it


def test_call_round_trip(agent, requests_base):
    tricky = 'a & b < c > "d" \t tab \n line é 漢'
    with Connection.open(str(agent.port_file_dir)) as conn:
        result = conn.call(Command("echo", colour="blue", text=tricky), LONG)
        assert conn.address.pid == agent.process.pid
    assert (result.root, result.get("result"), result.get("cname")) == ("response", "success",
                                                                          "echo")
    assert result.get("colour") == "blue" and result.get("text") == tricky
    assert result.get("cse") == "tarvo_connect"  # the connection's integration name
    assert os.listdir(requests_base) == []  # the request directory is gone


def test_own_integration_name_and_kept_directory(agent, requests_base):
    with Connection.open(str(agent.port_file_dir), cse="my-connector") as conn:
        status = conn.call(Command("status"), LONG, keep=True)
        own = conn.call(Command("status", cse="explicit"), LONG)
    assert status.get("cse") == "my-connector" and own.get("cse") == "explicit"
    assert status.get("port") == str(agent.port)
    assert sorted(os.listdir(status.dir)) == ["Request.xml", "Response.xml"]
    assert os.listdir(requests_base) == [os.path.basename(status.dir)]


def test_a_directory_of_the_callers_own_is_left_to_the_caller(agent):
    with Connection.open(str(agent.port_file_dir)) as conn, RequestDirectory() as request:
        result = conn.call(Command("ping"), LONG, directory=request)
        assert result.dir == request.path and os.path.isfile(result.path)


def broken_document(base: Path) -> str:
    with RequestDirectory(str(base), keep=True) as request:
        path = os.path.join(request.path, "Request.xml")
        with open(path, "w") as stream:
            stream.write('<command cname="ping" cse="c"')  # cut short
        return path


@pytest.mark.parametrize("case", ["unknown command", "unparseable document"])
def test_failure_documents(agent, requests_base, case):
    with Connection.open(str(agent.port_file_dir)) as conn:
        # A command that only a specific registry knows makes the listener choose one; from then
        # on the request processor reads the documents (and writes the failure documents).
        assert conn.call(Command("wlnInfo"), LONG).get("registry") == "VelTarvoWLNClientRegistry"
        command = Command("nosuchcommand") if case == "unknown command" \
            else broken_document(requests_base)
        with pytest.raises(FailureError) as caught:
            conn.call(command, LONG)
        kept = conn.call(command, LONG, raise_on_failure=False)
    error = caught.value
    assert error.result.is_failure and kept.is_failure
    if case == "unknown command":
        assert (error.reason, error.code) == ("Internal error occurred. ", "")
        assert error.result.get("cname") == "nosuchcommand"
        # The error names the command, not the response document, which is gone already.
        assert 'failure to "nosuchcommand"' in str(error)
        assert not os.path.exists(error.result.path)
    else:
        assert error.code == "RUV0391010657" and "Invalid request format" in error.reason
    assert error.reason.strip() in str(error) and kept.reason == error.reason
    assert error.result.path not in str(error)


def document_without_cname(base: Path) -> str:
    with RequestDirectory(str(base), keep=True) as request:
        path = os.path.join(request.path, "Request.xml")
        with open(path, "w") as stream:
            stream.write('<command cse="c"/>')
        return path


def test_listener_failure_goes_to_the_one_request_in_flight(agent, requests_base):
    # A document without a cname while the listener still chooses its registry gets the
    # listener's own failure reply, which names the agent's temporary directory.
    with Connection.open(str(agent.port_file_dir)) as conn:
        with pytest.raises(FailureError) as caught:
            conn.call(document_without_cname(requests_base), LONG)
        assert conn.unmatched_replies == []
    assert caught.value.reason == "Internal error occurred while processing request."
    assert caught.value.result.dir == str(agent.temp_dir)


def test_a_reply_that_cannot_be_placed_is_kept_aside(agent, requests_base):
    with Connection.open(str(agent.port_file_dir)) as conn:
        sleeping = conn.submit(Command("sleep", ms=30000))  # in flight for the whole test
        lost = conn.submit(document_without_cname(requests_base))
        # The listener's failure reply names no request directory, and two are in flight.
        wait_for(lambda: conn.unmatched_replies, LONG, "the listener's failure reply")
        with pytest.raises(TarvoTimeoutError, match="name no request directory"):
            conn.wait(lost, 0.05)
        assert len(conn.unmatched_replies) == 1 and not sleeping.answered


def test_several_in_flight_from_one_thread(agent):
    delays = [600, 450, 300, 150, 0]
    with Connection.open(str(agent.port_file_dir)) as conn:
        tickets = [conn.submit(Command("sleep", ms=ms)) for ms in delays]
        # Replies come in the order the commands finish; each goes to its own ticket.
        results = [conn.wait(ticket, LONG) for ticket in tickets]
        assert conn.in_flight == 0
    assert [r.get("ms") for r in results] == [str(ms) for ms in delays]
    assert len({r.dir for r in results}) == len(delays)


def test_several_in_flight_from_several_threads(agent):
    with Connection.open(str(agent.port_file_dir)) as conn:

        def work(worker: int) -> None:
            for round in range(4):
                token = f"w{worker}-r{round}"
                echoed = conn.call(Command("echo", token=token), LONG)
                assert echoed.get("token") == token
                ms = (worker * 37 + round * 53) % 200
                assert conn.call(Command("sleep", ms=ms), LONG).get("ms") == str(ms)

        assert on_threads(work, 8) == []


def test_asynchronous_command_and_its_final_document(agent, requests_base):
    with Connection.open(str(agent.port_file_dir)) as conn:
        accepted = conn.call(Command("longtask", synchronous=False, ms=3000), LONG)
        assert accepted.get("stage") == "accepted" and accepted.final_name == "Response.xml"
        assert os.path.isdir(accepted.dir)  # kept for the final document
        with pytest.raises(TarvoTimeoutError, match="did not appear") as caught:
            conn.wait_for_final(accepted, 0.1)
        assert isinstance(caught.value, TimeoutError)
        final = conn.wait_for_final(accepted, LONG)
        assert (final.get("stage"), final.get("ms")) == ("final", "3000")
        assert final.path == os.path.join(accepted.dir, "Response.xml")
        assert os.listdir(requests_base) == []  # removed once the final document was read
        synchronous = conn.call(Command("ping"), LONG)
        assert conn.wait_for_final(synchronous, 0.0) is synchronous


def test_a_final_document_not_followed_is_removed_on_close(agent, requests_base):
    with Connection.open(str(agent.port_file_dir)) as conn:
        accepted = conn.call(Command("longtask", synchronous=False, ms=200), LONG)
        assert os.path.isdir(accepted.dir)
    assert os.listdir(requests_base) == []


def test_time_out_and_wait_again(agent, requests_base):
    with Connection.open(str(agent.port_file_dir)) as conn:
        with pytest.raises(TimeoutError):  # the builtin catches it too
            conn.call(Command("sleep", ms=1500), 0.1)
        ticket = conn.submit(Command("sleep", ms=1000))
        with pytest.raises(TarvoTimeoutError, match="no reply to the request in"):
            conn.wait(ticket, 0.05)
        assert conn.wait(ticket, LONG).get("ms") == "1000"  # still in flight after a time-out
        assert conn.wait(ticket, 0.0).get("ms") == "1000"  # and the answer stays
        assert conn.call(Command("ping"), LONG).get("result") == "success"
        # Nobody can wait for the call that timed out: its directory goes once its reply came.
        wait_for(lambda: os.listdir(requests_base) == [], LONG, "removal of its directory")


def test_same_directory_twice_in_flight_is_refused(agent):
    with Connection.open(str(agent.port_file_dir)) as conn, RequestDirectory() as request:
        first = conn.submit(Command("sleep", ms=1000), directory=request)
        with pytest.raises(TarvoError, match="still in flight"):
            conn.submit(Command("ping"), directory=request)
        # The refused request did not overwrite the first one's document.
        assert conn.wait(first, LONG).get("ms") == "1000"


def test_secondary_listener(agent, tmp_path, umask_022):
    second = tmp_path / "made" / "second"
    with Connection.open(str(agent.port_file_dir)) as main:
        with main.launch_secondary(str(second), LONG) as secondary:
            assert secondary.port != main.port
            assert secondary.address.port_file_dir == str(second)
            # Made 0700 under the usual umask, and so is the missing parent made on the way.
            assert [oct(os.stat(d).st_mode & 0o777) for d in (second.parent, second)] == \
                [oct(0o700)] * 2
            status = secondary.call(Command("status"), LONG)
            assert status.get("port") == str(secondary.port)
            # It serves exactly one request, then ends and removes its port file.
            with pytest.raises(ConnectionLostError):
                secondary.call(Command("ping"), LONG)
        wait_for(lambda: not (second / "vutengine.port").exists(), LONG,
                 "removal of the secondary port file")
        with pytest.raises(NoAgentError, match="vutengine.port does not exist"):
            Connection.open(str(second))
        assert main.call(Command("ping"), LONG).get("result") == "success"


def test_agent_that_dies_ends_the_waits(agent, requests_base):
    conn = Connection.open(str(agent.port_file_dir))
    try:
        ticket = conn.submit(Command("sleep", ms=20000))
        agent.kill()
        with pytest.raises(ReplyLostError, match="the agent may have run it"):
            conn.wait(ticket, LONG)
        assert conn.closed
        # The next request tries to reconnect; the port file names a port nothing listens on.
        with pytest.raises(ConnectionLostError, match="no new connection could be made: no "
                                                      "agent: nothing listens") as caught:
            conn.submit(Command("ping"))
        assert caught.value.__cause__.reason == NoAgentError.NOTHING_LISTENING
    finally:
        conn.close()
    assert os.listdir(requests_base) == []


def test_logout_ends_the_agent(agent):
    with Connection.open(str(agent.port_file_dir)) as conn:
        assert conn.call(Command("logout"), LONG).get("result") == "success"
        assert agent.process.wait(LONG) == 0
        with pytest.raises(ConnectionLostError, match="no new connection could be made: no "
                                                      "agent: .*does not exist"):
            conn.call(Command("ping"), LONG)
    assert not (agent.port_file_dir / "vutengine.port").exists()
    with pytest.raises(NoAgentError, match="does not exist"):
        Connection.open(str(agent.port_file_dir))


def test_close_wakes_a_waiting_thread(agent):
    conn = Connection.open(str(agent.port_file_dir))
    ticket = conn.submit(Command("sleep", ms=5000))
    caught = []

    def waiter() -> None:
        try:
            conn.wait(ticket, LONG)
        except ConnectionLostError as error:
            caught.append(error)

    thread = threading.Thread(target=waiter)
    thread.start()
    conn.close()
    thread.join(LONG)
    assert not thread.is_alive() and "closed" in str(caught[0])
    conn.close()  # twice is harmless


@pytest.mark.parametrize("first_sends_a_request", [False, True])
def test_connections_of_several_applications_are_served_side_by_side(agent, first_sends_a_request):
    # Each application keeps its own connection open, as the kit's documentation recommends: one
    # that sits idle (before any request, or after one) keeps no other waiting, and stays served.
    with Connection.open(str(agent.port_file_dir)) as first:
        if first_sends_a_request:
            first.call(Command("ping"), LONG)
        with Connection.open(str(agent.port_file_dir)) as second:
            assert second.call(Command("ping"), LONG).get("result") == "success"
        assert first.call(Command("ping"), LONG).get("result") == "success"


def test_protocol_errors_of_a_reply(agent, requests_base):
    # A command document that names another file as its response cannot be made here; a reply
    # naming a document that is gone can: remove it before the reply is read.
    with Connection.open(str(agent.port_file_dir)) as conn:
        with RequestDirectory() as request:
            ticket = conn.submit(Command("sleep", ms=200), directory=request)
            wait_for(lambda: ticket.answered, LONG, "the reply")
            os.unlink(os.path.join(request.path, "Response.xml"))
            with pytest.raises(ProtocolError, match="cannot read the response document"):
                conn.wait(ticket, LONG)


def test_write_and_send_a_document_of_ones_own(agent, requests_base):
    with Connection.open(str(agent.port_file_dir)) as conn, RequestDirectory() as request:
        path = os.path.join(request.path, "Mine.xml")
        command = Command("echo", cse="own", note="by hand")
        command.add_child("ruv_transient_info", {"tenant": "t1"})
        write_command_document(path, command)
        result = conn.call(path, LONG)
    assert (result.get("note"), result.get("cse")) == ("by hand", "own")


def test_secondary_listener_that_cannot_start(start_agent, tmp_path):
    # With a range of one port, the main listener holds it and a secondary one finds none.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    agent = start_agent("--port-range", f"{port}-{port}")
    with Connection.open(str(agent.port_file_dir)) as conn:
        with pytest.raises(FailureError, match="Failed to launch separate process") as caught:
            conn.launch_secondary(str(tmp_path / "second"), LONG)
        assert caught.value.result.get("LaunchSeparateProcess") == "true"
        reply = conn.request_secondary(str(tmp_path / "second"), LONG, raise_on_failure=False)
        assert reply.is_failure and reply.get("result") == "failure"
        assert reply.reason == "Failed to launch separate process."
        assert conn.call(Command("ping"), LONG).get("result") == "success"


@pytest.mark.parametrize("layout", ["missing file", "missing directory", "a directory"])
def test_a_command_document_that_cannot_be_sent_is_refused_before_sending(agent, tmp_path,
                                                                          layout):
    (tmp_path / "dir").mkdir()
    path = {"missing file": tmp_path / "dir" / "Request.xml",
            "missing directory": tmp_path / "gone" / "Request.xml",
            "a directory": tmp_path / "dir"}[layout]
    says = "it is not a regular file" if layout == "a directory" else "it does not exist"
    with Connection.open(str(agent.port_file_dir)) as conn:
        # Chosen registry: a missing document would then get "Invalid request format".
        conn.call(Command("wlnInfo"), LONG)
        with pytest.raises(TarvoError) as caught:
            conn.call(str(path), LONG)
        assert type(caught.value) is TarvoError  # not a failure document, not a time-out
        assert str(caught.value) == f"cannot send the command document {path}: {says}"
        assert conn.in_flight == 0 and conn.unmatched_replies == []
        assert conn.call(Command("ping"), LONG).get("result") == "success"


def test_a_final_document_that_is_a_fifo_is_refused(agent, make_fifo):
    with Connection.open(str(agent.port_file_dir)) as conn, RequestDirectory() as request:
        accepted = conn.call(Command("longtask", synchronous=False, ms=30000), LONG,
                             directory=request)
        final = Path(request.path, accepted.final_name)
        make_fifo(final)
        with pytest.raises(ProtocolError, match=f"{final}.*not a regular file"):
            conn.wait_for_final(accepted, LONG)


def test_a_name_that_only_newer_xml_allows_comes_back_explained(agent, requests_base):
    # The agent takes such a name in a command document and echoes it into its response.
    with Connection.open(str(agent.port_file_dir)) as conn, RequestDirectory() as request:
        path = os.path.join(request.path, "Request.xml")
        with open(path, "w", encoding="utf-8") as stream:
            stream.write('<command cname="echo" cse="c" x\ufffdy="1"/>')
        with pytest.raises(ProtocolError, match="a name there holds U\\+FFFD"):
            conn.call(path, LONG)


def test_a_secondary_port_file_directory_that_is_a_file_is_refused_before_asking(agent, tmp_path):
    not_a_directory = tmp_path / "second"
    not_a_directory.write_text("")
    with Connection.open(str(agent.port_file_dir)) as conn:
        with pytest.raises(TarvoError, match=f"{not_a_directory}: it is not a directory"):
            conn.launch_secondary(str(not_a_directory), LONG)
        assert conn.call(Command("ping"), LONG).get("result") == "success"
