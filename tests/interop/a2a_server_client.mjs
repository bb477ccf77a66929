// Drives the official JS SDK client against one of our A2A servers and prints
// one JSON object with what the client saw, for the server tests.
//
//   node a2a_server_client.mjs <v02|v03> <base url> <send text> <stream text> <hang text> [<direct text>]
//
// v02 uses the 0.2.x client (card at /.well-known/agent.json), v03 the 0.3.x
// client (card at /.well-known/agent-card.json). Steps: fetch the card; send
// <send text>; stream <stream text>; get the streamed task; send <hang text>
// without blocking and cancel it; cancel it again; with <direct text>, send
// it and stream it ("direct": a question the agent answers without streaming
// any text first). What the client prints as
// warnings or errors (the 0.2.x client reports a response whose id does not
// match its request there) is collected too.
import { randomUUID } from "node:crypto";

const [sdk, baseUrl, sendText, streamText, hangText, directText] = process.argv.slice(2);
const warnings = [];
console.warn = (...args) => warnings.push(args.join(" "));
console.error = (...args) => warnings.push(args.join(" "));

const message = (text) => ({ kind: "message", messageId: randomUUID(), role: "user",
  parts: [{ kind: "text", text }] });
const textOf = (parts) => (parts || []).filter((p) => p.kind === "text").map((p) => p.text).join("");
const statusText = (status) => (status && status.message ? textOf(status.message.parts) : undefined);
const summary = (result) => result.kind === "task"
  ? { kind: "task", id: result.id, state: result.status.state, statusText: statusText(result.status),
      artifacts: (result.artifacts || []).map((a) => ({ name: a.name, text: textOf(a.parts) })) }
  : { kind: result.kind, text: textOf(result.parts) };
const eventSummary = (e) => {
  if (e.kind === "status-update")
    return { kind: e.kind, taskId: e.taskId, state: e.status.state, final: e.final, text: statusText(e.status),
      metadata: e.metadata };
  if (e.kind === "artifact-update")
    return { kind: e.kind, artifactId: e.artifact.artifactId, name: e.artifact.name, append: e.append,
      lastChunk: e.lastChunk, text: textOf(e.artifact.parts) };
  return summary(e);
};
const rpc = (response) => ("error" in response) ? { error: response.error } : { result: summary(response.result) };

const out = { sdk };
try {
  let client;
  if (sdk === "v02") {
    const { A2AClient } = await import("@a2a-js/sdk/client");
    client = new A2AClient(baseUrl);
  } else {
    const { A2AClient } = await import("@a2a-js/sdk-v03/client");
    client = await A2AClient.fromCardUrl(`${baseUrl}/.well-known/agent-card.json`);
  }
  const card = await client.getAgentCard();
  out.card = { name: card.name, url: card.url, streaming: card.capabilities.streaming };
  out.send = rpc(await client.sendMessage({ message: message(sendText) }));

  const events = [];
  for await (const e of client.sendMessageStream({ message: message(streamText), metadata: { caller: "js" } }))
    events.push(eventSummary(e));
  out.stream = events;
  const streamed = events.find((e) => e.taskId || e.id) || {};
  const taskId = streamed.taskId || streamed.id;
  if (taskId) out.get = rpc(await client.getTask({ id: taskId }));

  const hang = await client.sendMessage({ message: message(hangText), configuration: { blocking: false } });
  const hangId = hang.result && hang.result.id;
  const started = Date.now();
  out.cancel = rpc(await client.cancelTask({ id: hangId }));
  out.cancelMs = Date.now() - started;
  out.cancelAgain = rpc(await client.cancelTask({ id: hangId }));

  if (directText !== undefined) {
    const send = rpc(await client.sendMessage({ message: message(directText) }));
    const stream = [];
    for await (const e of client.sendMessageStream({ message: message(directText) })) stream.push(eventSummary(e));
    out.direct = { send, stream };
  }
} catch (e) {
  out.failure = String(e && e.message ? e.message : e);
}
out.warnings = warnings;
process.stdout.write(JSON.stringify(out) + "\n");
