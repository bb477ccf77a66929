/*
 * Sends HTTP requests over the transfers of the detail layer and returns either whole responses or
 * streamed ones, with an awaitable client and a blocking one on top. A request is wrapped as a
 * shared constant, given the default headers, and sent by open(), which loops through redirects
 * until it has a final head. From there perform() collects the body under the size limit, while
 * open_stream() hands the live transfer to a StreamResponse. That body can be taken once, through
 * body() or read(), which share one flag on the transfer.
 */
#include "tarn_agents/platform/net/client.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/net/client/detail/transfer.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>

namespace tarn_agents::net {

namespace {

boost::json::value parse_json(const std::string& text, boost::json::storage_ptr storage) {
  boost::system::error_code ec;
  auto value = common::parse_json(text, ec, std::move(storage));
  // The parser reports through the error code, so bad JSON, an empty body included, reaches
  // callers as a ValueError.
  if (ec) throw common::ValueError("response body is not valid JSON: " + ec.message());
  return value;
}

std::string status_error_text(int status, const std::string& url, const Headers& headers) {
  const char* kind = status < 200   ? "Informational response"
                     : status < 300 ? "Success"
                     : status < 400 ? "Redirect response"
                     : status < 500 ? "Client error"
                                    : "Server error";
  std::string text = std::string(kind) + " '" + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                     "' for url '" + url + "'";
  if (status >= 300 && status < 400) {
    // A 3xx gets here when it was not followed, for instance a 304 or one with redirects switched
    // off; the target is added if the server gave one.
    if (auto location = headers.get("Location")) text += "\nRedirect location: '" + *location + "'";
  }
  text += "\nFor more information check: https://developer.mozilla.org/en-US/docs/Web/HTTP/Status/" +
          std::to_string(status);
  return text;
}

// Anything outside 200 to 299 throws, so an unfollowed 302 counts as an error just as a 404 does.
void check_status(int status, const std::string& url, const Headers& headers) {
  if (status >= 200 && status < 300) return;
  throw HttpStatusError(status, status_error_text(status, url, headers));
}

// Other 3xx codes, such as 300 and 304, are not followed even when they carry a Location.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port together; the defaulted comparison needs all three equal, so a change from
// http to https on one host is another origin.
struct Origin {
  std::string scheme, host;
  int port = 0;
  bool operator==(const Origin&) const = default;
};

std::string lowercase(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 may be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

Origin origin_of(const boost::urls::url_view& url) {
  Origin o{lowercase(url.scheme()), lowercase(url.encoded_host()), 0};
  if (url.has_port()) {
    o.port = url.port_number();
  } else {
    o.port = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : 0;
  }
  return o;
}

// The request to send for a redirect: the method and body as redirects
// demand, and credentials dropped when the target leaves the origin.
Request redirected(const Request& previous, int status, const std::string& location) {
  auto base = boost::urls::parse_uri(previous.url);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!base || !reference) throw common::ConnectionError("invalid redirect location '" + location + "'");
  boost::urls::url target;
  auto resolved = boost::urls::resolve(*base, *reference, target);
  if (!resolved) throw common::ConnectionError("invalid redirect location '" + location + "'");
  target.remove_fragment();

  Request next = previous;
  next.url = std::string(target.buffer());
  // A 303 turns every method but HEAD into GET, and a 301 or 302 does so for POST alone; 307 and
  // 308 resend method and body unchanged. The headers describing the dropped body go with it.
  if ((status == 303 && previous.method != "HEAD") || ((status == 301 || status == 302) && previous.method == "POST")) {
    next.method = "GET";
    next.body.clear();
    next.headers.erase("Content-Length");
    next.headers.erase("Transfer-Encoding");
  }
  // The previous request already holds the merged default headers, and open() does not merge them
  // again, so a credential erased here stays gone for later hops, even one that returns to the
  // first origin.
  if (origin_of(*base) != origin_of(target)) {
    for (const char* name : {"Authorization", "api-key", "x-api-key"}) next.headers.erase(name);
  }
  return next;
}

// The request with the client's default headers under its own (a copy when
// there are any).
SharedRequest with_defaults(const ClientOptions& options, SharedRequest request) {
  if (options.headers.empty()) return request;
  Request merged = *request;
  merged.headers = options.headers;
  merged.headers.update(request->headers);
  return std::make_shared<const Request>(std::move(merged));
}

// The transfer's next body chunk; a transport failure names the request.
aio::awaitable<std::optional<std::string>> next_chunk(detail::Transfer& transfer) {
  try {
    // Awaited inside the try block, so that a failure during the wait is caught here and not in
    // the caller.
    co_return co_await transfer.next_chunk();
  } catch (const common::Error&) {
    detail::rethrow_naming_request(transfer.request().method, transfer.request().url);
  }
}

// `whole`: the body is taken whole (Client::request), so a chunked body's
// data and framing are bounded together from its first byte.
aio::awaitable<std::shared_ptr<detail::Transfer>> open(std::shared_ptr<const ClientOptions> options,
                                                       SharedRequest request, bool whole = false) {
  auto ex = co_await aio::asio::this_coro::executor;
  request = with_defaults(*options, std::move(request));
  // Counts redirects already followed: with max_redirects at 2, the third redirect throws, and
  // with 0 the first one does.
  for (int hops = 0;; ++hops) {
    // The transfer keeps the request; a redirect's is made from it.
    auto transfer = detail::make_transfer(ex, *options, std::move(request));
    if (whole) transfer->bound_body(options->max_response_bytes);
    try {
      co_await transfer->await_headers();
    } catch (const common::Error&) {
      detail::rethrow_naming_request(transfer->request().method, transfer->request().url);
    }
    if (!options->follow_redirects || !is_redirect(transfer->status())) co_return transfer;
    auto location = transfer->headers().get("Location");
    // Without a target there is nothing to follow, so the redirect answer itself is the result.
    if (!location) co_return transfer;
    if (hops >= options->max_redirects) throw common::ConnectionError("Exceeded maximum allowed redirects.");
    // The old request was moved into the transfer, so the next one is built from the transfer's
    // copy before that transfer goes out of scope.
    request = std::make_shared<const Request>(redirected(transfer->request(), transfer->status(), *location));
  }
}

// The rest of the body, bounded: the time-out measures stalls only, so a
// server that keeps sending would otherwise fill the memory. A chunked
// body's framing counts with its data against the same bound (and the
// framing room beyond it): a server that sends chunk lines with next to no
// data is refused within it too.
aio::awaitable<std::string> read_rest(std::shared_ptr<detail::Transfer> transfer) {
  const std::size_t limit = transfer->max_response_bytes();
  try {
    transfer->bound_body(limit);  // a stream's (StreamResponse::read), from here on
  } catch (const common::Error&) {
    detail::rethrow_naming_request(transfer->request().method, transfer->request().url);
  }
  std::string body;
  while (auto chunk = co_await next_chunk(*transfer)) {
    // The body never exceeds the limit, so the subtraction cannot wrap, as adding the sizes could.
    // With a limit of 10 and 8 bytes held, a chunk of 3 is refused and one of 2 fits.
    if (chunk->size() > limit - body.size())
      throw common::ConnectionError(detail::naming_request("response body exceeds " + std::to_string(limit) + " bytes",
                                                           transfer->request().method, transfer->request().url));
    if (body.empty()) {
      body = std::move(*chunk);  // a body in one chunk is not copied
    } else {
      body.append(*chunk);
    }
  }
  co_return body;
}

// Takes its arguments by value, so the coroutine keeps options and request alive even if the
// Client is gone before it finishes.
aio::awaitable<Response> perform(std::shared_ptr<const ClientOptions> options, SharedRequest request) {
  auto transfer = co_await open(options, std::move(request), true);
  Response response;
  response.status = transfer->status();
  response.headers = transfer->take_headers();
  response.url = transfer->effective_url();
  response.body = co_await read_rest(transfer);
  co_return response;
}

aio::awaitable<StreamResponse> open_stream(std::shared_ptr<const ClientOptions> options, SharedRequest request);

SharedRequest shared(Request request) { return std::make_shared<const Request>(std::move(request)); }

}  // namespace

boost::json::value Response::json(boost::json::storage_ptr storage) const { return parse_json(body, std::move(storage)); }

// Returns the response itself for chaining; the reference is valid as long as that object is.
const Response& Response::raise_for_status() const {
  check_status(status, url, headers);
  return *this;
}

// The transfer must be non-null with its head already received, as open() leaves it, since status
// and headers are read at once.
StreamResponse::StreamResponse(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {
  status = transfer_->status();
  headers = transfer_->take_headers();
  url = transfer_->effective_url();
}
StreamResponse::StreamResponse(StreamResponse&&) noexcept = default;
StreamResponse& StreamResponse::operator=(StreamResponse&&) noexcept = default;
StreamResponse::~StreamResponse() = default;

void StreamResponse::raise_for_status() const { check_status(status, url, headers); }

// Not a coroutine itself: the check and the flag take effect at the call, before a chunk is
// pulled. The generator holds its own share of the transfer, so it may outlive this object.
aio::AsyncGenerator<std::string> StreamResponse::body() {
  if (!transfer_ || transfer_->body_taken) throw common::RuntimeError("the response body was already taken");
  transfer_->body_taken = true;
  return aio::AsyncGenerator<std::string>(
      [transfer = transfer_](aio::Yield<std::string> yield) -> aio::awaitable<void> {
        while (auto chunk = co_await next_chunk(*transfer)) co_await yield(std::move(*chunk));
      });
}

aio::awaitable<std::string> StreamResponse::read() {
  if (!transfer_ || transfer_->body_taken) throw common::RuntimeError("the response body was already taken");
  // Set before the awaitable is returned, so a second read() or body() throws even if the first
  // result was not awaited yet.
  transfer_->body_taken = true;
  return read_rest(transfer_);
}

// The options become a shared constant, which running requests hold independently of this client.
Client::Client(ClientOptions options) : options_(std::make_shared<const ClientOptions>(std::move(options))) {}

aio::awaitable<Response> Client::request(Request request) const { return perform(options_, shared(std::move(request))); }

aio::awaitable<Response> Client::request(SharedRequest request) const { return perform(options_, std::move(request)); }

aio::awaitable<Response> Client::get(std::string url, Headers headers) const {
  return perform(options_, shared(Request("GET", std::move(url), std::move(headers))));
}

aio::awaitable<Response> Client::post(std::string url, std::string body, Headers headers) const {
  return perform(options_, shared(Request("POST", std::move(url), std::move(headers), std::move(body))));
}

namespace {
aio::awaitable<StreamResponse> open_stream(std::shared_ptr<const ClientOptions> options, SharedRequest request) {
  // Opened without the whole flag, so no bound is set on the body here; read() sets it if the
  // caller chooses that way.
  auto transfer = co_await open(std::move(options), std::move(request));
  co_return StreamResponse(std::move(transfer));
}
}  // namespace

aio::awaitable<StreamResponse> Client::stream(Request request) const {
  return open_stream(options_, shared(std::move(request)));
}

aio::awaitable<StreamResponse> Client::stream(SharedRequest request) const {
  return open_stream(options_, std::move(request));
}

Response BlockingClient::request(Request request) const {
  // Capturing by reference is sound because the call returns a finished Response, and the request
  // parameter lives until then. Passing it as an lvalue copies it.
  return aio::run_blocking_anywhere([&] { return client_.request(request); });
}

Response BlockingClient::get(std::string url, Headers headers) const {
  return request(Request("GET", std::move(url), std::move(headers)));
}

Response BlockingClient::post(std::string url, std::string body, Headers headers) const {
  return request(Request("POST", std::move(url), std::move(headers), std::move(body)));
}

}  // namespace tarn_agents::net
