#!/usr/bin/env python3
"""Attacks on the connection bound from many source addresses (127.0.0.0/8
gives as many as needed on loopback), a burst of streams from one event loop,
and real clients, against this library's server, nginx and Node side by
side, each under `ulimit -n 1024` (soft = hard: our bound is 704; nginx's
worker_connections and Node's maxConnections are set to the same 704;
--places 128 runs them under `ulimit -n 256`, with 128).

    /usr/bin/python3 bench/connection_attacks/compare.py BUILD/bench/connection_attacks/bench_connection_attacks_server \\
        [--seconds 15] [--servers ours,nginx,node,main] [--baseline main=OTHER_BUILD/...] [--only none,shield,...]

An attack's name ending in `_late` (shield_late, idle_many_late) adds 8
clients that write each connection's request 240 ms after its connect, over
and over: they raise the patience our server learns from first bytes.
`idle_one_recycled`: never-used connections from one address, 296 more than
the places, each closed by its client after 0.8 s and opened again. A name
beginning with `fast_` (fast_shield_late) runs the attack's connections in
4 processes, which reopen them several times as fast.
`idle_one_writtenKofN`, `idle_one_recycled_writtenKofN`: the flood from one
address writes a request at its connect on K of every N connections (then
holds them idle); `idle_one_beside_closing`: idle_one beside 32 clients of
another address making a new connection for each request. flood_rows.py:
new clients in each second of a flood's start (flood_start) and of a flood
that pauses and resumes (flood_pulse), and the burst beside an idle flood
from 1,000 addresses (burst_beside_idle_many) or beside a new client every
0.1 s (burst_beside_new_clients).

The honest side of each attack: a keep-alive pool of 100 clients from
127.0.0.3, each polling every 150 ms with a 5 s time-out, and a new
connection every 0.5 s from 127.0.0.2 with a 5 s time-out. Printed: new
clients answered and their median and worst latency; the pool's requests
served, failed and its median and p99 latency. `burst`: 900 streams from one
event loop, each served, answered 503, or closed empty, reset or timed out.
`real`: 1,008 keep-alive clients, each with a connection of its own (336 on
Node's http.Agent, 336 on Node's fetch, 336 on Python httpx, GET and POST,
each polling every 150-500 ms), the share of their requests failed.
Run it with Debian's python (/usr/bin/python3), which has httpx (and
nginx-light installed); SERVER_LOG=FILE keeps our server's log.
"""
import argparse
import asyncio
import collections
import multiprocessing
import os
import random
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from attacks import Tally, probe, read_answer, read_answer_and_close  # noqa: E402
import flood_rows  # noqa: E402
import order_rows  # noqa: E402

NEW, POOL = "127.0.0.2", "127.0.0.3"
GET = b"GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"
CLOSING_GET = b"GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
PLACES = 704  # --places; our server's bound is three quarters of its descriptor limit less 64


def address(block, i):
    """The i-th address of a block of its own (127.<block>.x.y)."""
    return f"127.{block}.{i // 250}.{i % 250 + 1}"


async def connect(source, port):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))


# --- servers -----------------------------------------------------------------

NODE_SERVER = """
const http = require('http');
const server = http.createServer((req, res) => {
  if (req.url === '/stream') {
    res.writeHead(200, {'Content-Type': 'text/event-stream'});
    res.write('data: first\\n\\n');
    setTimeout(() => res.end('data: last\\n\\n'), 2000);
    return;
  }
  req.resume();
  req.on('end', () => { res.setHeader('Content-Type', 'text/plain'); res.end('ok'); });
});
server.maxConnections = Number(process.argv[1]);
server.listen(0, '127.0.0.1', () => console.log('LISTENING ' + server.address().port));
"""


def nginx_config(folder, port):
    return f"""
worker_processes 1;
daemon off;
error_log {folder}/error.log crit;
pid {folder}/nginx.pid;
events {{ worker_connections {PLACES}; }}
http {{
  access_log off;
  client_body_temp_path {folder};
  keepalive_timeout 5s;
  server {{
    listen 127.0.0.1:{port} backlog=511;
    location /stream {{ return 200 "data: first\\n\\ndata: last\\n\\n"; }}
    location / {{ client_max_body_size 2m; return 200 "ok"; }}
  }}
}}
"""


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(kind, ours, baselines=None):
    """Starts a server under a descriptor limit that gives our server PLACES
    places (1024 for 704); (process, port). `baselines`: our server built
    at other commits, by name (`baseline` for the first), run as ours."""
    limit = (PLACES + 64) * 4 // 3
    baselines = baselines or {}
    if kind == "ours" or kind in baselines:
        program = ours if kind == "ours" else baselines[kind]
        process = subprocess.Popen(["bash", "-c", f"ulimit -n {limit} && exec {program}"], stdout=subprocess.PIPE,
                                   stderr=open(os.environ.get("SERVER_LOG", os.devnull), "a"), text=True)
        return process, int(process.stdout.readline().split()[1])
    if kind == "node":
        process = subprocess.Popen(["bash", "-c", f"ulimit -n {limit} && exec node -e \"$0\" {PLACES}", NODE_SERVER],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return process, int(process.stdout.readline().split()[1])
    folder = tempfile.mkdtemp(prefix="nginx-bench-")
    port = free_port()
    with open(f"{folder}/nginx.conf", "w") as f:
        f.write(nginx_config(folder, port))
    process = subprocess.Popen(["bash", "-c", f"ulimit -n {limit} && exec nginx -p {folder} -c {folder}/nginx.conf"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return process, port


# --- the honest side ---------------------------------------------------------

async def pooled(port, stop, counts, latencies):
    writer = None
    while not stop.is_set():
        began = time.monotonic()
        try:
            if writer is not None and reader.at_eof():  # closed while idle: seen before reuse, as httpx sees it
                writer.close()
                writer = None
            if writer is None:
                reader, writer = await asyncio.wait_for(connect(POOL, port), 5)
            writer.write(GET)
            status, closing = await asyncio.wait_for(read_answer_and_close(reader), 5)
            latencies.append(time.monotonic() - began)
            counts["served" if status == 200 else "failed"] += 1
            if closing or reader.at_eof():
                writer.close()
                writer = None
            await asyncio.sleep(0.15)
        except Exception:
            counts["failed"] += 1
            if writer:
                writer.close()
            writer = None


def pool_process(port, seconds, out):
    async def run():
        stop = asyncio.Event()
        counts, latencies = collections.Counter(), []
        tasks = [asyncio.create_task(pooled(port, stop, counts, latencies)) for _ in range(100)]
        await asyncio.sleep(3)  # the attack settles in; counted from here
        counts.clear()
        latencies.clear()
        await asyncio.sleep(seconds)
        stop.set()
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        return dict(counts), latencies
    out.put(asyncio.run(run()))


# --- attackers ---------------------------------------------------------------

async def holder(port, source, opening, piece, pause, stop):
    """Sends `opening`, then `piece` every `pause` s (none: holds it);
    opens again when the server closes it."""
    while not stop.is_set():
        try:
            reader, writer = await connect(source, port)
            if opening:
                writer.write(opening)
            if opening == GET:
                await read_answer(reader)  # one request, then held idle
            while not stop.is_set():
                if piece is None:
                    if not await reader.read(1):
                        break
                    continue
                await asyncio.sleep(pause)
                if reader.at_eof() or len(reader._buffer):
                    break
                writer.write(piece)
                await writer.drain()
            writer.close()
        except Exception:
            await asyncio.sleep(0.05)


async def late_first_byte(port, source, delay, stop):
    """Writes each connection's request `delay` s after its connect, over
    and over: raises the patience the server learns from first bytes."""
    while not stop.is_set():
        try:
            reader, writer = await connect(source, port)
            await asyncio.sleep(delay)
            writer.write(CLOSING_GET)
            await asyncio.wait_for(read_answer(reader), 5)
            writer.close()
        except Exception:
            await asyncio.sleep(0.05)


async def recycler(port, source, hold, stop, opening=None):
    """Holds a connection that sends nothing (but `opening`) for at most
    `hold` s, then closes it and opens another: its connections stay young."""
    while not stop.is_set():
        try:
            reader, writer = await connect(source, port)
            if opening:
                writer.write(opening)
            try:
                await asyncio.wait_for(reader.read(), hold)  # until the server closes it, or `hold`
            except asyncio.TimeoutError:
                pass
            writer.close()
        except Exception:
            await asyncio.sleep(0.05)


async def closing_client(port, source, stop):
    """Sends a GET with `Connection: close` on a new connection, over and
    over: every connection of it written at once."""
    while not stop.is_set():
        try:
            reader, writer = await asyncio.wait_for(connect(source, port), 5)
            writer.write(CLOSING_GET)
            await asyncio.wait_for(read_answer(reader), 5)
            writer.close()
        except Exception:
            await asyncio.sleep(0.05)


def attackers(name, port, stop):
    if name.endswith("_late"):  # the attack, and 8 clients writing 240 ms late
        return (attackers(name[:-len("_late")], port, stop) +
                [late_first_byte(port, address(7, i), 0.24, stop) for i in range(8)])
    if name == "idle_one_recycled":  # one address's never-used connections (296 more than places), each closed at 0.8 s
        return [recycler(port, "127.0.0.1", 0.8, stop) for _ in range(PLACES + 296)]
    written = re.fullmatch(r"(idle_one|idle_one_recycled)_written(\d+)of(\d+)", name)
    if written:  # the flood's connection i writes a request at its connect when i % n < k
        kind, k, n = written[1], int(written[2]), int(written[3])
        opening = lambda i: GET if i % n < k else None
        if kind == "idle_one":  # then held idle, as request_idle_one
            return [holder(port, "127.0.0.1", opening(i), None, 0, stop) for i in range(1000)]
        return [recycler(port, "127.0.0.1", 0.8, stop, opening(i)) for i in range(PLACES + 296)]
    if name == "idle_one_beside_closing":  # and 32 clients from another address, a new connection for each request
        return attackers("idle_one", port, stop) + [closing_client(port, "127.0.0.9", stop) for _ in range(32)]
    slow_head = b"GET /ok HTTP/1.1\r\nHost: a\r\nX-Slow: "
    body = b"POST /ok HTTP/1.1\r\nHost: a\r\nContent-Length: 1500000\r\n\r\n"
    if name == "shield":  # bodies at 17 KiB/s from 64 addresses, 900 never used from 900 others
        return ([holder(port, address(2, i % 64), body, b"b" * 1740, 0.1, stop) for i in range(192)] +
                [holder(port, address(3, i), None, None, 0, stop) for i in range(900)])
    if name == "idle_many":
        return [holder(port, address(3, i), None, None, 0, stop) for i in range(1000)]
    if name == "idle_one":
        return [holder(port, "127.0.0.1", None, None, 0, stop) for _ in range(1000)]
    if name == "idle_shared":  # from the new clients' own address (a NAT's, a proxy's)
        return [holder(port, NEW, None, None, 0, stop) for _ in range(1000)]
    if name == "request_idle_one":
        return [holder(port, "127.0.0.1", GET, None, 0, stop) for _ in range(1000)]
    if name == "request_idle_many":
        return [holder(port, address(3, i), GET, None, 0, stop) for i in range(1000)]
    if name == "slow_heads_many":
        return [holder(port, address(3, i), slow_head, b"a", 0.15, stop) for i in range(1000)]
    return []


def new_clients_process(port, seconds, out):
    """The new clients, in a process of their own (the attackers' event loop
    would delay them)."""
    async def run():
        await asyncio.sleep(3)  # the attack settles in
        tally, probes = Tally(), []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            probes.append(asyncio.create_task(probe(port, tally)))
            await asyncio.sleep(0.5)
        await asyncio.gather(*probes)
        return tally.latencies, [1] * tally.failed
    out.put(asyncio.run(run()))


def attackers_process(name, port, seconds, part, parts):
    """The `part`-th of `parts` shares of an attack's connections, in a
    process of its own (one event loop reopens a flood's at a few thousand
    a second at most)."""
    async def run():
        stop = asyncio.Event()
        mine = []
        for i, coroutine in enumerate(attackers(name, port, stop)):
            if i % parts == part:
                mine.append(asyncio.create_task(coroutine))
            else:
                coroutine.close()
        await asyncio.sleep(seconds)
        stop.set()
        for task in mine:
            task.cancel()
        await asyncio.gather(*mine, return_exceptions=True)
    asyncio.run(run())


async def attack(name, port, seconds):
    stop = asyncio.Event()
    flooders = []
    if name.startswith("fast_"):  # the attack's connections in 4 processes
        name = name[len("fast_"):]
        flooders = [multiprocessing.Process(target=attackers_process, args=(name, port, seconds + 4, i, 4))
                    for i in range(4)]
        for process in flooders:
            process.start()
    tasks = [asyncio.create_task(a) for a in ([] if flooders else attackers(name, port, stop))]
    pool_out, new_out = multiprocessing.Queue(), multiprocessing.Queue()
    pool = multiprocessing.Process(target=pool_process, args=(port, seconds, pool_out))
    new = multiprocessing.Process(target=new_clients_process, args=(port, seconds, new_out))
    pool.start()
    new.start()
    loop = asyncio.get_running_loop()
    latencies, failed = await loop.run_in_executor(None, new_out.get)
    counts, pool_latencies = await loop.run_in_executor(None, pool_out.get)
    pool.join()
    new.join()
    for process in flooders:
        process.terminate()
        process.join()
    stop.set()
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    latencies.sort()
    pool_latencies.sort()
    ms = lambda values, q: values[min(len(values) - 1, int(q * len(values)))] * 1000 if values else float("nan")
    return (f"new {len(latencies)}/{len(latencies) + len(failed)} med {ms(latencies, 0.5):.0f} max "
            f"{ms(latencies, 1):.0f} ms | pool {counts.get('served', 0)} ok {counts.get('failed', 0)} failed "
            f"med {ms(pool_latencies, 0.5):.0f} p99 {ms(pool_latencies, 0.99):.0f} ms")


async def burst(port, count=900):
    counts = collections.Counter()

    async def one():
        try:
            reader, writer = await connect("127.0.0.1", port)
            writer.write(b"GET /stream HTTP/1.1\r\nHost: a\r\n\r\n")
            data = b""
            try:
                while b"data: last" not in data and not data.startswith(b"HTTP/1.1 503"):
                    chunk = await asyncio.wait_for(reader.read(4096), 30)
                    if not chunk:
                        break
                    data += chunk
            except asyncio.TimeoutError:
                counts["timed out"] += 1
                return
            counts["served" if b"data: last" in data else "503" if data.startswith(b"HTTP/1.1 503")
                   else "empty" if not data else "cut"] += 1
            writer.close()
        except ConnectionResetError:
            counts["reset"] += 1
        except Exception:
            counts["failed"] += 1
    await asyncio.gather(*(one() for _ in range(count)))
    return ", ".join(f"{k} {v}" for k, v in sorted(counts.items()))


NODE_CLIENTS = """
const http = require('http');
const [port, clients, seconds] = process.argv.slice(1, 4).map(Number);
const useFetch = process.argv[4] === 'fetch';
const localAddress = process.argv[5] || undefined;
let ok = 0, failed = 0;
const end = Date.now() + seconds * 1000;
const url = `http://127.0.0.1:${port}/ok`;
function viaAgent(agent, post) {
  return new Promise(resolve => {
    const request = http.request({host: '127.0.0.1', port, path: '/ok', method: post ? 'POST' : 'GET', agent,
                                  localAddress, timeout: 5000}, response => {
      response.resume();
      response.on('end', () => resolve(response.statusCode === 200));
      response.on('error', () => resolve(false));
    });
    request.on('timeout', () => request.destroy());
    request.on('error', () => resolve(false));
    request.end(post ? 'x'.repeat(100) : undefined);
  });
}
async function viaFetch(dispatcher, post) {
  try {
    const response = await fetch(url, {method: post ? 'POST' : 'GET', body: post ? 'x'.repeat(100) : undefined,
                                       dispatcher, signal: AbortSignal.timeout(5000)});
    await response.arrayBuffer();
    return response.status === 200;
  } catch {
    return false;
  }
}
async function client(i, Dispatcher) {
  // A keep-alive client of its own: one connection, reused. fetch's one
  // global pool would share a few connections among all clients, so each
  // gets a dispatcher of that pool's own class, limited to one connection.
  const agent = useFetch ? new Dispatcher({connections: 1, connect: {localAddress}})
                         : new http.Agent({keepAlive: true, maxSockets: 1});
  const once = useFetch ? viaFetch : viaAgent;
  while (Date.now() < end) {
    (await once(agent, i % 2 === 1)) ? ok++ : failed++;
    await new Promise(r => setTimeout(r, 150 + Math.random() * 350));
  }
  useFetch ? await agent.close() : agent.destroy();
}
(async () => {
  let Dispatcher;
  if (useFetch) {  // node's fetch makes its global dispatcher on first use
    await fetch(url).then(r => r.arrayBuffer()).catch(() => {});
    Dispatcher = globalThis[Symbol.for('undici.globalDispatcher.1')].constructor;
  }
  await Promise.all([...Array(clients).keys()].map(i => client(i, Dispatcher)));
  console.log(ok + ' ' + failed);
})();
"""


def httpx_process(port, clients, seconds, out, source=None):
    import httpx

    async def run():
        counts = collections.Counter()
        end = time.monotonic() + seconds
        limits = httpx.Limits(max_connections=1, max_keepalive_connections=1)

        async def client(i):
            transport = httpx.AsyncHTTPTransport(limits=limits, local_address=source)
            async with httpx.AsyncClient(transport=transport, timeout=5) as http:
                while time.monotonic() < end:
                    try:
                        r = await (http.post(f"http://127.0.0.1:{port}/ok", content=b"x" * 100) if i % 2
                                   else http.get(f"http://127.0.0.1:{port}/ok"))
                        counts["ok" if r.status_code == 200 else "failed"] += 1
                    except Exception:
                        counts["failed"] += 1
                    await asyncio.sleep(random.uniform(0.15, 0.5))
        await asyncio.gather(*(client(i) for i in range(clients)))
        return dict(counts)
    out.put((source, asyncio.run(run())))


def real_clients(port, seconds, clients=1008):
    """`clients`: how many, or {source address: how many}; the share of
    each kind's requests failed (for each address)."""
    groups = clients if isinstance(clients, dict) else {None: clients}
    out = multiprocessing.Queue()
    pythons, nodes = [], {}
    for source, count in groups.items():
        third = count // 3
        pythons += [multiprocessing.Process(target=httpx_process, args=(port, third // 4, seconds, out, source))
                    for _ in range(4)]
        for kind in ("agent", "fetch"):
            nodes[source, kind] = subprocess.Popen(["node", "-e", NODE_CLIENTS, str(port), str(third), str(seconds), kind]
                                                   + ([source] if source else []), stdout=subprocess.PIPE, text=True)
    for p in pythons:
        p.start()
    counts = {key: tuple(map(int, node.communicate(timeout=seconds + 60)[0].split())) for key, node in nodes.items()}
    httpx_counts = collections.Counter()
    for p in pythons:
        source, tally = out.get()
        httpx_counts[source, "ok"] += tally.get("ok", 0)
        httpx_counts[source, "failed"] += tally.get("failed", 0)
    for p in pythons:
        p.join()
    for source in groups:
        counts[source, "httpx"] = (httpx_counts[source, "ok"], httpx_counts[source, "failed"])
    share = lambda ok, failed: 100 * failed / max(1, ok + failed)
    names = {"agent": "node http.Agent", "fetch": "node fetch", "httpx": "httpx"}
    return ", ".join(f"{(source + ' ') if source else ''}{names[kind]} {failed}/{ok + failed} failed "
                     f"({share(ok, failed):.2f}%)" for (source, kind), (ok, failed) in counts.items())


def main():
    global PLACES
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--servers", default="ours,nginx,node")
    parser.add_argument("--places", type=int, default=PLACES, help="each server's connection bound")
    parser.add_argument("--real-clients", type=int, default=1008, help="clients in the `real` run")
    parser.add_argument("--baseline", action="append", default=[],
                        help="our server built at another commit: the `baseline` server; NAME=PATH (again for more)"
                             " names it, for --servers")
    parser.add_argument("--only", default="none,shield,idle_many,idle_one,idle_one_recycled,idle_shared,request_idle_one,"
                                          "request_idle_many,slow_heads_many,burst,real,late_60_150,late_200_500,"
                                          "long_lived,shared",
                        help="rows; claim_race (order_rows.py) with --places 128; flood_start, flood_pulse,"
                             " burst_beside_idle_many (flood_rows.py)")
    args = parser.parse_args()
    PLACES = args.places
    baselines = dict(b.split("=", 1) if "=" in b else ("baseline", b) for b in args.baseline)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for name in args.only.split(","):
        for kind in args.servers.split(","):
            process, port = start(kind, args.server, baselines)
            try:
                if name == "burst":
                    figures = asyncio.run(burst(port))
                elif name == "real":
                    figures = real_clients(port, args.seconds, args.real_clients)
                elif name in ("late_60_150", "late_200_500"):
                    delays = (0.06, 0.15) if name == "late_60_150" else (0.2, 0.5)
                    figures = order_rows.late_writers(port, PLACES, args.seconds, delays)
                elif name == "long_lived":
                    figures = order_rows.long_lived(port, args.seconds)
                elif name == "shared":
                    figures = order_rows.shared(port, args.seconds, real_clients)
                elif name == "flood_start":
                    figures = flood_rows.flood_start(port)
                elif name == "flood_pulse":
                    figures = flood_rows.flood_pulse(port)
                elif name == "burst_beside_new_clients":
                    figures = flood_rows.burst_beside_new_clients(port, burst)
                elif name == "burst_beside_idle_many":
                    figures = flood_rows.burst_beside_idle_many(port, burst)
                elif name == "claim_race":
                    figures = order_rows.claim_race(port, args.seconds)
                else:
                    figures = asyncio.run(attack(name, port, args.seconds))
            except Exception as error:
                figures = f"failed: {error!r}"
            finally:
                process.terminate()
                process.wait()
            print(f"{name:18} {kind:6} {figures}", flush=True)


if __name__ == "__main__":
    main()
