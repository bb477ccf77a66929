#pragma once
// Tracing of web applications: a middleware that runs every request under
// a server span ("{METHOD} {route}", with the request method, route, path
// and response status), continuing the trace of a W3C "traceparent" header
// when the request has one. The span is the request's current span
// (net::Exchange::context), so work the request starts runs under it, and
// the thread's current span whenever the handler runs (its start and every
// resumption after a wait: aio::AmbientExecutor), so synchronous operations
// it calls (an agent built for the request, a traced call after a wait) are
// its children too. A handler that throws marks the span failed and is
// reported to the error monitoring; the exception goes on to the server as
// before.
//
// With no tracer installed the middleware only reports a handler's failure
// (when a Sentry client is installed) or passes the request on.

#include "tarn_agents/platform/net/web_application.hpp"

namespace tarn_agents::ordo_core {

net::Middleware server_span_middleware();

// Adds server_span_middleware() to the application, once (by its name).
void instrument_web_application(net::WebApplication& app);

// Makes server_span_middleware() process-wide (net::set_process_middleware):
// every application mounted meanwhile is traced, handed over or not.
void instrument_every_web_application(bool on);

}  // namespace tarn_agents::ordo_core
