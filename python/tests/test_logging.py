"""What the kit writes to the "tarvo_connect" logger: debug lines for what it does, nothing at
INFO or above, and no secret of a command."""

from __future__ import annotations

import logging

import pytest

from tarvo_connect import Command, Connection, TarvoTimeoutError

LONG = 60.0
SECRETS = ("hunter2-pw", "cas-value-77", "tok-5150")


def test_debug_lines_for_each_step_and_no_secrets(agent, caplog):
    caplog.set_level(logging.DEBUG, logger="tarvo_connect")
    with Connection.open(str(agent.port_file_dir)) as conn:
        command = Command("echo", password=SECRETS[0], api_token=SECRETS[2])
        command.add_child("ruv_transient_info", {"cas_transient": SECRETS[1], "tenant": "t1"})
        result = conn.call(command, LONG, keep=True)
        with pytest.raises(TarvoTimeoutError):
            conn.call(Command("sleep", ms=2000), 0.05)
    records = [r for r in caplog.records if r.name == "tarvo_connect"]
    assert {r.levelno for r in records} == {logging.DEBUG}
    text = "\n".join(r.getMessage() for r in records)
    for step in ("connecting to 127.0.0.1 port", "owner check: the agent's socket",
                 f"sent the request in {result.dir} (cname echo)",
                 f"reply for the request in {result.dir}: {result.path}",
                 "time-out: no reply to the request in", "ended: the connection was closed"):
        assert step in text
    # The agent echoes the values into its response document; neither they nor the command's
    # appear in a line.
    assert result.get("password") == SECRETS[0]
    assert not [secret for secret in SECRETS if secret in text]

