// The official MCP TypeScript client against a server whose session table
// holds two sessions, where a session in use gives way to a new one once it
// has been idle for `bound_ms`: the first client's session gives way, its
// next request is refused, and the client starts a new session as the
// protocol asks. Prints one JSON line with what it saw.
//   node mcp_sdk_session_lost.mjs <url> <bound_ms>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, boundText] = process.argv.slice(2);
const bound = Number(boundText);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function connected(name) {
  const client = new Client({ name, version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  await client.ping();  // puts the session to use
  return { client, transport };
}

async function closed(peer) {
  try {
    await peer.client.close();
  } catch {
    // ending a session the server already ended is refused (404)
  }
}

const report = {};
try {
  const first = await connected("first");
  const firstSession = first.transport.sessionId;
  const holder = await connected("holder");
  await sleep(bound + 300);
  await holder.client.ping();
  const newcomer = await connected("newcomer");  // takes the place of the first, idle past the bound
  try {
    await first.client.ping();
    report.lostStatus = 200;
  } catch (error) {
    report.lostStatus = error.code ?? String(error);
  }
  await sleep(bound + 300);  // the holder is the idlest now, past the bound
  const again = await connected("first again");
  report.rejoined = again.transport.sessionId !== firstSession && (await again.client.ping()) !== undefined;
  for (const peer of [first, holder, newcomer, again]) await closed(peer);
} catch (error) {
  report.error = String(error);
}
console.log(JSON.stringify(report));
process.exit(0);
