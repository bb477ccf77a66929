// The official JS SDK's express A2A server running the benchmark's echo
// executor (the same behaviour as the C++ side): a message is answered at
// once with an agent message carrying the same text; "hold <ms>" opens a
// task, reports it working, and completes it <ms> later (for open streams).
//
//   node js_echo_server.mjs <folder with the npm peers (tests/interop)>
//
// Prints "LISTENING <port>" once it accepts connections on a free loopback port.
import { createRequire } from "node:module";
import { randomUUID } from "node:crypto";

const require = createRequire(`${process.argv[2]}/package.json`);
const { DefaultRequestHandler, InMemoryTaskStore } = require("@a2a-js/sdk-v03/server");
const { A2AExpressApp } = require("@a2a-js/sdk-v03/server/express");
const express = require("express");

const now = () => new Date().toISOString();

class EchoExecutor {
  async cancelTask() {}

  async execute(ctx, bus) {
    const { taskId, contextId, userMessage } = ctx;
    const text = (userMessage.parts.find((p) => p.kind === "text") || {}).text || "";
    if (!text.startsWith("hold ")) {
      bus.publish({ kind: "message", role: "agent", messageId: randomUUID(), contextId,
        parts: [{ kind: "text", text }] });
      bus.finished();
      return;
    }
    bus.publish({ kind: "task", id: taskId, contextId, status: { state: "submitted", timestamp: now() },
      history: [userMessage] });
    bus.publish({ kind: "status-update", taskId, contextId, final: false,
      status: { state: "working", timestamp: now() } });
    await new Promise((resolve) => setTimeout(resolve, Number(text.slice(5))));
    bus.publish({ kind: "status-update", taskId, contextId, final: true,
      status: { state: "completed", timestamp: now() } });
    bus.finished();
  }
}

const card = {
  name: "Echo", description: "Echoes.", url: "http://127.0.0.1/", version: "1.0.0", protocolVersion: "0.3.0",
  capabilities: { streaming: true }, defaultInputModes: ["text"], defaultOutputModes: ["text"], skills: [],
};
const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), new EchoExecutor());
const app = new A2AExpressApp(handler).setupRoutes(express());
const server = app.listen(0, "127.0.0.1", () => {
  process.stdout.write(`LISTENING ${server.address().port}\n`);
});
server.keepAliveTimeout = 60000;
process.on("SIGTERM", () => server.close(() => process.exit(0)));
