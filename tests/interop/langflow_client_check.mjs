// Runs the official Langflow JavaScript client against a Langflow server:
//   node langflow_client_check.mjs <base url> <api key> <flow id>
// Runs the flow twice in one session (a name, then a question about it),
// then streams it. Prints one JSON line {"run", "recall", "stream"} and
// exits 0 when every call succeeded, else prints the error and exits 1.
import { LangflowClient } from "@datastax/langflow-client";

const [baseUrl, apiKey, flowId] = process.argv.slice(2);
if (!flowId) {
  console.error("usage: node langflow_client_check.mjs <base url> <api key> <flow id>");
  process.exit(2);
}

try {
  const client = new LangflowClient({ baseUrl, apiKey });
  const flow = client.flow(flowId);
  const first = await flow.run("My name is Alice", { session_id: "interop-session" });
  const recall = await flow.run("What's my name?", { session_id: "interop-session" });
  const events = [];
  for await (const event of await flow.stream("Hello, how are you?", { session_id: "interop-stream" })) {
    events.push({ event: event.event, text: event.data && (event.data.text ?? event.data.chunk) });
  }
  console.log(JSON.stringify({
    run: { sessionId: first.sessionId, text: first.chatOutputText() },
    recall: { sessionId: recall.sessionId, text: recall.chatOutputText() },
    stream: events,
  }));
  process.exit(0);
} catch (error) {
  console.error(`langflow client failed: ${error.name}: ${error.message}`);
  process.exit(1);
}
