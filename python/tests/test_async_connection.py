"""AsyncConnection against the real tarvo-agent: requests in flight as tasks on one connection,
time-outs, cancellation, the end of a connection, asynchronous commands, secondary listeners and
reconnection, as the blocking connection has them."""

from __future__ import annotations

import asyncio
import os
import socket

import pytest

from conftest import write_port_file
from tarvo_connect import (AsyncConnection, Command, ConnectionLostError, FailureError,
                           ForeignListenerError, NoAgentError, TarvoTimeoutError)

LONG = 60.0


async def until(predicate, what: str) -> None:
    for _ in range(int(LONG / 0.01)):
        if predicate():
            return
        await asyncio.sleep(0.01)
    raise AssertionError(f"{what} did not happen within {LONG} s")


def test_requests_in_flight_as_tasks(agent, requests_base):
    delays = [600, 450, 300, 150, 0]

    async def main() -> None:
        async with AsyncConnection.open(str(agent.port_file_dir)) as conn:
            assert conn.address.pid == agent.process.pid
            sleeps = [conn.call(Command("sleep", ms=ms), LONG) for ms in delays]
            echoes = [conn.call(Command("echo", token=f"t{i}"), LONG) for i in range(8)]
            results = await asyncio.gather(*sleeps, *echoes)
            assert [r.get("ms") for r in results[:5]] == [str(ms) for ms in delays]
            assert [r.get("token") for r in results[5:]] == [f"t{i}" for i in range(8)]
            with pytest.raises(FailureError, match="Internal error occurred"):
                await conn.call(Command("nosuchcommand"), LONG)
            assert conn.in_flight == 0
        assert conn.closed

    asyncio.run(main())
    assert os.listdir(requests_base) == []


def test_cancelling_one_task_leaves_the_others_alone(agent, requests_base):
    async def main() -> None:
        async with AsyncConnection.open(str(agent.port_file_dir)) as conn:
            short = asyncio.ensure_future(conn.call(Command("sleep", ms=300), LONG))
            long = asyncio.ensure_future(conn.call(Command("sleep", ms=1500), LONG))
            await until(lambda: conn.in_flight == 2, "both requests in flight")
            short.cancel()
            with pytest.raises(asyncio.CancelledError):
                await short
            # The cancelled request's reply comes while one other is in flight: it must still
            # be told apart from that one's.
            assert (await long).get("ms") == "1500"
            assert conn.unmatched_replies == []
            await until(lambda: os.listdir(requests_base) == [], "removal of the directories")
            assert (await conn.call(Command("ping"), LONG)).get("result") == "success"

    asyncio.run(main())


def test_time_outs(agent, requests_base):
    async def main() -> None:
        async with AsyncConnection.open(str(agent.port_file_dir)) as conn:
            with pytest.raises(asyncio.TimeoutError) as caught:
                await conn.call(Command("sleep", ms=1000), 0.05)
            assert isinstance(caught.value, TarvoTimeoutError)
            ticket = await conn.submit(Command("sleep", ms=500))
            with pytest.raises(TarvoTimeoutError, match="no reply to the request in"):
                await conn.wait(ticket, 0.05)
            assert (await conn.wait(ticket, LONG)).get("ms") == "500"  # still in flight
            # The call that timed out lets its directory go once its reply has come.
            await until(lambda: os.listdir(requests_base) == [], "removal of the directory")

    asyncio.run(main())


def test_close_ends_the_waiting_tasks(agent):
    async def main() -> None:
        conn = await AsyncConnection.open(str(agent.port_file_dir))
        waiting = asyncio.ensure_future(conn.call(Command("sleep", ms=5000), LONG))
        await until(lambda: conn.in_flight == 1, "the request in flight")
        await conn.close()
        with pytest.raises(ConnectionLostError, match="closed"):
            await waiting

    asyncio.run(main())


def test_asynchronous_command_and_secondary_listener(agent, tmp_path):
    async def main() -> None:
        async with AsyncConnection.open(str(agent.port_file_dir)) as conn:
            accepted = await conn.call(Command("longtask", synchronous=False, ms=500), LONG)
            assert accepted.get("stage") == "accepted"
            with pytest.raises(TarvoTimeoutError, match="did not appear"):
                await conn.wait_for_final(accepted, 0.05)
            final = await conn.wait_for_final(accepted, LONG)
            assert final.get("stage") == "final"
            second = await conn.launch_secondary(str(tmp_path / "second"), LONG)
            async with second:
                assert (await second.call(Command("status"), LONG)).get("port") == \
                    str(second.port)

    asyncio.run(main())


def test_a_request_after_a_restart_reconnects(agent):
    async def main() -> None:
        async with AsyncConnection.open(str(agent.port_file_dir)) as conn:
            await conn.call(Command("ping"), LONG)
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                port = probe.getsockname()[1]
            await asyncio.get_running_loop().run_in_executor(
                None, agent.restart, "--port-range", f"{port}-{port}")
            assert (await conn.call(Command("status"), LONG)).get("port") == str(port)

    asyncio.run(main())


@pytest.mark.parametrize("holder", ["another user", "nobody"])
def test_opening_checks_the_listener(tmp_path, request, holder):
    if holder == "another user":
        listener = request.getfixturevalue("foreign_listener")(accept=True)
        port, error, says = listener.port, ForeignListenerError, "another user"
    else:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        error, says = NoAgentError, "nothing listens"
    write_port_file(tmp_path / "run", port)

    async def main() -> None:
        with pytest.raises(error, match=says):
            async with AsyncConnection.open(str(tmp_path / "run")):
                pass

    asyncio.run(main())
