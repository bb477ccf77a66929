#include "fakes/sentry/fake_sentry_server.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>

#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace net = tarn_agents::net;
namespace aio = tarn_agents::aio;
namespace json = boost::json;

namespace fake_sentry {

struct ServerState {
  std::string public_key;
  std::string project_id;
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Envelope> envelopes;
  std::vector<Envelope> refused;
  std::chrono::milliseconds delay{0};
  std::optional<net::Headers> rate_limit;
  std::size_t requests = 0;
};

namespace {

std::string_view next_line(std::string_view& rest) {
  auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

json::object parse_object(std::string_view text, const char* what) {
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec || !value.is_object()) throw std::invalid_argument(std::string(what) + " is not a JSON object");
  return value.as_object();
}

// The value of `name` in "Sentry a=b, c=d" or in a query "a=b&c=d".
std::string field(std::string_view text, std::string_view name, char separator) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find(separator, at);
    std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with("Sentry ")) part.remove_prefix(7);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {};
}

aio::awaitable<net::ServerResponse> accept(std::shared_ptr<ServerState> state, net::Exchange& exchange) {
  const auto& request = exchange.request();
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(state->mutex);
    delay = state->delay;
  }
  if (delay.count() > 0) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  const std::string expected = "/api/" + state->project_id + "/envelope/";
  if (request.path != expected) co_return net::ServerResponse::json(json::object{{"detail", "unknown project"}}, 404);
  std::optional<net::Headers> limited;
  {
    std::lock_guard lock(state->mutex);
    ++state->requests;
    limited = state->rate_limit;
  }
  if (limited) {
    try {
      Envelope envelope;
      std::tie(envelope.header, envelope.items) = parse_envelope(request.body);
      std::lock_guard lock(state->mutex);
      state->refused.push_back(std::move(envelope));
    } catch (const std::exception&) {
      // refused all the same
    }
    state->arrived.notify_all();
    auto answer = net::ServerResponse::json(json::object{{"detail", "Sentry dropped data due to a quota or internal rate limit being reached. This will not affect your application."}}, 429);
    answer.headers.update(*limited);
    co_return answer;
  }

  Envelope envelope;
  auto auth = request.header("X-Sentry-Auth").value_or("");
  envelope.sentry_key = field(auth, "sentry_key", ',');
  envelope.client = field(auth, "sentry_client", ',');
  if (envelope.sentry_key.empty()) envelope.sentry_key = field(request.query, "sentry_key", '&');
  if (envelope.client.empty()) envelope.client = field(request.query, "sentry_client", '&');
  if (envelope.sentry_key != state->public_key)
    co_return net::ServerResponse::json(json::object{{"detail", "invalid or missing sentry_key"}}, 401);
  // Sentry's clients compress large envelopes; gzip is what they use.
  std::string inflated;
  const std::string encoding = request.header("Content-Encoding").value_or("");
  if (!encoding.empty() && encoding != "identity") {
    if (encoding != "gzip")
      co_return net::ServerResponse::json(json::object{{"detail", "unsupported Content-Encoding: " + encoding}}, 415);
    try {
      inflated = gunzip(request.body, MAX_ENVELOPE_BYTES);
    } catch (const std::length_error& e) {
      co_return net::ServerResponse::json(json::object{{"detail", e.what()}}, 413);
    } catch (const std::exception& e) {
      co_return net::ServerResponse::json(json::object{{"detail", e.what()}}, 400);
    }
  }

  try {
    auto [header, items] = parse_envelope(encoding.empty() || encoding == "identity" ? std::string_view(request.body)
                                                                                      : std::string_view(inflated));
    envelope.header = std::move(header);
    envelope.items = std::move(items);
  } catch (const std::exception& e) {
    co_return net::ServerResponse::json(json::object{{"detail", e.what()}}, 400);
  }
  json::value id = envelope.header.contains("event_id") ? envelope.header.at("event_id") : json::value(nullptr);
  {
    std::lock_guard lock(state->mutex);
    state->envelopes.push_back(std::move(envelope));
  }
  state->arrived.notify_all();
  co_return net::ServerResponse::json(json::object{{"id", id}});
}

}  // namespace

std::string gunzip(std::string_view compressed, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("zlib: cannot set up inflate");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > limit) break;
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input ended inside the stream
  }
  inflateEnd(&z);
  if (out.size() > limit) throw std::length_error("the body inflates beyond " + std::to_string(limit) + " bytes");
  if (status != Z_STREAM_END) throw std::invalid_argument("the body is not valid gzip");
  return out;
}

std::pair<json::object, std::vector<EnvelopeItem>> parse_envelope(std::string_view body) {
  std::string_view rest = body;
  json::object header = parse_object(next_line(rest), "the envelope header");
  std::vector<EnvelopeItem> items;
  while (!rest.empty()) {
    std::string_view header_line = next_line(rest);
    if (header_line.empty()) continue;  // a trailing newline
    json::object item_header = parse_object(header_line, "an item header");
    const json::value* type = item_header.if_contains("type");
    if (!type || !type->is_string()) throw std::invalid_argument("an item header has no type");
    std::string_view payload;
    if (const json::value* length = item_header.if_contains("length")) {
      if (!length->is_int64() && !length->is_uint64()) throw std::invalid_argument("an item length is not a number");
      const auto n = static_cast<std::size_t>(length->to_number<std::uint64_t>());
      if (n > rest.size()) throw std::invalid_argument("an item is shorter than its length");
      payload = rest.substr(0, n);
      rest.remove_prefix(n);
      if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    } else {
      payload = next_line(rest);
    }
    boost::system::error_code ec;
    json::value value = json::parse(payload, ec);
    items.push_back(EnvelopeItem{std::string(type->as_string()), ec ? json::value(nullptr) : std::move(value)});
  }
  return {std::move(header), std::move(items)};
}

FakeSentryServer::FakeSentryServer(std::string public_key, std::string project_id, std::string host, int port)
    : state_(std::make_shared<ServerState>()), server_({.host = host, .port = port, .threads = 1}), host_(host) {
  state_->public_key = std::move(public_key);
  state_->project_id = std::move(project_id);
  server_.route("POST", "/api/*", [state = state_](net::Exchange& exchange) { return accept(state, exchange); });
}

FakeSentryServer::~FakeSentryServer() { stop(); }

int FakeSentryServer::start() { return server_.start(); }
void FakeSentryServer::stop() { server_.stop(std::chrono::milliseconds(200)); }
int FakeSentryServer::port() const { return server_.port(); }

std::string FakeSentryServer::dsn() const {
  return "http://" + state_->public_key + "@" + host_ + ":" + std::to_string(port()) + "/" + state_->project_id;
}

void FakeSentryServer::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

void FakeSentryServer::set_rate_limit(net::Headers headers) {
  std::lock_guard lock(state_->mutex);
  state_->rate_limit = std::move(headers);
}

void FakeSentryServer::clear_rate_limit() {
  std::lock_guard lock(state_->mutex);
  state_->rate_limit.reset();
}

std::size_t FakeSentryServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<Envelope> FakeSentryServer::refused() const {
  std::lock_guard lock(state_->mutex);
  return state_->refused;
}

std::vector<Envelope> FakeSentryServer::envelopes() const {
  std::lock_guard lock(state_->mutex);
  return state_->envelopes;
}

std::vector<json::value> FakeSentryServer::items_of_type(std::string_view type) const {
  std::vector<json::value> out;
  std::lock_guard lock(state_->mutex);
  for (const auto& envelope : state_->envelopes)
    for (const auto& item : envelope.items)
      if (item.type == type) out.push_back(item.payload);
  return out;
}

bool FakeSentryServer::wait_for(std::string_view type, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& envelope : state_->envelopes)
      for (const auto& item : envelope.items) n += item.type == type;
    return n >= count;
  });
}

}  // namespace fake_sentry
