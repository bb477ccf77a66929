// Starts the MCP "everything" server over SSE or streamable HTTP on a free
// loopback port and prints "LISTENING <port>" once it accepts connections.
//   node mcp_everything_peer.mjs sse|streamableHttp
import net from "node:net";

const transport = process.argv[2];
if (transport !== "sse" && transport !== "streamableHttp") {
  console.error("usage: node mcp_everything_peer.mjs sse|streamableHttp");
  process.exit(2);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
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
