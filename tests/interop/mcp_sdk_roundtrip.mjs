// The official MCP TypeScript client's side of the round-trip benchmark: one
// session over stdio or streamable HTTP, `warmup` calls not counted, then
// `calls` timed one by one.
// Prints one JSON line: {"calls", "seconds", "latencies_us": [...]}.
//   node mcp_sdk_roundtrip.mjs <calls> <warmup> <tool> <json arguments> -- <command> [args...]
//   node mcp_sdk_roundtrip.mjs <calls> <warmup> <tool> <json arguments> -- http <url>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const argv = process.argv.slice(2);
const split = argv.indexOf("--");
const [calls, warmup, tool, argumentsText] = argv.slice(0, split);
const [command, ...args] = argv.slice(split + 1);
const toolArguments = JSON.parse(argumentsText);

const client = new Client({ name: "roundtrip-bench", version: "1.0.0" });
await client.connect(
  command === "http"
    ? new StreamableHTTPClientTransport(new URL(args[0]))
    : new StdioClientTransport({ command, args, stderr: "ignore" }),
);
for (let i = 0; i < Number(warmup); i++) await client.callTool({ name: tool, arguments: toolArguments });
const latencies = [];
const start = process.hrtime.bigint();
for (let i = 0; i < Number(calls); i++) {
  const t0 = process.hrtime.bigint();
  await client.callTool({ name: tool, arguments: toolArguments });
  latencies.push(Number(process.hrtime.bigint() - t0) / 1000);
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
console.log(JSON.stringify({ calls: Number(calls), seconds, latencies_us: latencies }));
await client.close();
process.exit(0);
