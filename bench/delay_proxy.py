#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that holds every byte for half a round trip in each direction, so
that a loopback peer answers as one across a slow link would: the bytes arrive in the order
sent, each RTT_MS/2 later, and what is sent meanwhile is not held up behind them.

    delay_proxy.py TARGET_HOST TARGET_PORT RTT_MS PORT_FILE

It writes the port it listens on to PORT_FILE and runs until it is killed.
"""
import asyncio
import os
import sys
import time


async def pump(reader, writer, delay):
    # The reader goes on reading while the writer waits for each chunk's time: a chunk read at
    # t goes out at t + delay, whatever came before it.
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(1 << 16)
            if not data:
                break
            queue.put_nowait((time.monotonic() + delay, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((time.monotonic() + delay, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def main():
    host, port, rtt_ms, port_file = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    delay = rtt_ms / 2000.0

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(host, port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay), pump(server_reader, client_writer, delay))

    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]) + "\n")
    os.rename(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
