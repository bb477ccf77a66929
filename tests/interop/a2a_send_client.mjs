// Sends one message with the official JS SDK client (0.3.x line) to one of
// our A2A servers, blocking and then streaming, and prints one JSON object
// with what the client saw.
//
//   node a2a_send_client.mjs <base url> <text>
import { randomUUID } from "node:crypto";
import { A2AClient } from "@a2a-js/sdk-v03/client";

const [baseUrl, text] = process.argv.slice(2);
const message = () => ({ kind: "message", messageId: randomUUID(), role: "user", parts: [{ kind: "text", text }] });
const textOf = (parts) => (parts || []).filter((p) => p.kind === "text").map((p) => p.text).join("");

const out = {};
try {
  const client = await A2AClient.fromCardUrl(`${baseUrl}/.well-known/agent-card.json`);
  const response = await client.sendMessage({ message: message() });
  if ("error" in response) {
    out.error = response.error;
  } else {
    const task = response.result;
    out.send = { kind: task.kind, state: task.status && task.status.state,
      statusText: task.status && task.status.message ? textOf(task.status.message.parts) : undefined,
      artifacts: (task.artifacts || []).map((a) => ({ name: a.name, text: textOf(a.parts) })) };
  }
  const states = [];
  for await (const e of client.sendMessageStream({ message: message() })) {
    if (e.kind === "status-update") states.push({ state: e.status.state, final: e.final,
      text: e.status.message ? textOf(e.status.message.parts) : undefined });
    if (e.kind === "artifact-update") states.push({ artifact: e.artifact.name, text: textOf(e.artifact.parts) });
  }
  out.stream = states;
} catch (e) {
  out.exception = String(e && e.message || e);
}
console.log(JSON.stringify(out));
