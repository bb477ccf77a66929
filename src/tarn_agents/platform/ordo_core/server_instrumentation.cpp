#include "tarn_agents/platform/ordo_core/detail/server_instrumentation.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/aio/ambient_executor.hpp"
#include "tarn_agents/platform/ordo_core/error_reporting.hpp"
#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include <memory>
#include <optional>

namespace tarn_agents::ordo_core {

namespace {

namespace asio = boost::asio;

// The handler, as a task of its own on the request's executor wrapped so
// that every resumption of the task (its synchronous start, which co_spawn
// on the loop's own thread runs before it returns, and each resumption
// after a wait, on whatever thread) runs with the request's span as the
// thread's current span: synchronous operations the handler calls at any
// point (an agent built for the request, a traced call after a wait) are
// children of the request's span, and nothing else the loop runs meanwhile
// sees it. The request's cancellation reaches the task.
aio::awaitable<net::ServerResponse> handle_under(SpanPtr span, net::Handler& next, net::Exchange& exchange) {
  const aio::executor executor = co_await aio::current_executor();
  co_return co_await asio::co_spawn(aio::with_ambient(executor, std::move(span)), next(exchange), aio::use_awaitable);
}

// Without tracing, a handler's failure still reaches the error monitoring.
aio::awaitable<net::ServerResponse> reported_request(net::Handler next, net::Exchange& exchange) {
  std::exception_ptr failure;
  try {
    co_return co_await next(exchange);
  } catch (...) {
    failure = std::current_exception();
  }
  report_exception(failure, "tarn_agents.server");
  std::rethrow_exception(failure);
}

aio::awaitable<net::ServerResponse> traced_request(std::string route, net::Handler next, net::Exchange& exchange) {
  auto tracer = current_tracer();
  if (!tracer) {
    if (!installed_sentry_client()) co_return co_await next(exchange);
    co_return co_await reported_request(std::move(next), exchange);
  }

  const auto& request = exchange.request();
  std::optional<SpanContext> parent;
  if (auto header = request.header("traceparent")) parent = parse_traceparent(*header);
  SpanPtr span = tracer->start_span(request.method + " " + route, SpanKind::server, parent);
  span->set_attribute("http.request.method", boost::json::value(request.method));
  span->set_attribute("http.route", boost::json::value(route));
  span->set_attribute("url.path", boost::json::value(request.path));
  span->set_attribute("url.scheme", "http");
  if (auto agent = request.header("User-Agent")) span->set_attribute("user_agent.original", boost::json::value(*agent));

  auto context = aio::Context::child_of(exchange.context());
  CURRENT_SPAN_CVAR.set(*context, span);
  exchange.set_context(context);

  net::ServerResponse response;
  std::exception_ptr failure;
  try {
    response = co_await handle_under(span, next, exchange);
  } catch (...) {
    failure = std::current_exception();
  }
  const int status = failure ? 500 : exchange.streaming() ? exchange.stream_status() : response.status;
  span->set_attribute("http.response.status_code", status);
  if (failure) {
    report_exception(failure, "tarn_agents.server", span->context());
    span->record_exception(exception_type_name(failure), common::exception_message(failure));
  } else if (status >= 500) {
    span->set_status(SpanStatus::error);
  }
  span->end();
  if (failure) std::rethrow_exception(failure);
  co_return response;
}

}  // namespace

net::Middleware server_span_middleware() {
  return [](const net::Route& route, net::Handler next) -> net::Handler {
    return [path = route.path, next = std::move(next)](net::Exchange& exchange) {
      return traced_request(path, next, exchange);
    };
  };
}

// The name the server middleware goes by, in an application and process-wide.
constexpr const char* SERVER_SPAN_MIDDLEWARE = "ordo_core.server_span";

void instrument_every_web_application(bool on) {
  net::set_process_middleware(SERVER_SPAN_MIDDLEWARE, on ? server_span_middleware() : net::Middleware());
}

void instrument_web_application(net::WebApplication& app) {
  // The application keeps one server middleware however often it is instrumented.
  app.add_middleware(SERVER_SPAN_MIDDLEWARE, server_span_middleware());
}

}  // namespace tarn_agents::ordo_core
