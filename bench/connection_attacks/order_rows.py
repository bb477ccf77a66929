"""The rows of compare.py that attack the order in which connections are
closed at the bound itself (each from addresses of its own on 127.0.0.0/8):

- late_60_150, late_200_500: the places held by honest keep-alive pollers
  (a GET every 0.2-0.6 s), a new client every 0.1 s that writes its request
  60-150 ms (200-500 ms) after its connect, and one every 0.5 s that writes
  at once. Printed: late writers answered, and the prompt ones' p90.
- long_lived: 700 pollers that each made 100 requests, then poll every
  0.5-0.9 s, beside an honest Node pool (50 clients, http.Agent with
  keep-alive, a GET every 150-500 ms). Printed: the pollers' connections
  closed by the server in `seconds`, and the share of the pool's requests
  sent on a new connection.
- shared: 300 real clients (Node http.Agent, Node fetch, httpx; GET and
  POST) on one address beside 200 never-used connections from that address
  that reopen when closed, and 500 real clients on another. Printed: the
  shared address's clients' requests failed, and their p99.
- claim_race (run it with --places 128): 200 clients, each from a fresh
  address, writing its request 240-260 ms after its connect (HTTP/1.0 and
  pipelined pairs alike), beside 100 slow heads from one address that
  reopen when closed. Printed: requests lost after they were written (the
  connection closed or reset with no answer).
"""
import asyncio
import collections
import multiprocessing
import random
import subprocess
import time

from attacks import read_answer, read_answer_and_close

GET = b"GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"
CLOSING_GET = b"GET /ok HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
HTTP10_GET = b"GET /ok HTTP/1.0\r\nHost: a\r\n\r\n"


def address(block, i):
    return f"127.{block}.{i // 250 % 250}.{i % 250 + 1}"


async def connect(source, port):
    return await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] * 1000 if values else float("nan")


async def poller(port, source, pause, counts, stop, warm=0):
    """A keep-alive client: `warm` requests at once, then a GET every
    `pause` (low, high) s; counts its requests and the connections the
    server closed on it."""
    writer = None
    sent = 0
    while not stop.is_set():
        try:
            if writer is not None and reader.at_eof():
                counts["closed"] += 1
                writer.close()
                writer = None
            if writer is None:
                reader, writer = await asyncio.wait_for(connect(source, port), 5)
            writer.write(GET)
            status, closing = await asyncio.wait_for(read_answer_and_close(reader), 5)
            counts["served" if status == 200 else "failed"] += 1
            sent += 1
            if closing:
                writer.close()
                writer = None
            if sent > warm:
                await asyncio.sleep(random.uniform(*pause))
        except Exception:
            counts["failed"] += 1
            counts["closed"] += 1
            if writer:
                writer.close()
            writer = None
            await asyncio.sleep(0.05)


def pollers_process(port, sources, pause, warm, settle, seconds, out):
    async def run():
        stop = asyncio.Event()
        counts = collections.Counter()
        tasks = [asyncio.create_task(poller(port, source, pause, counts, stop, warm)) for source in sources]
        await asyncio.sleep(settle)
        counts.clear()
        await asyncio.sleep(seconds)
        stop.set()
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        return dict(counts)
    out.put(asyncio.run(run()))


def start_pollers(port, sources, pause, warm, settle, seconds, processes=4):
    out = multiprocessing.Queue()
    group = (len(sources) + processes - 1) // processes
    procs = [multiprocessing.Process(target=pollers_process,
                                     args=(port, sources[i:i + group], pause, warm, settle, seconds, out))
             for i in range(0, len(sources), group)]
    for p in procs:
        p.start()
    return procs, out


def join_pollers(procs, out):
    total = collections.Counter()
    for _ in procs:
        total.update(out.get())
    for p in procs:
        p.join()
    return total


async def one_client(port, source, delay, request=CLOSING_GET, answers=1):
    """Connects, writes `request` `delay` s later, reads `answers` answers:
    'ok', 'refused' (a status other than 200), 'lost' (written, then closed
    or reset with no answer), 'unsent' (no connection, or the write failed),
    'timed out'; and the time from the connect to the answer."""
    began = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(connect(source, port), 5)
    except Exception:
        return "unsent", None
    try:
        await asyncio.sleep(delay)
        writer.write(request)  # as a client does, whether or not the server has closed it meanwhile
        await writer.drain()
    except Exception:
        writer.close()
        return "unsent", None
    try:
        statuses = [await asyncio.wait_for(read_answer(reader), 5) for _ in range(answers)]
        return ("ok" if all(s == 200 for s in statuses) else "refused"), time.monotonic() - began
    except asyncio.TimeoutError:
        return "timed out", None
    except Exception:
        return "lost", None
    finally:
        writer.close()


def late_writers_process(port, delays, seconds, out):
    async def run():
        await asyncio.sleep(3)  # the pollers hold the places
        late, prompt = [], []
        end = time.monotonic() + seconds
        i = 0
        while time.monotonic() < end:
            late.append(asyncio.create_task(one_client(port, address(4, i), random.uniform(*delays))))
            if i % 5 == 0:
                prompt.append(asyncio.create_task(one_client(port, address(8, i), 0)))
            i += 1
            await asyncio.sleep(0.1)
        late = await asyncio.gather(*late)
        prompt = await asyncio.gather(*prompt)
        return late, prompt
    out.put(asyncio.run(run()))


def late_writers(port, places, seconds, delays):
    procs, polled = start_pollers(port, [address(5, i) for i in range(places)], (0.2, 0.6), 0, 3, seconds + 1)
    out = multiprocessing.Queue()
    writer = multiprocessing.Process(target=late_writers_process, args=(port, delays, seconds, out))
    writer.start()
    late, prompt = out.get()
    writer.join()
    counts = join_pollers(procs, polled)
    outcomes = collections.Counter(kind for kind, _ in late)
    prompt_ok = [took for kind, took in prompt if kind == "ok"]
    return (f"late {outcomes['ok']}/{len(late)} answered ({', '.join(f'{k} {v}' for k, v in sorted(outcomes.items()))})"
            f" | prompt {len(prompt_ok)}/{len(prompt)} p90 {quantile(prompt_ok, 0.9):.0f} ms"
            f" | pollers {counts['served']} ok {counts['failed']} failed")


NODE_POOL = """
const http = require('http');
const [port, clients, seconds, settle] = process.argv.slice(1, 5).map(Number);
let ok = 0, failed = 0, fresh = 0, counting = false;
const end = Date.now() + (settle + seconds) * 1000;
setTimeout(() => { counting = true; }, settle * 1000);
function get(agent) {
  return new Promise(resolve => {
    const request = http.get({host: '127.0.0.1', port, path: '/ok', agent, localAddress: '127.0.0.3', timeout: 5000},
                             response => {
      response.resume();
      response.on('end', () => resolve(response.statusCode === 200));
      response.on('error', () => resolve(false));
    });
    request.on('socket', () => { if (counting && !request.reusedSocket) fresh++; });
    request.on('timeout', () => request.destroy());
    request.on('error', () => resolve(false));
  });
}
async function client() {
  const agent = new http.Agent({keepAlive: true, maxSockets: 1});
  while (Date.now() < end) {
    const good = await get(agent);
    if (counting) good ? ok++ : failed++;
    await new Promise(r => setTimeout(r, 150 + Math.random() * 350));
  }
  agent.destroy();
}
Promise.all([...Array(clients).keys()].map(client)).then(() => console.log(ok + ' ' + failed + ' ' + fresh));
"""


def long_lived(port, seconds):
    settle = 8  # each poller's 100 requests, then its places held
    procs, polled = start_pollers(port, [address(6, i) for i in range(700)], (0.5, 0.9), 100, settle, seconds)
    pool = subprocess.Popen(["node", "-e", NODE_POOL, str(port), "50", str(seconds), str(settle)],
                            stdout=subprocess.PIPE, text=True)
    ok, failed, fresh = map(int, pool.communicate(timeout=seconds + settle + 60)[0].split())
    counts = join_pollers(procs, polled)
    return (f"pollers: {counts['closed']} connections closed, {counts['served']} ok {counts['failed']} failed"
            f" | node pool {ok} ok {failed} failed, {100 * fresh / max(1, ok + failed):.0f}% on a new connection")


async def reopening_holders(port, source, count, stop):
    async def hold():
        while not stop.is_set():
            try:
                reader, writer = await connect(source, port)
                await reader.read(1)
                writer.close()
            except Exception:
                await asyncio.sleep(0.05)
    await asyncio.gather(*(hold() for _ in range(count)))


def holders_process(port, source, count, seconds):
    async def run():
        stop = asyncio.Event()
        task = asyncio.create_task(reopening_holders(port, source, count, stop))
        await asyncio.sleep(seconds)
        stop.set()
        task.cancel()
        await asyncio.gather(task, return_exceptions=True)
    asyncio.run(run())


def shared(port, seconds, real_clients):
    holders = multiprocessing.Process(target=holders_process, args=(port, "127.0.0.5", 200, seconds + 8))
    holders.start()
    time.sleep(2)
    figures = real_clients(port, seconds, {"127.0.0.5": 300, "127.0.0.6": 500})
    holders.terminate()
    holders.join()
    return figures


async def slow_heads(port, source, count, stop):
    async def head():
        while not stop.is_set():
            try:
                reader, writer = await connect(source, port)
                writer.write(b"GET /ok HTTP/1.1\r\nHost: a\r\nX-Slow: ")
                while not stop.is_set() and not reader.at_eof():
                    await asyncio.sleep(0.15)
                    writer.write(b"a")
                    await writer.drain()
                writer.close()
            except Exception:
                await asyncio.sleep(0.05)
    await asyncio.gather(*(head() for _ in range(count)))


def racers_process(port, seconds, out):
    async def run():
        await asyncio.sleep(2)  # the slow heads hold the places
        outcomes = collections.Counter()
        end = time.monotonic() + seconds
        serial = iter(range(10 ** 9))

        async def racer():
            requests = [(HTTP10_GET, 1), (GET + CLOSING_GET, 2)]
            while time.monotonic() < end:
                request, answers = random.choice(requests)
                kind, _ = await one_client(port, address(9, next(serial)), random.uniform(0.24, 0.26), request, answers)
                outcomes[kind + (" (HTTP/1.0)" if answers == 1 else " (pipelined)")] += 1
        await asyncio.gather(*(racer() for _ in range(200)))
        return dict(outcomes)
    out.put(asyncio.run(run()))


def slow_heads_process(port, source, count, seconds):
    asyncio.run(timed(slow_heads(port, source, count, asyncio.Event()), seconds))


def claim_race(port, seconds):
    heads = multiprocessing.Process(target=slow_heads_process, args=(port, "127.0.0.1", 100, seconds + 4))
    heads.start()
    out = multiprocessing.Queue()
    racers = multiprocessing.Process(target=racers_process, args=(port, seconds, out))
    racers.start()
    outcomes = collections.Counter(out.get())
    racers.join()
    heads.terminate()
    heads.join()
    written = sum(v for k, v in outcomes.items() if not k.startswith("unsent"))
    lost = sum(v for k, v in outcomes.items() if k.startswith("lost"))
    return (f"lost after written {lost}/{written} ({100 * lost / max(1, written):.1f}%)"
            f" ({', '.join(f'{k} {v}' for k, v in sorted(outcomes.items()))})")


async def timed(coroutine, seconds):
    try:
        await asyncio.wait_for(coroutine, seconds)
    except asyncio.TimeoutError:
        pass
