#pragma once
// A local Sentry server on the ingestion wire that Sentry's clients speak:
//
//   POST /api/{project_id}/envelope/   an envelope: a JSON header line, then
//        per item a JSON item header ({"type", "length"}) and its payload
//        -> 200 {"id": "<event id>"}
//
// The key comes in "X-Sentry-Auth: Sentry sentry_key=..., ..." or in the
// query ("?sentry_key=..."); a missing or wrong key is 401, a project other
// than the served one 404, an envelope that does not parse 400. A body sent
// with "Content-Encoding: gzip" is inflated first (413 beyond
// MAX_ENVELOPE_BYTES, 400 when it is not gzip); other encodings are 415. Every
// accepted envelope is kept, with its items, for the test to read. An answer
// can be delayed, to stand for a slow server. While a rate limit is set, every
// envelope is answered 429 with the limit's headers ("Retry-After",
// "X-Sentry-Rate-Limits", as Sentry sends them) and kept apart (refused());
// requests() counts every envelope that arrived.
//
//   fake_sentry::FakeSentryServer sentry("public-key", "42");
//   sentry.start();
//   setenv("SENTRY_DSN", sentry.dsn().c_str(), 1);

#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_sentry {

struct EnvelopeItem {
  std::string type;
  boost::json::value payload;  // null when the payload is not JSON
};

struct Envelope {
  boost::json::object header;
  std::vector<EnvelopeItem> items;
  std::string sentry_key;  // as the client sent it
  std::string client;      // the "sentry_client" it named, if any
};

// The most an envelope may hold once inflated.
inline constexpr std::size_t MAX_ENVELOPE_BYTES = 20 * 1024 * 1024;

// A gzip body inflated; std::invalid_argument when it is not gzip,
// std::length_error when it inflates beyond `limit`.
std::string gunzip(std::string_view compressed, std::size_t limit);

// The items of an envelope body; std::invalid_argument naming what is wrong.
std::pair<boost::json::object, std::vector<EnvelopeItem>> parse_envelope(std::string_view body);

struct ServerState;

class FakeSentryServer {
 public:
  explicit FakeSentryServer(std::string public_key = "4f1c0ffee5b0b5", std::string project_id = "42",
                            std::string host = "127.0.0.1", int port = 0);
  ~FakeSentryServer();
  FakeSentryServer(const FakeSentryServer&) = delete;
  FakeSentryServer& operator=(const FakeSentryServer&) = delete;

  int start();
  void stop();
  int port() const;
  // "http://{key}@{host}:{port}/{project}"
  std::string dsn() const;

  // Every later answer waits this long first.
  void set_delay(std::chrono::milliseconds delay);
  // Answers every later envelope 429 with these headers (none: a bare 429),
  // until clear_rate_limit().
  void set_rate_limit(tarn_agents::net::Headers headers);
  void clear_rate_limit();
  std::size_t requests() const;
  // The envelopes answered 429 (those that parse).
  std::vector<Envelope> refused() const;

  std::vector<Envelope> envelopes() const;
  // The items of every envelope of one type ("event", "transaction"), in order.
  std::vector<boost::json::value> items_of_type(std::string_view type) const;
  // Waits until `count` items of `type` arrived; false after the limit.
  bool wait_for(std::string_view type, std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::shared_ptr<ServerState> state_;
  tarn_agents::net::Server server_;
  std::string host_;
};

}  // namespace fake_sentry
