"""The rows of compare.py on when a flood from one address (127.0.0.1: 1,000
never-used connections, each opened again when the server closes it) holds
new clients, and on a burst beside a flood:

- flood_start: a new client every 0.1 s from 127.0.0.2 (a GET, 5 s
  time-out), from 1 s before the flood begins until 6 s after. Printed:
  their median and worst latency, and those failed, in each second of the
  flood (s-1 before it).
- flood_pulse: the flood on for 4 s, then off (its connections closed by
  it) for 6 s, three times; new clients likewise throughout. Printed: their
  median and worst latency, and those failed, in each on phase.
- burst_beside_idle_many: the 900 streams from one event loop (compare.py's
  `burst`) 3 s into an idle flood from 1,000 other addresses.
- burst_beside_new_clients: the burst while a new client comes every 0.1 s
  from another address (each closes the oldest never-used connection, the
  burst's; run it on a loaded machine, where the burst writes late).
"""
import asyncio
import collections
import multiprocessing
import time

from attacks import probe, Tally

FLOODER = "127.0.0.1"


def address(block, i):
    return f"127.{block}.{i // 250 % 250}.{i % 250 + 1}"


async def connect(source, port):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))


async def flood(port, sources, seconds):
    """A never-used connection from each of `sources`, opened again when
    the server closes it, for `seconds`; then every one closed."""
    open_writers = set()

    async def hold(source):
        while True:
            try:
                reader, writer = await connect(source, port)
            except Exception:
                await asyncio.sleep(0.05)
                continue
            open_writers.add(writer)
            try:
                await reader.read(1)
            except Exception:
                pass
            open_writers.discard(writer)
            writer.close()

    tasks = [asyncio.create_task(hold(source)) for source in sources]
    await asyncio.sleep(seconds)
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    for writer in open_writers:
        writer.close()
    await asyncio.sleep(0.1)  # the closes go out


def flood_process(port, sources, begin, phases):
    """From monotonic time `begin`: the flood on for each phase's first
    figure, then off for its second."""
    async def run():
        await asyncio.sleep(max(0.0, begin - time.monotonic()))
        for on, off in phases:
            await flood(port, sources, on)
            await asyncio.sleep(off)
    asyncio.run(run())


def probes_process(port, begin, seconds, out):
    """A new client every 0.1 s from `begin` for `seconds`: each one's start
    and latency (None: failed)."""
    async def run():
        async def one(at):
            tally = Tally()
            await probe(port, tally)
            return at, (tally.latencies[0] if tally.latencies else None)
        await asyncio.sleep(max(0.0, begin - time.monotonic()))
        tasks = []
        end = begin + seconds
        while time.monotonic() < end:
            tasks.append(asyncio.create_task(one(time.monotonic())))
            await asyncio.sleep(0.1)
        return await asyncio.gather(*tasks)
    out.put(asyncio.run(run()))


def summary(outcomes):
    ok = sorted(latency for _, latency in outcomes if latency is not None)
    failed = sum(1 for _, latency in outcomes if latency is None)
    if not ok:
        return f"0/{len(outcomes)}"
    return f"{len(ok)}/{len(outcomes)} med {ok[len(ok) // 2] * 1000:.0f} max {ok[-1] * 1000:.0f}" + (
        f" failed {failed}" if failed else "")


def timed_flood(port, phases, probe_from, probe_seconds):
    """The flood from 1 s from now through `phases`; new clients from
    `probe_from` s after the flood begins, for `probe_seconds`; their
    outcomes, each with its start from the flood's begin."""
    begin = time.monotonic() + 1
    flooder = multiprocessing.Process(target=flood_process,
                                      args=(port, [FLOODER] * 1000, begin, phases))
    flooder.start()
    out = multiprocessing.Queue()
    prober = multiprocessing.Process(target=probes_process, args=(port, begin + probe_from, probe_seconds, out))
    prober.start()
    outcomes = out.get()
    prober.join()
    flooder.join()
    return [(at - begin, latency) for at, latency in outcomes]


def flood_start(port):
    outcomes = timed_flood(port, [(7, 0)], -1, 7)
    by_second = collections.defaultdict(list)
    for at, latency in outcomes:
        by_second[int(at // 1)].append((at, latency))
    return " | ".join(f"s{second}: {summary(by_second[second])}" for second in sorted(by_second))


def flood_pulse(port):
    on, off, times = 4, 6, 3
    outcomes = timed_flood(port, [(on, off)] * times, 0, times * (on + off) - off)
    phases = []
    for i in range(times):
        start = i * (on + off)
        phases.append(f"on {i + 1}: " + summary([o for o in outcomes if start <= o[0] < start + on]))
    offs = [o for o in outcomes if (o[0] % (on + off)) >= on]
    return " | ".join(phases) + " | off: " + summary(offs)


def burst_beside_idle_many(port, burst):
    flooder = multiprocessing.Process(target=flood_process,
                                      args=(port, [address(3, i) for i in range(1000)], time.monotonic(), [(40, 0)]))
    flooder.start()
    try:
        time.sleep(3)
        return asyncio.run(burst(port))
    finally:
        flooder.terminate()
        flooder.join()


def burst_beside_new_clients(port, burst):
    """The burst while a new client comes every 0.1 s from another address:
    each closes the oldest never-used connection, the burst's."""
    out = multiprocessing.Queue()
    prober = multiprocessing.Process(target=probes_process, args=(port, time.monotonic(), 12, out))
    prober.start()
    time.sleep(0.5)
    figures = asyncio.run(burst(port))
    outcomes = out.get()
    prober.join()
    return f"{figures} | new {summary(outcomes)}"
