"""A first connector: the agent echoes an attribute back, then refuses an unknown command."""
import sys

from tarvo_connect import Command, Connection, FailureError

with Connection.open(sys.argv[1] if len(sys.argv) > 1 else None) as conn:  # port-file directory
    result = conn.call(Command("echo", colour="blue"))
    print(result.root, result.get("result"), result.get("colour"))  # response success blue
    try:
        conn.call(Command("nosuchcommand"))
    except FailureError as failure:
        print("failure:", failure.reason.strip())  # failure: Internal error occurred.
