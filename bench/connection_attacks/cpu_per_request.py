#!/usr/bin/env python3
"""The server's CPU time for each request (user + system, from
/proc/PID/stat), our server beside a build of another commit, alternated,
each pinned to the same cores, its load from other cores:

    /usr/bin/python3 bench/connection_attacks/cpu_per_request.py OURS BASELINE \\
        [--rounds 3] [--seconds 8] [--server-cores 0-3] [--load-cores 4-7]

OURS and BASELINE are bench_connection_attacks_server builds. Cases: GETs
on 64 keep-alive connections; the same with 12,000 idle connections held
beside them; and at the bound (`ulimit -n 1024`: 704 places), held by 640
idle connections and the 64 loaded ones, while 20 new connections a second
each take an idle one's place. Printed: each run's requests a second and
CPU microseconds a request, and each case's median ratio (ours / baseline).
"""
import argparse
import asyncio
import multiprocessing
import os
import resource
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attacks import read_answer  # noqa: E402

GET = b"GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"
CASES = {  # descriptor limit, idle connections, new connections a second
    "64 keep-alive": (16384, 0, 0),
    "with 12000 idle": (16384, 12000, 0),
    "at the bound": (1024, 640, 20),
}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def address(i):
    return f"127.20.{i // 250 % 250}.{i % 250 + 1}"


async def connect(port, source="127.0.0.3"):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))


def load_process(port, connections, seconds, out):
    async def run():
        done = [0]
        end = time.monotonic() + seconds

        async def client():
            reader, writer = None, None
            while time.monotonic() < end:
                try:
                    if writer is None or reader.at_eof():
                        reader, writer = await connect(port)
                    writer.write(GET)
                    if await read_answer(reader) == 200:  # a refusal is no request served
                        done[0] += 1
                except Exception:
                    writer = None
        await asyncio.gather(*(client() for _ in range(connections)))
        return done[0]
    out.put(asyncio.run(run()))


async def hold_idle(port, count, newcomers, seconds):
    held = []
    for i in range(count):
        try:
            held.append(await connect(port, address(i)))
        except OSError:
            break
    end = time.monotonic() + seconds
    i = count
    while time.monotonic() < end:
        if newcomers:
            try:
                reader, writer = await connect(port, address(i))
                writer.write(GET)
                await asyncio.wait_for(read_answer(reader), 5)
                held.append((reader, writer))
            except Exception:
                pass
            i += 1
            await asyncio.sleep(1 / newcomers)
        else:
            await asyncio.sleep(0.2)
    for _, writer in held:
        writer.close()


def idle_process(port, count, newcomers, seconds):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    asyncio.run(hold_idle(port, count, newcomers, seconds))


def run_case(server, limit, idle, newcomers, seconds, server_cores, load_cores):
    process = subprocess.Popen(["bash", "-c", f"ulimit -n {limit} && exec taskset -c {server_cores} {server}"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(process.stdout.readline().split()[1])
    try:
        os.sched_setaffinity(0, {int(c) for c in expand(load_cores)})
        holder = multiprocessing.Process(target=idle_process, args=(port, idle, newcomers, seconds + 30))
        holder.start()
        time.sleep(2 + idle / 4000)  # the idle connections are held
        out = multiprocessing.Queue()
        loads = [multiprocessing.Process(target=load_process, args=(port, 16, seconds, out)) for _ in range(4)]
        before = cpu_seconds(process.pid)
        began = time.monotonic()
        for p in loads:
            p.start()
        requests = sum(out.get() for _ in loads)
        took = time.monotonic() - began
        used = cpu_seconds(process.pid) - before
        for p in loads:
            p.join()
        holder.terminate()
        holder.join()
        return requests / took, 1e6 * used / max(1, requests)
    finally:
        process.terminate()
        process.wait()


def expand(cores):
    result = []
    for part in cores.split(","):
        low, _, high = part.partition("-")
        result += range(int(low), int(high or low) + 1)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ours")
    parser.add_argument("baseline")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--server-cores", default="0-3")
    parser.add_argument("--load-cores", default="4-7")
    parser.add_argument("--cases", default=",".join(CASES))
    args = parser.parse_args()
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for case in args.cases.split(","):
        limit, idle, newcomers = CASES[case]
        costs = {"ours": [], "baseline": []}
        for _ in range(args.rounds):
            for kind in ("ours", "baseline"):
                server = args.ours if kind == "ours" else args.baseline
                rate, cost = run_case(server, limit, idle, newcomers, args.seconds, args.server_cores,
                                      args.load_cores)
                costs[kind].append(cost)
                print(f"{case:18} {kind:8} {rate:8.0f} requests/s {cost:6.1f} us CPU a request", flush=True)
        print(f"{case:18} ratio ours/baseline {statistics.median(costs['ours']) / statistics.median(costs['baseline']):.2f}"
              f" (medians {statistics.median(costs['ours']):.1f} and {statistics.median(costs['baseline']):.1f} us)",
              flush=True)


if __name__ == "__main__":
    main()
