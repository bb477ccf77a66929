// Runs the official OTLP/HTTP trace exporter against a collector:
//   node otlp_exporter_check.mjs <traces url>
// Exports a server span and its child (JSON encoding, the exporter's
// default), then prints {"trace_id", "server_span_id", "child_span_id"} and
// exits 0 when the export succeeded, else prints the error and exits 1.

import { trace, context, SpanKind } from "@opentelemetry/api";
import { TracerProvider, SimpleSpanProcessor } from "@opentelemetry/sdk-trace";
import { OTLPTraceExporter } from "@opentelemetry/exporter-trace-otlp-http";

const url = process.argv[2];
if (!url) {
  console.error("usage: node otlp_exporter_check.mjs <traces url>");
  process.exit(2);
}

const exporter = new OTLPTraceExporter({ url });
let failure = null;
const checked = {
  export(spans, done) {
    exporter.export(spans, (result) => {
      if (result.code !== 0) failure = result.error ?? new Error(`export result ${result.code}`);
      done(result);
    });
  },
  shutdown: () => exporter.shutdown(),
  forceFlush: () => exporter.forceFlush(),
};
const provider = new TracerProvider({ spanProcessors: [new SimpleSpanProcessor({ exporter: checked })] });
const tracer = provider.getTracer("interop-check", "1.0.0");

const server = tracer.startSpan("POST /", {
  kind: SpanKind.SERVER,
  attributes: { "http.request.method": "POST", "http.route": "/", "http.response.status_code": 200 },
});
const child = tracer.startSpan("BaseLangGraphAgent.arun_a2a_stream", {}, trace.setSpan(context.active(), server));
child.end();
server.end();

try {
  await provider.forceFlush();
  await provider.shutdown();
  if (failure) throw failure;
  console.log(
    JSON.stringify({
      trace_id: server.spanContext().traceId,
      server_span_id: server.spanContext().spanId,
      child_span_id: child.spanContext().spanId,
    }),
  );
  process.exit(0);
} catch (error) {
  console.error(`OTLP exporter failed: ${error?.message ?? error}`);
  process.exit(1);
}
