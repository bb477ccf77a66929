#include "tarn_agents/platform/ordo_core/detail/server_instrumentation.hpp"

#include "tarn_agents/platform/ordo_core/error_reporting.hpp"
#include "tarn_agents/platform/ordo_core/tracer.hpp"

#include <memory>
#include <optional>

namespace tarn_agents::ordo_core {

namespace {

namespace asio = boost::asio;

// Starts the handler as a task of its own under a thread scope: co_spawn on
// the loop's own thread runs the task at once, up to its first wait, before
// it returns, so the scope holds for the handler's synchronous start and
// ends before anything else runs on the loop.
struct StartUnderSpan {
  template <class Handler>
  void operator()(Handler handler, SpanPtr span, aio::executor executor,
                  aio::awaitable<net::ServerResponse> work) const {
    ThreadSpanScope scope(std::move(span));
    asio::co_spawn(executor, std::move(work), std::move(handler));
  }
};

// The handler, its synchronous start with the request's span as the
// thread's current span: synchronous operations called there (an agent
// built for the request) are children of the request's span. The request's
// cancellation reaches the task.
aio::awaitable<net::ServerResponse> handle_under(SpanPtr span, net::Handler& next, net::Exchange& exchange) {
  const aio::executor executor = co_await aio::current_executor();
  aio::awaitable<net::ServerResponse> work = next(exchange);
  const StartUnderSpan start;
  aio::awaitable<net::ServerResponse> started =
      asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, net::ServerResponse)>(
          start, aio::use_awaitable, std::move(span), executor, std::move(work));
  co_return co_await std::move(started);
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
    span->record_exception(exception_type_name(failure), exception_message(failure));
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

void instrument_every_web_application(bool on) {
  net::set_process_middleware("ordo_core.server_span", on ? server_span_middleware() : net::Middleware());
}

void instrument_web_application(net::WebApplication& app) {
  static const net::Middleware shared = server_span_middleware();
  // The application keeps one server middleware however often it is instrumented.
  for (const auto& existing : app.middleware) {
    if (existing.target_type() == shared.target_type()) return;
  }
  app.add_middleware(shared);
}

}  // namespace tarn_agents::ordo_core
