// The official MCP TypeScript SDK's server as a peer for our client. Tools:
// "echo" ({message} -> "Echo: {message}") and "sized" ({bytes} -> one text of
// that many "x").
//   node mcp_sdk_server.mjs stdio
//   node mcp_sdk_server.mjs sse
//   node mcp_sdk_server.mjs streamable-http [json] [forget-after-handshake]
// Over HTTP it listens on a free loopback port and prints "LISTENING <port>":
// SSE on GET /sse with messages posted to /messages, streamable HTTP on /mcp
// (answers on an event stream, or as JSON bodies with "json"). There,
// POST /forget drops every session (a client's next message gets 404, as from
// a server that restarted), "forget-after-handshake" drops each session as
// soon as its client has sent "notifications/initialized", and GET /stats
// answers {"sessions": <sessions opened so far>}.
import http from "node:http";
import { randomUUID } from "node:crypto";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { SSEServerTransport } from "@modelcontextprotocol/sdk/server/sse.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema, isInitializeRequest } from "@modelcontextprotocol/sdk/types.js";

const [kind, ...flags] = process.argv.slice(2);
if (!["stdio", "sse", "streamable-http"].includes(kind)) {
  console.error("usage: node mcp_sdk_server.mjs stdio|sse|streamable-http [json] [forget-after-handshake]");
  process.exit(2);
}
const jsonAnswers = flags.includes("json");
const forgetAfterHandshake = flags.includes("forget-after-handshake");

function makeServer() {
  const server = new Server({ name: "sdk-peer", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [
      {
        name: "echo",
        description: "Echoes its message",
        inputSchema: { type: "object", properties: { message: { type: "string" } }, required: ["message"] },
      },
      {
        name: "sized",
        description: "A text of the given number of bytes",
        inputSchema: { type: "object", properties: { bytes: { type: "integer" } }, required: ["bytes"] },
      },
    ],
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const { name, arguments: args = {} } = request.params;
    if (name === "echo") return { content: [{ type: "text", text: `Echo: ${args.message}` }] };
    if (name === "sized") return { content: [{ type: "text", text: "x".repeat(args.bytes) }] };
    return { content: [{ type: "text", text: `Unknown tool: ${name}` }], isError: true };
  });
  return server;
}

if (kind === "stdio") {
  await makeServer().connect(new StdioServerTransport());
} else {
  const sessions = new Map();
  let opened = 0;

  const readBody = (req) =>
    new Promise((resolve, reject) => {
      const chunks = [];
      req.on("data", (chunk) => chunks.push(chunk));
      req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
      req.on("error", reject);
    });
  const answerJson = (res, status, value) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };

  async function streamableHttp(req, res) {
    const body = req.method === "POST" ? JSON.parse(await readBody(req)) : undefined;
    const id = req.headers["mcp-session-id"];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      if (id) return answerJson(res, 404, { jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null });
      if (!isInitializeRequest(body))
        return answerJson(res, 400, { jsonrpc: "2.0", error: { code: -32000, message: "No session" }, id: null });
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: jsonAnswers,
        onsessioninitialized: (sessionId) => {
          sessions.set(sessionId, transport);
          opened += 1;
        },
      });
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
    if (forgetAfterHandshake && body?.method === "notifications/initialized") sessions.delete(id);
  }

  async function sse(req, res, url) {
    if (req.method === "GET" && url.pathname === "/sse") {
      const transport = new SSEServerTransport("/messages", res);
      sessions.set(transport.sessionId, transport);
      opened += 1;
      res.on("close", () => sessions.delete(transport.sessionId));
      await makeServer().connect(transport);
      return;
    }
    if (req.method === "POST" && url.pathname === "/messages") {
      const transport = sessions.get(url.searchParams.get("sessionId"));
      if (!transport) return res.writeHead(404).end("Session not found");
      await transport.handlePostMessage(req, res, JSON.parse(await readBody(req)));
      return;
    }
    res.writeHead(404).end();
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    try {
      if (url.pathname === "/forget") {
        const dropped = [...sessions.values()];
        sessions.clear();
        for (const transport of dropped) await transport.close();
        return res.writeHead(200).end("forgotten");
      }
      if (url.pathname === "/stats") return answerJson(res, 200, { sessions: opened });
      if (kind === "sse") return await sse(req, res, url);
      if (url.pathname === "/mcp") return await streamableHttp(req, res);
      res.writeHead(404).end();
    } catch (error) {
      console.error(error);
      if (!res.headersSent) res.writeHead(500).end(String(error));
    }
  });
  server.listen(0, "127.0.0.1", () => console.log(`LISTENING ${server.address().port}`));
  // Ends with the test: its standard input closes when the test process goes.
  process.stdin.on("end", () => process.exit(0));
  process.stdin.resume();
}
