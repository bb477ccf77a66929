// Drives the official JS SDK client against one of our A2A servers and prints
// one JSON object with what the client saw, for the server tests.
//
//   node a2a_server_client.mjs <v02|v03|v1> <base url> <send text> <stream text> <hang text> [<direct text>]
//
// v02 uses the 0.2.x client (card at /.well-known/agent.json), v03 the 0.3.x
// client (card at /.well-known/agent-card.json), v1 the 1.x client (protocol
// 1.0) with its 0.3 compatibility switched on, as its README says to reach a
// 0.3 server; its records are read back into the 0.3 shapes the other two
// give (a stream's events carry no "final" there). Steps: fetch the card; send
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

// The 1.x client behind the calls of the 0.x clients: its records (parts as
// {content: {$case, value}}, states as numbers, a stream's events wrapped in
// {payload}) read back into the 0.3 shapes, its thrown errors into
// JSON-RPC error answers.
async function v1Client(baseUrl) {
  const { ClientFactory, JsonRpcTransportFactory, DefaultAgentCardResolver } = await import("@a2a-js/sdk-v1/client");
  const { Role, taskStateToJSON } = await import("@a2a-js/sdk-v1");
  const compat = { legacyCompat: { enabled: true } };
  const factory = new ClientFactory({ transports: [new JsonRpcTransportFactory(compat)],
    cardResolver: new DefaultAgentCardResolver(compat) });
  const client = await factory.createFromUrl(baseUrl);
  const state = (s) => taskStateToJSON(s).replace(/^TASK_STATE_/, "").toLowerCase().replace(/_/g, "-");
  const parts = (ps) => (ps || []).map((p) => p.content && p.content.$case === "text"
    ? { kind: "text", text: p.content.value } : { kind: p.content ? p.content.$case : "none" });
  const message = (m) => m && { kind: "message", role: m.role === Role.ROLE_USER ? "user" : "agent",
    messageId: m.messageId, parts: parts(m.parts) };
  const status = (s) => s && { state: state(s.state), message: message(s.message) };
  const artifact = (a) => a && { artifactId: a.artifactId, name: a.name, parts: parts(a.parts) };
  const record = (r) => "status" in r
    ? { kind: "task", id: r.id, contextId: r.contextId, status: status(r.status),
        artifacts: (r.artifacts || []).map(artifact) }
    : message(r);
  const event = ({ payload }) => {
    if (payload.$case === "statusUpdate")
      return { kind: "status-update", taskId: payload.value.taskId, status: status(payload.value.status),
        metadata: payload.value.metadata };
    if (payload.$case === "artifactUpdate")
      return { kind: "artifact-update", taskId: payload.value.taskId, artifact: artifact(payload.value.artifact),
        append: payload.value.append, lastChunk: payload.value.lastChunk };
    return record(payload.value);
  };
  const toV1 = (m) => ({ messageId: m.messageId, role: Role.ROLE_USER,
    parts: m.parts.map((p) => ({ content: { $case: "text", value: p.text } })) });
  const request = (params) => ({ message: toV1(params.message), metadata: params.metadata,
    configuration: params.configuration && { returnImmediately: params.configuration.blocking === false } });
  const answer = async (call) => {
    try {
      return { result: record(await call()) };
    } catch (e) {
      if (e.envelopeCode === undefined) throw e;
      return { error: { code: e.envelopeCode, message: e.message } };
    }
  };
  return {
    getAgentCard: async () => {
      const card = await client.getAgentCard();
      const primary = card.supportedInterfaces[0];
      return { name: card.name, url: primary.url, capabilities: card.capabilities,
        protocolVersion: primary.protocolVersion, preferredTransport: primary.protocolBinding };
    },
    sendMessage: (params) => answer(() => client.sendMessage(request(params))),
    sendMessageStream: async function* (params) {
      for await (const e of client.sendMessageStream(request(params))) yield event(e);
    },
    getTask: (params) => answer(() => client.getTask(params)),
    cancelTask: (params) => answer(() => client.cancelTask(params)),
  };
}

const out = { sdk };
try {
  let client;
  if (sdk === "v02") {
    const { A2AClient } = await import("@a2a-js/sdk/client");
    client = new A2AClient(baseUrl);
  } else if (sdk === "v03") {
    const { A2AClient } = await import("@a2a-js/sdk-v03/client");
    client = await A2AClient.fromCardUrl(`${baseUrl}/.well-known/agent-card.json`);
  } else {
    client = await v1Client(baseUrl);
  }
  const card = await client.getAgentCard();
  out.card = { name: card.name, url: card.url, streaming: card.capabilities.streaming,
    protocolVersion: card.protocolVersion, preferredTransport: card.preferredTransport };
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
