// A scripted A2A agent served by the official JS SDK (protocol 0.2.x), for
// the client tests. Started on a free loopback port; prints "LISTENING <port>"
// once it accepts connections. The first text part of the user's message
// picks the script:
//   "tools"   status updates with tool progress, a streamed artifact in three
//             chunks, a "final_response" artifact, then completion
//   "fail"    a failed terminal status carrying the error text
//   "canceled" a canceled terminal status sent by the agent itself
//   "versions" two versions of one file artifact (same id, new bytes and
//             description), then the "final_response" and completion
//   "message" a direct message reply instead of a task
//   "cut"     one status update, then the connection is cut
//   "slow"    a status update every 20 ms until cancelled or disconnected
//   "hang"    a working task that ends only when cancelled
// Any other text is echoed back as a "final_response" artifact.
// Also served: a card that fails validation under /broken/, and
// GET /debug/open-posts (number of POST requests still open).
// With the argument "--no-streaming" the card says capabilities.streaming
// false, and the SDK refuses message/stream.
import express from "express";
import { randomUUID } from "node:crypto";
import { A2AExpressApp, DefaultRequestHandler, InMemoryTaskStore } from "@a2a-js/sdk/server";

const sockets = new Map(); // messageId -> socket of the request that sent it
const cancelled = new Set();
let openPosts = 0;

const now = () => new Date().toISOString();
const agentMessage = (text, taskId, contextId) => ({
  kind: "message", role: "agent", messageId: randomUUID(), taskId, contextId,
  parts: [{ kind: "text", text }],
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class ScriptedExecutor {
  async cancelTask(taskId, bus) {
    cancelled.add(taskId);
  }

  async execute(ctx, bus) {
    const { taskId, contextId, userMessage } = ctx;
    const text = (userMessage.parts.find((p) => p.kind === "text") || {}).text || "";
    const status = (state, message, final = false, metadata = undefined) => {
      const event = { kind: "status-update", taskId, contextId, final,
        status: { state, timestamp: now() } };
      if (message !== undefined) event.status.message = agentMessage(message, taskId, contextId);
      if (metadata !== undefined) event.metadata = metadata;
      bus.publish(event);
    };
    const artifact = (artifactId, name, parts, append, lastChunk) => bus.publish({
      kind: "artifact-update", taskId, contextId, append, lastChunk,
      artifact: { artifactId, name, parts },
    });

    if (text === "message") {
      bus.publish({ ...agentMessage("Plain reply", taskId, contextId), taskId: undefined });
      bus.finished();
      return;
    }
    if (!ctx.task) {
      bus.publish({ kind: "task", id: taskId, contextId, status: { state: "submitted", timestamp: now() },
        history: [userMessage], artifacts: [] });
    }
    switch (text) {
      case "tools": {
        status("working", "Thinking about it");
        const call = { name: "search", args: { q: "weather" } };
        status("working", "", false, { tool_info: { tool_calls: [call] }, kind: "agent_thinking_step" });
        status("working", "", false, {
          tool_info: { tool_calls: [{ ...call, output: "sunny" }] }, kind: "agent_thinking_step",
        });
        artifact("chart-1", "chart.png", [{ kind: "file", file: { bytes: "iVBORw0K", name: "chart.png",
          mimeType: "image/png" } }], false, true);
        artifact("stream-1", "streaming_response", [{ kind: "text", text: "Hello" }], false, false);
        artifact("stream-1", "streaming_response", [{ kind: "text", text: " wor" }], true, false);
        artifact("stream-1", "streaming_response", [{ kind: "text", text: "ld" }], true, true);
        artifact("final-1", "final_response", [{ kind: "text", text: "Hello world" }], false, true);
        status("completed", "Task completed successfully.", true);
        break;
      }
      case "fail":
        status("working", "Starting");
        status("failed", "Error: the tool exploded", true);
        break;
      case "canceled":
        status("working", "Starting");
        status("canceled", "Stopped by the agent", true);
        break;
      case "versions": {
        const file = (bytes, description) => bus.publish({
          kind: "artifact-update", taskId, contextId, lastChunk: true,
          artifact: { artifactId: "report-1", name: "report.csv", description,
            parts: [{ kind: "file", file: { bytes, name: "report.csv", mimeType: "text/csv" } }] },
        });
        file("YSxiCjEsMgo=", "first draft");
        file("YSxiCjMsNAo=", "second draft");
        artifact("final-2", "final_response", [{ kind: "text", text: "Report ready" }], false, true);
        status("completed", "Task completed successfully.", true);
        break;
      }
      case "cut": {
        status("working", "About to drop");
        await sleep(50);
        const socket = sockets.get(userMessage.messageId);
        if (socket) socket.destroy();
        break;
      }
      case "slow":
        for (let i = 0; !cancelled.has(taskId) && i < 3000; ++i) {
          status("working", `tick ${i}`);
          await sleep(20);
        }
        status("canceled", "stopped", true);
        break;
      case "hang":
        status("working", "Waiting");
        while (!cancelled.has(taskId)) await sleep(10);
        status("canceled", "Cancelled on request", true);
        break;
      default:
        artifact(randomUUID(), "final_response", [{ kind: "text", text }], false, true);
        status("completed", "Task completed successfully.", true);
    }
    bus.finished();
  }
}

const app = express();
app.use(express.json());
app.use((req, res, next) => {
  if (req.method !== "POST") return next();
  const messageId = req.body?.params?.message?.messageId;
  if (messageId) sockets.set(messageId, req.socket);
  ++openPosts;
  res.on("close", () => { --openPosts; if (messageId) sockets.delete(messageId); });
  next();
});
app.get("/debug/open-posts", (req, res) => res.json({ open: openPosts }));
app.get("/broken/.well-known/agent.json", (req, res) => res.json({ name: 5, description: "bad card" }));

const server = app.listen(0, "127.0.0.1", () => {
  const port = server.address().port;
  const card = {
    name: "Scripted Agent",
    description: "Replies by script",
    url: `http://127.0.0.1:${port}/`,
    version: "1.0.0",
    capabilities: { streaming: !process.argv.includes("--no-streaming"), pushNotifications: false,
      stateTransitionHistory: false },
    defaultInputModes: ["text/plain"],
    defaultOutputModes: ["text/plain"],
    skills: [{ id: "script", name: "Script", description: "Runs a script", tags: ["test", "a2a"],
      examples: ["tools", "fail"] }],
  };
  const handler = new DefaultRequestHandler(card, new InMemoryTaskStore(), new ScriptedExecutor());
  new A2AExpressApp(handler).setupRoutes(app, "");
  process.stdout.write(`LISTENING ${port}\n`);
});
const stop = () => { server.closeAllConnections?.(); server.close(() => process.exit(0)); };
process.on("SIGTERM", stop);
// The test holds our standard input open; when it goes away, so do we.
process.stdin.on("end", stop);
process.stdin.on("error", stop);
process.stdin.resume();
