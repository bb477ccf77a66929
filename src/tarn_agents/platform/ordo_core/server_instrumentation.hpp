#pragma once
// Tracing of a web application: a middleware that runs every request under
// a server span ("{METHOD} {route}", with the request method, route, path
// and response status), continuing the trace of a W3C "traceparent" header
// when the request has one. The span is the request's current span
// (net::Exchange::context), so work the request starts runs under it. A
// handler that throws marks the span failed and is reported to the error
// monitoring; the exception goes on to the server as before.
//
// With no tracer installed the middleware only passes the request on.

#include "tarn_agents/platform/net/web_application.hpp"

namespace tarn_agents::ordo_core {

net::Middleware server_span_middleware();

// Adds server_span_middleware() to the application, once.
void instrument_web_application(net::WebApplication& app);

}  // namespace tarn_agents::ordo_core
