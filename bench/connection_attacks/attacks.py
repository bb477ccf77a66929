#!/usr/bin/env python3
"""Attacks on the server's connection bound, from one address (127.0.0.1),
while another (127.0.0.2) sends an honest GET every 0.5 s with a 5 s
time-out; prints how many were answered and how fast.

    python3 bench/connection_attacks/attacks.py BUILD/bench/connection_attacks/bench_connection_attacks_server \
        [--seconds 30] [--only slow_heads,dribbled_body,keep_alive_pool,idle_flood,idle_flood_with_requests,streams]

The server runs under `ulimit -n 1024` (soft = hard = 1024: its bound is
704). The attacker holds 1,100 connections (1,010 keep-alive clients for the
pool, in 5 processes, as one event loop cannot poll them all every 150 ms),
and opens again those the server closes (with one real request every 2 s
from its address in idle_flood_with_requests). `streams`: 800 streams from one event loop, all
to be served.
"""
import argparse
import asyncio
import collections
import multiprocessing
import random
import resource
import statistics
import subprocess
import time

ATTACKER, HONEST = "127.0.0.1", "127.0.0.2"
GET = b"GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"
CLOSING_GET = b"GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"


async def read_answer_and_close(reader):
    """Reads one answer with a Content-Length body; its status, and whether
    it closes its connection."""
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    await reader.readexactly(length)
    return int(head.split(b" ")[1]), b"\r\nconnection: close" in head.lower()


async def read_answer(reader):
    """Reads one answer with a Content-Length body; its status."""
    status, _ = await read_answer_and_close(reader)
    return status


async def connect(source, port):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))


class Tally:
    def __init__(self):
        self.latencies, self.failed = [], 0


async def probe(port, tally):
    began = time.monotonic()
    try:
        async def one():
            reader, writer = await connect(HONEST, port)
            writer.write(CLOSING_GET)
            status = await read_answer(reader)
            writer.close()
            return status
        status = await asyncio.wait_for(one(), 5)
        if status == 200:
            tally.latencies.append(time.monotonic() - began)
            return
    except Exception:
        pass
    tally.failed += 1


async def probes(port, seconds, tally):
    tasks = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        tasks.append(asyncio.create_task(probe(port, tally)))
        await asyncio.sleep(0.5)
    await asyncio.gather(*tasks)


async def dribbler(port, opening, piece, pause, stop, counts):
    """Sends `opening`, then `piece` after each pause(); opens again when closed."""
    while not stop.is_set():
        try:
            reader, writer = await connect(ATTACKER, port)
            writer.write(opening)
            while not stop.is_set():
                await asyncio.sleep(pause())
                if reader.at_eof() or writer.is_closing():
                    break
                writer.write(piece)
                await writer.drain()
                if len(reader._buffer):  # answered (408): the server closes it
                    counts["answered"] += 1
                    break
            writer.close()
        except Exception:
            counts["closed"] += 1
            await asyncio.sleep(0.05)


async def idler(port, stop, counts):
    """Holds a connection that sends nothing; opens another when the server closes it."""
    while not stop.is_set():
        try:
            reader, writer = await connect(ATTACKER, port)
            await reader.read(1)
            writer.close()
            counts["closed"] += 1
        except Exception:
            await asyncio.sleep(0.05)


async def real_requests(port, stop, counts):
    while not stop.is_set():
        try:
            reader, writer = await connect(ATTACKER, port)
            writer.write(CLOSING_GET)
            if await asyncio.wait_for(read_answer(reader), 5) == 200:
                counts["real answered"] += 1
            writer.close()
        except Exception:
            counts["real failed"] += 1
        await asyncio.sleep(2)


async def pooled_client(port, stop, counts):
    """A keep-alive client polling every 150 ms with a 5 s time-out; a request
    on a connection closed as it was sent is sent again on a new one."""
    writer = None
    while not stop.is_set():
        try:
            if writer is None:
                reader, writer = await asyncio.wait_for(connect(ATTACKER, port), 5)
            writer.write(GET)
            await asyncio.wait_for(read_answer(reader), 5)
            counts["served"] += 1
            await asyncio.sleep(0.15)
        except asyncio.TimeoutError:
            counts["timed out"] += 1
            if writer:
                writer.close()
            writer = None
        except Exception:
            counts["sent again"] += 1
            if writer:
                writer.close()
            writer = None


async def stream(port, counts):
    """One of many streams from one event loop: its request written as soon
    as its connection is made; served once both events came."""
    try:
        reader, writer = await connect(ATTACKER, port)
        writer.write(b"GET /stream HTTP/1.1\r\nHost: a\r\n\r\n")
        data = b""
        while b"data: last" not in data:
            chunk = await reader.read(4096)
            if not chunk:
                break
            data += chunk
        counts["served" if b"data: last" in data else "failed"] += 1
        writer.close()
    except Exception:
        counts["failed"] += 1


async def streams(port, count):
    counts = {"served": 0, "failed": 0}
    began = time.monotonic()
    await asyncio.wait_for(asyncio.gather(*(stream(port, counts) for _ in range(count))), 60)
    print(f"streams: {counts['served']} of {count} streams from one address served "
          f"({counts['failed']} failed) in {time.monotonic() - began:.1f} s", flush=True)


POOL_PROCESSES = 5
results = multiprocessing.Queue()


def pool_process(port, clients, seconds, out):
    """Part of the keep-alive pool, in a process of its own."""
    async def run():
        stop = asyncio.Event()
        counts = collections.Counter()
        tasks = [asyncio.create_task(pooled_client(port, stop, counts)) for _ in range(clients)]
        await asyncio.sleep(seconds)
        stop.set()
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        return counts
    out.put(dict(asyncio.run(run())))


async def attack(name, port, seconds):
    if name == "streams":
        await streams(port, 800)
        return
    stop = asyncio.Event()
    counts = collections.Counter()
    attackers = []
    if name == "slow_heads":
        for _ in range(1100):
            attackers.append(dribbler(port, b"GET /ok HTTP/1.1\r\nHost: a\r\nX-Slow: ", b"a",
                                      lambda: random.uniform(0.1, 0.2), stop, counts))
    elif name == "dribbled_body":
        for _ in range(1100):
            attackers.append(dribbler(port, b"POST /ok HTTP/1.1\r\nHost: a\r\nContent-Length: 900000\r\n\r\n",
                                      b"b" * 110, lambda: 0.1, stop, counts))
    elif name == "keep_alive_pool":
        pool = [multiprocessing.Process(target=pool_process, args=(port, 1010 // POOL_PROCESSES, seconds + 4, results))
                for _ in range(POOL_PROCESSES)]
        for process in pool:
            process.start()
    elif name in ("idle_flood", "idle_flood_with_requests"):
        for _ in range(1100):
            attackers.append(idler(port, stop, counts))
        if name == "idle_flood_with_requests":
            attackers.append(real_requests(port, stop, counts))
    tasks = [asyncio.create_task(a) for a in attackers]
    await asyncio.sleep(3)  # the attack settles in
    tally = Tally()
    await probes(port, seconds, tally)
    stop.set()
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    if name == "keep_alive_pool":
        for process in pool:
            for key, value in results.get().items():
                counts[key] += value
            process.join()
    answered = len(tally.latencies)
    lat = sorted(tally.latencies)
    median = statistics.median(lat) * 1000 if lat else float("nan")
    worst = lat[-1] * 1000 if lat else float("nan")
    extra = {k: v for k, v in counts.items() if v}
    print(f"{name}: {answered} of {answered + tally.failed} honest GETs answered, "
          f"median {median:.0f} ms, worst {worst:.0f} ms; attacker: {extra}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--only",
                        default="slow_heads,dribbled_body,keep_alive_pool,idle_flood,idle_flood_with_requests,streams")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for name in args.only.split(","):
        server = subprocess.Popen(["bash", "-c", f"ulimit -n 1024 && exec {args.server}"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        port = int(server.stdout.readline().split()[1])
        try:
            asyncio.run(attack(name, port, args.seconds))
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
