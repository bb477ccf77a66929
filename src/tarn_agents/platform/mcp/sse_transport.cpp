#include "tarn_agents/platform/mcp/sse_transport.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/mcp/detail/deadline.hpp"
#include "tarn_agents/platform/mcp/http_messages.hpp"

#include "tarn_agents/platform/common/py_json.hpp"
#include <boost/url.hpp>

namespace json = boost::json;

namespace tarn_agents::mcp {
namespace {

net::ClientOptions client_options(const HttpSettings& settings, std::chrono::milliseconds timeout) {
  net::ClientOptions options;
  options.timeout = timeout;
  options.headers = settings.headers;
  options.max_response_bytes = settings.max_message_bytes;
  return options;
}

std::string origin(const boost::urls::url_view& url) {
  return std::string(url.scheme()) + "://" + std::string(url.encoded_host_and_port());
}

}  // namespace

SseTransport::SseTransport(HttpSettings settings)
    : settings_(std::move(settings)),
      stream_client_(client_options(settings_, settings_.sse_read_timeout)),
      post_client_(client_options(settings_, settings_.timeout)) {}

SseTransport::~SseTransport() = default;

std::string SseTransport::describe() const { return "MCP server at '" + settings_.url + "'"; }

aio::awaitable<void> SseTransport::start() {
  net::Headers headers;
  headers.set("Accept", "text/event-stream");
  net::Request request("GET", settings_.url, headers);
  net::StreamResponse response =
      co_await open_exchange(stream_client_, std::move(request), describe(), settings_.timeout);
  if (!response.is_success()) co_await raise_http_failure(std::move(response), describe());
  if (!net::has_media_type(response.headers, "text/event-stream"))
    throw common::ConnectionError(describe() + " did not answer with an event stream");
  events_.emplace(read_message_events(response.body(), settings_.max_message_bytes));
  stream_.emplace(std::move(response));
  // The endpoint must come within the time limit of a request.
  std::optional<bool> named = co_await before_deadline(read_endpoint(), settings_.timeout);
  if (!named) throw common::TimeoutError(describe() + " named no endpoint in time");
}

aio::awaitable<bool> SseTransport::read_endpoint() {
  while (true) {
    std::optional<net::SseEvent> event = co_await next_message_event(*events_, settings_.max_message_bytes, describe());
    if (!event) throw common::ConnectionError(describe() + " closed the event stream before naming an endpoint");
    if (event->event != "endpoint") continue;
    auto base = boost::urls::parse_uri(settings_.url);
    auto reference = boost::urls::parse_uri_reference(event->data);
    boost::urls::url target;
    if (!base || !reference || !boost::urls::resolve(*base, *reference, target))
      throw McpError(describe() + " named an endpoint that is not an address: '" + excerpt(event->data) + "'");
    // Messages, and the credentials they carry, go to the same origin only.
    if (origin(*base) != origin(target))
      throw McpError(describe() + " named an endpoint of another origin: '" + excerpt(event->data) + "'");
    endpoint_ = std::string(target.buffer());
    co_return true;
  }
}

aio::awaitable<void> SseTransport::send(json::object message) {
  if (endpoint_.empty()) throw common::ConnectionError(describe() + " is not connected");
  net::Headers headers;
  headers.set("Content-Type", "application/json");
  net::Request request("POST", endpoint_, headers, common::json_text(message));
  net::StreamResponse response =
      co_await open_exchange(post_client_, std::move(request), describe(), settings_.timeout);
  if (!response.is_success()) co_await raise_http_failure(std::move(response), describe());
  co_await response.read();
}

aio::awaitable<std::optional<json::value>> SseTransport::receive() {
  if (!events_) throw common::ConnectionError(describe() + " is not connected");
  while (true) {
    std::optional<net::SseEvent> event = co_await next_message_event(*events_, settings_.max_message_bytes, describe());
    if (!event) co_return std::nullopt;
    if (event->event != "message") continue;
    co_return parse_message(event->data, describe());
  }
}

aio::awaitable<void> SseTransport::close() {
  if (events_) {
    std::exception_ptr failure;
    try {
      co_await events_->aclose();
    } catch (...) {
      failure = std::current_exception();
    }
    events_.reset();
    stream_.reset();
    aio::rethrow_if_cancelled(failure);
  }
  stream_.reset();
}

}  // namespace tarn_agents::mcp
