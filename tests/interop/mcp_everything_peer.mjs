// Starts the MCP "everything" server over SSE or streamable HTTP on a free
// loopback port and prints "LISTENING <port>" once it accepts connections.
//   node mcp_everything_peer.mjs sse|streamableHttp
import net from "node:net";

const transport = process.argv[2];
if (transport !== "sse" && transport !== "streamableHttp") {
  console.error("usage: node mcp_everything_peer.mjs sse|streamableHttp");
  process.exit(2);
}

// A port below the kernel's ephemeral range (32768 and up by default), free
// on every address as the server will listen: a port from the ephemeral
// range could be taken as some connection's source port between the probe
// and the server's listen, which then fails with EADDRINUSE.
function probe(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(false));
    server.listen(port, () => server.close(() => resolve(true)));
  });
}

async function freePort() {
  for (let tries = 0; tries < 200; ++tries) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    if (await probe(port)) return port;
  }
  throw new Error("no free port between 20000 and 32000");
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });
}

const port = await freePort();
process.env.PORT = String(port);
// The server logs on standard output too; that line is ours alone.
const print = console.log.bind(console);
console.log = console.error.bind(console);
await import(`@modelcontextprotocol/server-everything/dist/transports/${transport}.js`);
while (!(await accepts(port))) await new Promise((r) => setTimeout(r, 20));
print(`LISTENING ${port}`);
// Ends with the test: its standard input closes when the test process goes.
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
