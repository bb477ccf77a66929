// The official MCP TypeScript client against a server under test: connects,
// lists the tools, calls one, and prints one JSON line with what it saw.
//   node mcp_sdk_client.mjs stdio <command> [args...] -- <tool> <json arguments>
//   node mcp_sdk_client.mjs sse|streamable-http <url> -- <tool> <json arguments>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [kind, ...rest] = process.argv.slice(2);
const split = rest.indexOf("--");
const target = rest.slice(0, split);
const [toolName, argumentsText] = rest.slice(split + 1);

let transport;
if (kind === "stdio") {
  transport = new StdioClientTransport({ command: target[0], args: target.slice(1), stderr: "inherit" });
} else if (kind === "sse") {
  transport = new SSEClientTransport(new URL(target[0]));
} else {
  transport = new StreamableHTTPClientTransport(new URL(target[0]));
}

const client = new Client({ name: "interop-client", version: "1.0.0" });
try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  const result = await client.callTool({ name: toolName, arguments: JSON.parse(argumentsText) });
  const report = {
    protocolVersion: transport.protocolVersion ?? null,
    server: client.getServerVersion(),
    tools: tools.map((t) => ({ name: t.name, description: t.description, inputSchema: t.inputSchema })),
    result,
  };
  if (kind === "streamable-http") report.sessionId = transport.sessionId ?? null;
  console.log(JSON.stringify(report));
  await client.close();
  process.exit(0);
} catch (error) {
  console.log(JSON.stringify({ error: String(error) }));
  process.exit(1);
}
