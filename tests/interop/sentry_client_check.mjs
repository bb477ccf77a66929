// Runs the official Sentry SDK for Node against a Sentry server:
//   node sentry_client_check.mjs <dsn> [large|limited]
// Captures one exception and a span with a child span (with "large", one
// message event whose envelope is big enough for the SDK to gzip), flushes,
// then prints {"event_id"} and exits 0 when everything was sent, else prints
// the error and exits 1. With "limited" (a server answering 429 with rate
// limits) it captures two exceptions, flushing after each, and prints the
// statuses the SDK saw: the server's limits decide whether the second is sent.

import * as Sentry from "@sentry/node";

const dsn = process.argv[2];
if (!dsn) {
  console.error("usage: node sentry_client_check.mjs <dsn>");
  process.exit(2);
}

const failures = [];
const statuses = [];
Sentry.init({
  dsn,
  environment: "interop",
  release: "interop-check@1.0.0+1",
  tracesSampleRate: 1.0,
  defaultIntegrations: false,
});
const client = Sentry.getClient();
client.on("afterSendEvent", (event, response) => {
  statuses.push(response?.statusCode ?? null);
  if (!response || (response.statusCode && response.statusCode >= 400)) failures.push(`status ${response?.statusCode}`);
});

if (process.argv[3] === "limited") {
  Sentry.captureException(new Error("interop check first failure"));
  await Sentry.flush(5000);
  Sentry.captureException(new Error("interop check second failure"));
  await Sentry.flush(5000);
  console.log(JSON.stringify({ statuses }));
  process.exit(0);
}

if (process.argv[3] === "large") {
  const filler = Array.from({ length: 4096 }, (_, i) => `line ${i} of the attached report`).join("\n");
  const eventId = Sentry.captureMessage("interop check large report", { extra: { report: filler } });
  const flushed = await Sentry.flush(5000);
  if (!flushed || failures.length) {
    console.error(`Sentry client failed: flushed=${flushed} ${failures.join(", ")}`);
    process.exit(1);
  }
  console.log(JSON.stringify({ event_id: eventId, report_length: filler.length }));
  process.exit(0);
}

const eventId = Sentry.captureException(new Error("interop check failure"));
Sentry.startSpan({ name: "POST /", op: "http.server" }, () => {
  Sentry.startSpan({ name: "BaseLangGraphAgent.arun_a2a_stream", op: "function" }, () => {});
});

const flushed = await Sentry.flush(5000);
if (!flushed || failures.length) {
  console.error(`Sentry client failed: flushed=${flushed} ${failures.join(", ")}`);
  process.exit(1);
}
console.log(JSON.stringify({ event_id: eventId }));
process.exit(0);
