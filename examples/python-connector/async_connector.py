"""Several requests in flight as asyncio tasks on one connection, and a time-out."""
import asyncio
import sys

from tarvo_connect import AsyncConnection, Command, TarvoTimeoutError


async def main(port_file_dir):
    async with AsyncConnection.open(port_file_dir) as conn:
        slow, fast = await asyncio.gather(conn.call(Command("sleep", ms=300)),
                                          conn.call(Command("echo", colour="green")))
        print(slow.get("ms"), fast.get("colour"))  # 300 green
        try:
            await conn.call(Command("sleep", ms=2000), timeout=0.1)
        except TarvoTimeoutError:  # also an asyncio.TimeoutError
            print("time-out")


asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else None))
