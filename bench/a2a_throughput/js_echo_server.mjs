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

const agentMessage = (text, taskId, contextId) => ({
  kind: "message", role: "agent", messageId: randomUUID(), taskId, contextId, parts: [{ kind: "text", text }],
});
const stepMetadata = (stepId, previous, kind, status) => ({
  agent_name: "Echo", step_id: stepId, previous_step_ids: previous, kind, status, time: 0.012,
});

// The same task as the C++ echo executor's "store": a tool-using agent's
// status updates, its answer as an artifact, then completion.
function storedTask(ctx, bus, text) {
  const { taskId, contextId, userMessage } = ctx;
  const status = (state, message, final, metadata) => bus.publish({
    kind: "status-update", taskId, contextId, final,
    status: { state, message: agentMessage(message, taskId, contextId), timestamp: now() }, metadata,
  });
  const cut = text.indexOf(" ", 40);
  const query = cut < 0 ? text : text.slice(0, cut);
  bus.publish({ kind: "task", id: taskId, contextId, status: { state: "submitted", timestamp: now() },
    history: [userMessage] });
  status("working", "Performing agent tasks", false,
    stepMetadata("status_update_001", [], "agent_default", "running"));
  const call = { id: `call_${taskId.slice(0, 8)}`, name: "search", args: { query } };
  status("working", "Processing with tools: search", false, {
    ...stepMetadata("agent_thinking_step_002", ["status_update_001"], "agent_thinking_step", "running"),
    tool_info: { tool_calls: [call], status: "running" },
  });
  status("working", "Completed tool: search", false, {
    ...stepMetadata("agent_thinking_step_003", ["agent_thinking_step_002"], "agent_thinking_step", "finished"),
    tool_info: { ...call, output: text.slice(0, Math.floor(text.length / 2)), execution_time: 0.203 },
  });
  bus.publish({ kind: "artifact-update", taskId, contextId,
    artifact: { artifactId: randomUUID(), name: "final_response", parts: [{ kind: "text", text }] } });
  status("completed", "Task completed successfully.", true, undefined);
  bus.finished();
}

// As a model-backed agent answers a long document (the C++ echo executor's
// "answer"): a task, working, a short answer as an artifact, completed.
function answerBriefly(ctx, bus, characters) {
  const { taskId, contextId, userMessage } = ctx;
  bus.publish({ kind: "task", id: taskId, contextId, status: { state: "submitted", timestamp: now() },
    history: [userMessage] });
  bus.publish({ kind: "status-update", taskId, contextId, final: false,
    status: { state: "working", timestamp: now() } });
  bus.publish({ kind: "artifact-update", taskId, contextId,
    artifact: { artifactId: randomUUID(), name: "final_response",
      parts: [{ kind: "text", text: `Read ${characters} characters.` }] } });
  bus.publish({ kind: "status-update", taskId, contextId, final: true,
    status: { state: "completed", timestamp: now() } });
  bus.finished();
}

class EchoExecutor {
  async cancelTask() {}

  async execute(ctx, bus) {
    const { taskId, contextId, userMessage } = ctx;
    const text = (userMessage.parts.find((p) => p.kind === "text") || {}).text || "";
    if (text.startsWith("store ")) {
      storedTask(ctx, bus, text.slice(6));
      return;
    }
    if (text.startsWith("answer ")) {
      answerBriefly(ctx, bus, text.length - 7);
      return;
    }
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
const base = express();
// Bodies up to the C++ server's limit (10 MiB), parsed before the SDK's own
// JSON parser (100 kB by default), which then leaves them as they are.
base.use(express.json({ limit: "10mb" }));
// Memory readings are taken after a full garbage collection (node --expose-gc).
base.get("/debug/settle", (req, res) => {
  if (global.gc) global.gc();
  res.send("settled");
});
const app = new A2AExpressApp(handler).setupRoutes(base);
const server = app.listen(0, "127.0.0.1", () => {
  process.stdout.write(`LISTENING ${server.address().port}\n`);
});
server.keepAliveTimeout = 60000;
process.on("SIGTERM", () => server.close(() => process.exit(0)));
