/*
 * Runs the HTTP client against the fixture's loopback server and checks what arrives on each side:
 * status, headers, bodies, streams, redirects, time-outs, proxies and errors. Most tests hand a
 * coroutine to the fixture's run(), which gives back its result or lets its exception through, and
 * then assert on that result in plain code. Routes such as /headers answer with the request they
 * saw, so a test can check what was really sent. Tests about shared state keep several requests on
 * one loop, where leftovers or mixed-up results would show.
 */
#include "loopback_fixture.hpp"
#include "support/refusing_port.hpp"
#include "support/scoped_environment.hpp"

#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

using aio::awaitable;
using tarn_agents::testing::Loopback;

namespace {

// Named options, built outside any co_await expression (see net::Request).
net::ClientOptions following_options() {
  // The number of redirects stays at the client's default here; RedirectLoopEnds lowers it on its
  // own copy.
  net::ClientOptions options;
  options.follow_redirects = true;
  return options;
}

TEST_F(Loopback, PlainGetAndPost) {
  auto [get, post] = run([&]() -> awaitable<std::pair<net::Response, net::Response>> {
    net::Client client;
    auto g = co_await client.get(url("/plain"));
    // The headers are a named local, like the options above, so that no braced temporary is built
    // inside the co_await expression.
    net::Headers json_type{{"Content-Type", "application/json"}};
    auto p = co_await client.post(url("/echo"), "{\"x\": 1}", json_type);
    co_return std::make_pair(std::move(g), std::move(p));
  });
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "hello");
  // The name is looked up in lower case here and as "Content-Type" in the event stream test, so
  // lookup has to ignore case.
  EXPECT_EQ(get.headers.get("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.json().at("x").as_int64(), 1);
}

TEST_F(Loopback, DefaultAndRequestHeadersAreSentRequestWins) {
  auto seen = run([&]() -> awaitable<boost::json::value> {
    // X-Both stands in both sets with different values, so the answer shows which one won;
    // X-Default and X-Empty each stand in one set only.
    net::Headers defaults{{"X-Default", "d"}, {"X-Both", "default"}};
    net::Headers own{{"X-Both", "request"}, {"X-Empty", ""}};
    net::Client client({.headers = defaults});
    auto r = co_await client.request({"PUT", url("/headers"), own, "b"});
    co_return r.json();
  });
  EXPECT_EQ(seen.at("x-default"), "d");
  EXPECT_EQ(seen.at("x-both"), "request");
  // An empty value needs its own check because libcurl takes a header line written as "Name:" as
  // an order to leave that header out; an empty one has to be passed to it in another form.
  EXPECT_EQ(seen.at("x-empty"), "");
  EXPECT_EQ(seen.at("method"), "PUT");
  EXPECT_EQ(seen.at("body"), "b");
  // libcurl can add "Expect: 100-continue" to a request with a body by itself, which makes it wait
  // for the server before it sends the body. The client must keep that header off the wire.
  EXPECT_FALSE(seen.as_object().contains("expect"));
}

TEST_F(Loopback, StatusErrorsAreRaisedOnlyOnRequest) {
  auto [missing, failed] = run([&]() -> awaitable<std::pair<net::Response, net::Response>> {
    net::Client client;
    // Both calls return normally although the server answers 404 and 500: an error status is an
    // ordinary response until raise_for_status() is called on it.
    auto a = co_await client.get(url("/nowhere"));
    auto b = co_await client.get(url("/fail"));
    co_return std::make_pair(std::move(a), std::move(b));
  });
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(failed.status, 500);
  try {
    missing.raise_for_status();
    // Reached only if nothing was thrown. FAIL() returns from the test, so it can stand here in
    // the plain test body but not inside a coroutine.
    FAIL() << "no error raised";
  } catch (const net::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_TRUE(std::string(e.what()).starts_with("Client error '404 Not Found' for url '" + url("/nowhere") + "'"))
        << e.what();
  }
  EXPECT_THROW(failed.raise_for_status(), net::HttpStatusError);
}

TEST_F(Loopback, RoutesMatchInOrderWithMethodAndPrefix) {
  auto statuses = run([&]() -> awaitable<std::vector<int>> {
    net::Client client;
    std::vector<int> out;
    out.push_back((co_await client.get(url("/prefix/anything/below"))).status);
    auto wrong_method = co_await client.post(url("/plain"), "");
    out.push_back(wrong_method.status);
    // Inside a coroutine only the EXPECT forms work: the ASSERT forms contain a plain return,
    // which a coroutine may not have.
    EXPECT_EQ(wrong_method.headers.get("Allow"), "GET, HEAD");
    // The query string takes no part in matching, so this reaches the same route as /plain and
    // gives the last 200.
    out.push_back((co_await client.get(url("/plain?query=1"))).status);
    co_return out;
  });
  EXPECT_EQ(statuses, (std::vector<int>{200, 405, 200}));
}

TEST_F(Loopback, ChunkedBodyStreamsInPieces) {
  auto [text, pieces] = run([&]() -> awaitable<std::pair<std::string, int>> {
    net::Client client;
    // The stream call completes with the status and headers at hand while the body is still to be
    // pulled, which is why both are checked before the first next().
    auto response = co_await client.stream({"GET", url("/chunked")});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("Transfer-Encoding"), "chunked");
    auto body = response.body();
    std::string all;
    int count = 0;
    // An empty optional marks the end of the body. A connection that breaks is reported by an
    // exception instead, as ServerFailingMidStreamIsAConnectionError shows.
    while (auto chunk = co_await body.next()) {
      all += *chunk;
      ++count;
    }
    co_return std::make_pair(all, count);
  });
  EXPECT_EQ(text, "one two three");
  // The number of pieces is not fixed: the transport may join or split what the server wrote. Only
  // the joined text is exact.
  EXPECT_GE(pieces, 1);
}

TEST_F(Loopback, ServerSentEventsAreParsed) {
  auto events = run([&]() -> awaitable<std::vector<net::SseEvent>> {
    net::Client client;
    net::Headers accept{{"Accept", "text/event-stream"}};
    auto response = co_await client.stream({"GET", url("/sse"), accept});
    EXPECT_EQ(response.headers.get("Content-Type"), "text/event-stream");
    EXPECT_EQ(response.headers.get("Cache-Control"), "no-cache");
    // The parser pulls from the body as its own events are pulled, so the whole chain runs at the
    // pace of the loop below.
    auto reader = net::read_sse(response.body());
    std::vector<net::SseEvent> out;
    while (auto e = co_await reader.next()) out.push_back(*e);
    co_return out;
  });
  // An ASSERT, because the lines below index the vector and would read past its end if events were
  // missing.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "update");
  EXPECT_EQ(events[0].data, "first");
  EXPECT_EQ(events[0].id, "1");
  // "message" is the type the event stream format gives to an event that names none, and several
  // data lines of one event are joined with a line feed, as the next check expects.
  EXPECT_EQ(events[1].event, "message");
  EXPECT_EQ(events[1].data, "line one\nline two");
  EXPECT_EQ(events[1].id, "1");  // the last id carries over
  EXPECT_EQ(events[2].event, "done");
  EXPECT_EQ(events[2].data, "{\"final\": true}");
  EXPECT_EQ(events[2].id, "9");
}

TEST_F(Loopback, LineDelimitedJson) {
  auto values = run([&]() -> awaitable<std::vector<int>> {
    net::Client client;
    auto response = co_await client.stream({"GET", url("/ndjson")});
    auto values = net::read_json_lines(response.body());
    std::vector<int> out;
    while (auto value = co_await values.next()) out.push_back(static_cast<int>(value->at("n").as_int64()));
    co_return out;
  });
  EXPECT_EQ(values, (std::vector<int>{1, 2, 3}));
}

TEST_F(Loopback, LargeBodiesBothWays) {
  // 8 MiB stays under the server's body limit; BodyOverTheLimitIs413 sends 11 MiB to the same
  // route and is refused.
  const std::string upload = tarn_agents::testing::big_text(8 * 1024 * 1024);
  auto [echoed, downloaded] = run([&]() -> awaitable<std::pair<std::string, std::string>> {
    net::Client client;
    auto e = co_await client.post(url("/echo"), upload);
    auto s = co_await client.stream({"GET", url("/big?6000000")});
    auto d = co_await s.read();
    co_return std::make_pair(std::move(e.body), std::move(d));
  });
  // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so that a failure does not print
  // megabytes of text.
  EXPECT_TRUE(echoed == upload);
  EXPECT_TRUE(downloaded == tarn_agents::testing::big_text(6000000));
}

// A whole body read at once is bounded; a body taken piece by piece is not.
TEST_F(Loopback, ResponseBodyOverTheClientsLimitIsAConnectionError) {
  // The three ways to take a body: request() collects it whole, read() collects a stream whole,
  // and pulling pieces leaves the collecting to the caller. The first two are bounded by
  // max_response_bytes, the third is not.
  enum class Read { request, stream_read, stream_pieces };
  struct Case {
    const char* name;
    Read read;
    std::size_t size;
    const char* error;  // null: the body arrives whole
  };
  // The limit itself is still allowed: 100000 bytes pass and 100001 fail. The 300000 byte body
  // fails when read() collects it but arrives whole in pieces, under the same options.
  const Case cases[] = {
      {"request at the limit", Read::request, 100000, nullptr},
      {"request over the limit", Read::request, 100001, "response body exceeds 100000 bytes"},
      {"stream read over the limit", Read::stream_read, 300000, "response body exceeds 100000 bytes"},
      {"stream in pieces over the limit", Read::stream_pieces, 300000, nullptr},
  };
  net::ClientOptions options;
  options.max_response_bytes = 100000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set from inside the coroutine through the reference capture, so it has to be declared out
    // here to be seen after run() returns. It stays empty when the body arrives whole.
    std::string error;
    auto body = run([&]() -> awaitable<std::string> {
      net::Client client(options);
      const std::string target = url("/big?" + std::to_string(c.size));
      try {
        if (c.read == Read::request) co_return (co_await client.get(target)).body;
        auto response = co_await client.stream({"GET", target});
        if (c.read == Read::stream_read) co_return co_await response.read();
        std::string text;
        auto pieces = response.body();
        while (auto piece = co_await pieces.next()) text += *piece;
        co_return text;
      } catch (const common::ConnectionError& e) {
        error = e.what();
      }
      // Reached only after the catch above, since each path through the try block returns. The
      // empty body is not looked at then, because the case expects an error.
      co_return std::string();
    });
    if (c.error) {
      EXPECT_EQ(error, std::string(c.error) + " (GET " + url("/big") + ")");  // the query left out
    } else {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(body == tarn_agents::testing::big_text(c.size));
    }
  }
}

// A header that would end the header line early never reaches the wire, and
// the error names the header without quoting its value (it may be a secret).
TEST_F(Loopback, HeaderWithALineBreakOrNulIsAValueError) {
  struct Case {
    const char* name;
    std::string header, value;
    bool as_default;  // given in the client's options rather than the request
    std::string message;
  };
  // The NUL case gives its length, 3, because a string built from the literal alone would end
  // before the NUL and hold just "a". In the last case the expected message has the line break of
  // the name written out as backslash sequences, so the error text itself stays on one line.
  const std::vector<Case> cases = {
      {"line feed ending a key", "Authorization", "Bearer sk-secret\n", false,
       "Invalid header value for 'Authorization'"},
      {"carriage return", "X-Note", "a\rInjected: yes", false, "Invalid header value for 'X-Note'"},
      {"nul", "X-Note", std::string("a\0b", 3), false, "Invalid header value for 'X-Note'"},
      {"in a default header", "Authorization", "Bearer sk-secret\r\n", true,
       "Invalid header value for 'Authorization'"},
      {"in the name", "X-Bad\r\nInjected", "yes", false, "Invalid header name 'X-Bad\\r\\nInjected'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::ClientOptions options;
    // Either this set or the client's defaults receives the header, and the other stays without
    // it, so each case tests one way in.
    net::Headers headers;
    (c.as_default ? options.headers : headers).set(c.header, c.value);
    std::string error;
    run([&]() -> awaitable<void> {
      net::Client client(options);
      try {
        co_await client.get(url("/headers"), headers);
      } catch (const common::ValueError& e) {
        error = e.what();
      }
    });
    EXPECT_EQ(error, c.message);
    // Two of the values contain "secret"; this fails if any part of the message quotes them.
    EXPECT_EQ(error.find("secret"), std::string::npos);
  }
}

TEST_F(Loopback, BodyOverTheLimitIs413) {
  auto status = run([&]() -> awaitable<int> {
    net::Client client;
    // The refusal has to come back as a readable response, not as a failed write, although the
    // body is far larger than the server accepts.
    auto r = co_await client.post(url("/echo"), tarn_agents::testing::big_text(11 * 1024 * 1024));
    co_return r.status;
  });
  EXPECT_EQ(status, 413);
}

TEST_F(Loopback, RedirectsFollowedOnlyWhenAsked) {
  auto [not_followed, followed] = run([&]() -> awaitable<std::pair<net::Response, net::Response>> {
    // The redirect route takes the status and the new address from its query, separated by "&":
    // this one answers 302 with Location /plain.
    std::string target = "/redirect?302&/plain";
    net::Client plain_client;
    net::Client following(following_options());
    auto a = co_await plain_client.get(url(target));
    auto b = co_await following.get(url(target));
    co_return std::make_pair(std::move(a), std::move(b));
  });
  EXPECT_EQ(not_followed.status, 302);
  EXPECT_EQ(not_followed.headers.get("Location"), "/plain");
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "hello");
  // After a redirect the response carries the address that finally answered, not the one that was
  // asked for.
  EXPECT_EQ(followed.url, url("/plain"));
}

TEST_F(Loopback, RedirectKeepsCredentialsOnTheSameOriginOnly) {
  // A second server on the same host with another port: the port alone makes it a different
  // origin.
  net::Server other;
  other.route("*", "/headers", [](net::Exchange& ex) -> awaitable<net::ServerResponse> {
    boost::json::object seen;
    // Names are stored as they arrived, and lookups in a JSON object are case-sensitive. The
    // checks on the cross-origin answer therefore use the spelling the client sent, while those on
    // the fixture's answers use lower case.
    for (const auto& [name, value] : ex.request().headers) seen[name] = value;
    seen["method"] = ex.request().method;
    co_return net::ServerResponse::json(seen);
  });
  int other_port = other.start();
  const std::string other_url = "http://127.0.0.1:" + std::to_string(other_port) + "/headers";
  net::Headers secrets{{"Authorization", "Bearer s"}, {"api-key", "k1"}, {"X-API-Key", "k2"}, {"X-Other", "o"}};

  auto [same, cross, post_303] = run([&]() -> awaitable<std::tuple<boost::json::value, boost::json::value,
                                                                    boost::json::value>> {
    net::Client client(following_options());
    // Three hops with the same headers: a 307 within the origin, a 302 to the other server, and a
    // 303 after a POST. The 303 turns the request into a GET with an empty body, but keeps the
    // credentials because the origin does not change.
    auto a = co_await client.get(url("/redirect?307&/headers"), secrets);
    auto b = co_await client.get(url("/redirect?302&" + other_url), secrets);
    auto c = co_await client.post(url("/redirect?303&/headers"), "payload", secrets);
    co_return std::make_tuple(a.json(), b.json(), c.json());
  });
  EXPECT_EQ(same.at("authorization"), "Bearer s");
  EXPECT_EQ(same.at("api-key"), "k1");
  EXPECT_EQ(same.at("x-api-key"), "k2");
  const auto& cross_seen = cross.as_object();
  for (const char* dropped : {"Authorization", "api-key", "X-API-Key"})
    EXPECT_FALSE(cross_seen.contains(dropped)) << dropped;
  // This header is no credential and must cross over. It also shows that the second server
  // recorded headers with their spelling kept, without which the absence checks above would prove
  // nothing.
  EXPECT_EQ(cross_seen.at("X-Other"), "o");
  EXPECT_EQ(post_303.at("method"), "GET");
  EXPECT_EQ(post_303.at("body"), "");
  EXPECT_EQ(post_303.at("authorization"), "Bearer s");
  other.stop();
}

TEST_F(Loopback, RedirectLoopEnds) {
  EXPECT_THROW(run([&]() -> awaitable<net::Response> {
                 auto options = following_options();
                 // The address below holds five redirects before /plain, so the chain is finite
                 // and would succeed with enough hops. With three allowed it has to end in an
                 // error.
                 options.max_redirects = 3;
                 net::Client client(options);
                 co_return co_await client.get(url("/redirect?302&/redirect?302&/redirect?302&/redirect?302&/redirect?302&/plain"));
               }),
               common::ConnectionError);
}

TEST_F(Loopback, TimeOutWithoutProgress) {
  EXPECT_THROW(run([&]() -> awaitable<net::Response> {
                 // /slow answers after 600 ms, so a 100 ms limit passes with no byte received.
                 net::Client client(net::ClientOptions{.timeout = std::chrono::milliseconds(100)});
                 co_return co_await client.get(url("/slow"));
               }),
               common::TimeoutError);
}

// Progress moves the no-progress deadline: a stream that keeps sending
// outlives its timeout several times over.
TEST_F(Loopback, ProgressKeepsAStreamPastItsTimeout) {
  auto received = run([&]() -> awaitable<int> {
    net::Client client(net::ClientOptions{.timeout = std::chrono::milliseconds(250)});
    auto response = co_await client.stream({"GET", url("/endless")});
    auto events = net::read_sse(response.body());
    // The stream is read for 1000 ms, four times its 250 ms time-out. The clock is checked before
    // each pull, so no new wait starts once the time is up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    int count = 0;
    while (std::chrono::steady_clock::now() < until && co_await events.next()) ++count;
    // The route goes on sending for as long as it is read, so the stream is closed here rather
    // than read to its end.
    co_await events.aclose();
    co_return count;
  });
  // The server sends about every 5 ms, some 200 events in the second; asking for more than 20
  // leaves a slow machine plenty of room.
  EXPECT_GT(received, 20);
}

// Only waits on the server count as stalls: a consumer that takes longer
// than the time-out between pulls loses nothing. Each pause is twice the
// time-out; the time-out is 200 times the server's pace, so that a loaded
// machine that runs the server late makes no stall of its own.
TEST_F(Loopback, AConsumersPauseBetweenPullsIsNoStall) {
  constexpr auto TIMEOUT = std::chrono::milliseconds(1000);
  auto received = run([&]() -> awaitable<int> {
    net::Client client(net::ClientOptions{.timeout = TIMEOUT});
    auto response = co_await client.stream({"GET", url("/endless")});
    auto events = net::read_sse(response.body());
    int count = 0;
    // Each round pulls one event and then stays away for 2000 ms against a time-out of 1000 ms.
    // The second pull therefore comes after a pause that would have failed the stream had the
    // pause been counted.
    for (int pause = 0; pause < 2; ++pause) {
      if (co_await events.next()) ++count;
      co_await aio::sleep(2 * TIMEOUT);
    }
    // What queued up during the pause, and then the waits for more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until && co_await events.next()) ++count;
    co_await events.aclose();
    co_return count;
  });
  EXPECT_GT(received, 20);
}

// Requests with different time-outs wait on one loop at once, started
// longest and shortest first: each stalls after its own time-out, and none
// cuts another short.
TEST_F(Loopback, WaitsWithDifferentTimeOutsOnOneLoopKeepTheirOwn) {
  using std::chrono::milliseconds;
  struct Case {
    std::optional<milliseconds> timeout;
    bool times_out;  // /slow answers after 600 ms
  };
  // Against an answer after 600 ms, the limits of 100 and 250 ms have to pass while 3000 and 5000
  // ms and no limit at all must not. The short ones start between the long ones, so a timer shared
  // by the loop and set wrongly by a neighbour would change an outcome.
  const std::vector<Case> cases{{milliseconds(5000), false}, {milliseconds(100), true}, {std::nullopt, false},
                                {milliseconds(250), true},   {milliseconds(100), true}, {milliseconds(3000), false}};
  auto outcomes = run([&]() -> awaitable<std::vector<std::string>> {
    // The queue hands out results as they finish, each with the index of its spawn; storing by
    // that index below puts them back in the order of the cases.
    aio::CompletionQueue<std::string> queue(co_await aio::current_executor());
    for (const auto& c : cases) {
      // The coroutine takes its values as parameters, which are kept in its own frame. Captures
      // would live in the lambda object, a temporary that is gone at the end of this statement
      // while the coroutine still runs.
      queue.spawn([](std::optional<milliseconds> timeout, std::string target) -> awaitable<std::string> {
        net::ClientOptions options;
        options.timeout = timeout;
        try {
          // The temporary client lives until the whole expression is done, the wait for the answer
          // included.
          co_return (co_await net::Client(options).get(target)).body;
        } catch (const common::TimeoutError&) {
          co_return "timed out";
        }
      }(c.timeout, url("/slow")));
    }
    std::vector<std::string> out(cases.size());
    while (auto done = co_await queue.next()) out[done->first] = done->second;
    co_return out;
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i], cases[i].times_out ? "timed out" : "late");
  }
}

TEST_F(Loopback, ConnectionRefused) {
  const tarn_agents::testing::RefusingPort refusing;
  try {
    run([&]() -> awaitable<net::Response> {
      net::Client client;
      // The port refuses connections for as long as the object outside the coroutine lives, so it
      // is kept until the test ends.
      co_return co_await client.get(refusing.url());
    });
    FAIL() << "no error raised";
  } catch (const common::ConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
  }
}

TEST_F(Loopback, HostNamesAreResolved) {
  auto body = run([&]() -> awaitable<std::string> {
    net::Client client;
    co_return (co_await client.get("http://localhost:" + std::to_string(port_) + "/plain")).body;
  });
  EXPECT_EQ(body, "hello");
}

// Sets proxy variables for one case, every other one unset, and gives
// each of them back its earlier value (or unsets it) at the end.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
    // All names are cleared before any is set, so a case sees only its own values and nothing of
    // the machine's settings. REQUEST_METHOD is among them because its presence marks a CGI
    // request, in which HTTP_PROXY is ignored.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "REQUEST_METHOD"})
      env_.unset(name);
    for (const auto& [name, value] : values) env_.set(name, value);
  }

 private:
  // Its destruction brings the earlier values back, so this class needs no destructor of its own.
  // The environment belongs to the whole process: an object has to outlive the requests it is
  // meant for.
  tarn_agents::testing::ScopedEnvironment env_;
};

// With trust_env the proxy from the environment is used (our server plays
// the proxy and sees the absolute address); without it the host is looked up
// directly and does not exist, which the lookup says at once, on a library
// loop (whose transfers share a multi) and off one (a multi of its own).
TEST_F(Loopback, ProxyFromTheEnvironmentOnlyWhenTrusted) {
  const ProxyEnvironment env({{"http_proxy", "http://127.0.0.1:" + std::to_string(port_)}});
  // Captures nothing and takes the flag as a parameter, so the same coroutine can be started on
  // the library's loop and on a foreign one. Failures become text, which lets the three outcomes
  // be compared as strings.
  auto method = [](bool trust) -> awaitable<std::string> {
    net::ClientOptions options;
    options.trust_env = trust;
    net::Client client(options);
    try {
      // The .invalid domain is reserved and does not resolve, so an answer can come only through
      // the proxy. The text is copied into the returned string before the temporary JSON value
      // goes away.
      co_return (co_await client.get("http://proxied.invalid/headers")).json().at("method").as_string().c_str();
    } catch (const common::ConnectionError&) {
      co_return "connection error";
    } catch (const common::TimeoutError&) {
      co_return "timed out";
    }
  };
  EXPECT_EQ(run([&] { return method(true); }), "GET");
  EXPECT_EQ(run([&] { return method(false); }), "connection error");
  boost::asio::io_context off_loop;
  auto untrusted = boost::asio::co_spawn(off_loop, method(false), boost::asio::use_future);
  // No other thread drives this loop, so it has to run to its end before get() below; in the other
  // order get() would wait for ever.
  off_loop.run();
  EXPECT_EQ(untrusted.get(), "connection error");
}

// Which proxy variables a request to an http:// address follows. A second
// server plays the forward proxy: it receives the request line in absolute
// form and says so; a request that goes direct reaches the fixture's /plain.
TEST_F(Loopback, HttpProxyVariablesInBothCases) {
  net::Server proxy_server;
  proxy_server.route("*", "*", [](net::Exchange& ex) -> awaitable<net::ServerResponse> {
    co_return net::ServerResponse::text("proxied " + ex.request().target);
  });
  const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_server.start());
  // An address nobody listens on: the block below binds port 0 to be given a free port, notes it,
  // and closes the acceptor on leaving. A case that wrongly follows this proxy gets a connection
  // error instead of its expected text.
  std::string dead_proxy;
  {
    boost::asio::io_context ctx;
    boost::asio::ip::tcp::acceptor probe(ctx, {boost::asio::ip::address_v4::loopback(), 0});
    dead_proxy = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  }
  const std::string target = url("/plain");
  const std::string proxied = "proxied " + target;
  const std::string direct = "hello";

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool trust_env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"lower case", {{"http_proxy", proxy}}, true, proxied},
      {"upper case", {{"HTTP_PROXY", proxy}}, true, proxied},
      {"lower case wins", {{"http_proxy", proxy}, {"HTTP_PROXY", dead_proxy}}, true, proxied},
      {"empty lower case means none", {{"http_proxy", ""}, {"HTTP_PROXY", proxy}}, true, direct},
      {"empty upper case means none", {{"HTTP_PROXY", ""}}, true, direct},
      {"not trusted", {{"HTTP_PROXY", proxy}, {"http_proxy", proxy}}, false, direct},
      {"host in NO_PROXY", {{"HTTP_PROXY", proxy}, {"NO_PROXY", "example.com,127.0.0.1"}}, true, direct},
      {"no_proxy is *", {{"HTTP_PROXY", proxy}, {"no_proxy", "*"}}, true, direct},
      {"no_proxy wins over NO_PROXY",
       {{"HTTP_PROXY", proxy}, {"no_proxy", "example.com"}, {"NO_PROXY", "127.0.0.1"}},
       true,
       proxied},
      {"inside a CGI request", {{"HTTP_PROXY", proxy}, {"REQUEST_METHOD", "GET"}}, true, direct},
      {"https_proxy is not for http", {{"HTTPS_PROXY", dead_proxy}, {"https_proxy", dead_proxy}}, true, direct},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so the environment is set before the client is built and
    // restored before the next case.
    ProxyEnvironment env(c.env);
    auto body = run([&]() -> awaitable<std::string> {
      net::ClientOptions options;
      options.trust_env = c.trust_env;
      net::Client client(options);
      try {
        co_return (co_await client.get(target)).body;
      } catch (const common::ConnectionError& e) {
        co_return std::string("connection error: ") + e.what();
      }
    });
    EXPECT_EQ(body, c.expected) << c.name;
  }
  proxy_server.stop();
}

TEST_F(Loopback, BadAddressIsAValueError) {
  EXPECT_THROW(run([&]() -> awaitable<net::Response> {
                 net::Client client;
                 co_return co_await client.get("ftp://x/");
               }),
               common::ValueError);
}

TEST_F(Loopback, ServerFailingMidStreamIsAConnectionError) {
  // Kept outside the coroutine, so that what arrived before the exception can still be checked:
  // the pieces are delivered first and the failure follows them.
  std::string received;
  EXPECT_THROW(run([&]() -> awaitable<void> {
                 net::Client client;
                 auto response = co_await client.stream({"GET", url("/broken")});
                 auto body = response.body();
                 while (auto chunk = co_await body.next()) received += *chunk;
               }),
               common::ConnectionError);
  EXPECT_EQ(received, "partial data");
}

TEST_F(Loopback, ConsumerClosingAStreamEarlyTellsTheHandler) {
  auto seen = run([&]() -> awaitable<std::vector<std::string>> {
    net::Client client;
    auto response = co_await client.stream({"GET", url("/endless")});
    auto events = net::read_sse(response.body());
    std::vector<std::string> out;
    // The result is dereferenced unchecked because this route keeps sending; three events are far
    // from its end.
    for (int i = 0; i < 3; ++i) out.push_back((co_await events.next())->data);
    co_await events.aclose();
    co_return out;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2"}));
  auto& ended = stream_end_->future;
  // Waits with a bound before get(), which would otherwise block the whole run if the handler did
  // not notice the closed stream. The value it then delivers must be true.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
}

TEST_F(Loopback, ManyConcurrentRequestsOverOneLoop) {
  constexpr int count = 64;
  auto bodies = run([&]() -> awaitable<std::vector<std::string>> {
    aio::CompletionQueue<std::string> queue(co_await aio::current_executor());
    net::Client client;
    for (int i = 0; i < count; ++i) {
      // The client is passed by value and each body is the request's own index, so an answer
      // delivered to the wrong request shows up in the comparison below.
      queue.spawn([](net::Client c, std::string u, std::string body) -> awaitable<std::string> {
        co_return (co_await c.post(u, body)).body;
      }(client, url("/echo"), std::to_string(i)));
    }
    std::vector<std::string> out(count);
    while (auto done = co_await queue.next()) out[done->first] = done->second;
    co_return out;
  });
  for (int i = 0; i < count; ++i) EXPECT_EQ(bodies[i], std::to_string(i));
}

// A loop's later requests run on the curl handles its finished ones used:
// nothing of an earlier request (method, body, headers, a failure, a
// time-out, a stream dropped halfway) reaches a later one.
TEST_F(Loopback, RequestsOnOneLoopCarryNothingOfEarlierOnes) {
  const tarn_agents::testing::RefusingPort refusing;
  // Filled inside the coroutine and compared after it: the two refusals must read alike.
  std::vector<std::string> refusals;
  auto seen = run([&]() -> awaitable<std::vector<boost::json::value>> {
    std::vector<boost::json::value> out;
    net::Headers defaults{{"X-Default", "d"}};
    net::Headers own{{"X-One", "1"}, {"User-Agent", "mine"}};
    net::Client with_defaults({.headers = defaults});
    // This request sets all that could stick: another method, a body, an own header, a default
    // header and a user agent. The ones after it leave other traces, and the four requests from
    // line "plain.get" on must show none of them.
    out.push_back((co_await with_defaults.request({"PUT", url("/headers"), own, "b"})).json());
    // A HEAD request makes curl expect no body; if that setting stayed on the handle, later
    // answers would come back empty.
    auto head = co_await net::Client().request({"HEAD", url("/headers")});
    EXPECT_EQ(head.body, "");
    net::Client quick(net::ClientOptions{.timeout = std::chrono::milliseconds(100)});
    try {
      co_await quick.get(url("/slow"));
      ADD_FAILURE() << "no time-out";
    } catch (const common::TimeoutError&) {
    }
    {
      // The temporary client is gone after this statement, yet the stream goes on. It is then
      // dropped at the end of the block without aclose() after one piece, the halfway case.
      auto dropped = co_await net::Client().stream({"GET", url("/endless")});
      auto body = dropped.body();
      auto first = co_await body.next();
      EXPECT_TRUE(first.has_value());
    }
    net::Client plain;
    for (int i = 0; i < 2; ++i) {
      try {
        co_await plain.get(refusing.url());
        ADD_FAILURE() << "no refusal";
      } catch (const common::ConnectionError& e) {
        refusals.push_back(e.what());
      }
    }
    out.push_back((co_await plain.get(url("/headers"))).json());
    out.push_back((co_await plain.request({"DELETE", url("/headers")})).json());
    out.push_back((co_await plain.post(url("/headers"), "p")).json());
    // Follows a POST with a body, so a "p" left over from it would show here.
    out.push_back((co_await plain.post(url("/headers"), "")).json());
    co_return out;
  });
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].at("method"), "PUT");
  EXPECT_EQ(seen[0].at("body"), "b");
  EXPECT_EQ(seen[0].at("x-one"), "1");
  EXPECT_EQ(seen[0].at("x-default"), "d");
  EXPECT_EQ(seen[0].at("user-agent"), "mine");
  const std::vector<std::pair<const char*, const char*>> later{{"GET", ""}, {"DELETE", ""}, {"POST", "p"}, {"POST", ""}};
  for (std::size_t i = 0; i < later.size(); ++i) {
    // Entry 0 is the request that set everything, so the plain ones start at 1: later[0], the GET,
    // belongs to seen[1].
    const auto& request = seen[i + 1].as_object();
    SCOPED_TRACE(boost::json::serialize(request));
    EXPECT_EQ(request.at("method"), later[i].first);
    EXPECT_EQ(request.at("body"), later[i].second);
    // The client's own user agent has to be back after the first request replaced it with "mine".
    EXPECT_EQ(request.at("user-agent"), "tarn-agents/0.1");
    for (const char* gone : {"x-one", "x-default", "expect"}) EXPECT_FALSE(request.contains(gone)) << gone;
  }
  ASSERT_EQ(refusals.size(), 2u);
  // The same text both times but for the times in it: the second is not
  // written after what is left of the first.
  auto without_digits = [](std::string text) {
    std::erase_if(text, [](char c) { return c >= '0' && c <= '9'; });
    return text;
  };
  EXPECT_NE(refusals[0].find("refused"), std::string::npos) << refusals[0];
  EXPECT_EQ(without_digits(refusals[0]), without_digits(refusals[1]));
}

// A request the caller shares is sent as it is, as often as asked (a retry
// sends it again), by any client: one client's default headers go with its
// own sending only, and the request is left as it was.
TEST_F(Loopback, ASharedRequestIsSentAgainUnchanged) {
  net::Headers own{{"X-One", "1"}};
  // The request is const and shared, so a client that adds its defaults has to do so outside this
  // object.
  const auto request = std::make_shared<const net::Request>("PUT", url("/headers"), own, "b");
  auto seen = run([&]() -> awaitable<std::vector<boost::json::value>> {
    net::Headers defaults{{"X-Default", "d"}, {"X-One", "default"}};
    net::Client with_defaults({.headers = defaults});
    net::Client plain;
    std::vector<boost::json::value> out;
    out.push_back((co_await with_defaults.request(request)).json());
    // The plain client sends between two uses of the other one, so defaults written into the
    // request would show up in this answer.
    out.push_back((co_await plain.request(request)).json());
    out.push_back((co_await with_defaults.request(request)).json());
    co_return out;
  });
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].at("method"), "PUT");
    EXPECT_EQ(seen[i].at("body"), "b");
    EXPECT_EQ(seen[i].at("x-one"), "1");
    // Only the second sending, index 1, came from the client without defaults.
    EXPECT_EQ(seen[i].as_object().contains("x-default"), i != 1);
  }
  EXPECT_EQ(request->headers.size(), 1u);
  EXPECT_EQ(request->body, "b");
}

TEST_F(Loopback, ClientInsideAServerHandler) {
  auto bodies = run([&]() -> awaitable<std::vector<std::string>> {
    aio::CompletionQueue<std::string> queue(co_await aio::current_executor());
    net::Client client;
    for (int i = 0; i < 16; ++i) {
      // The route makes a request of its own while it answers this one. Sixteen at once check that
      // handlers waiting on their own client do not block each other; the answers are equal, so
      // their order is not kept.
      queue.spawn([](net::Client c, std::string u) -> awaitable<std::string> {
        co_return (co_await c.get(u)).body;
      }(client, url("/relay")));
    }
    std::vector<std::string> out;
    while (auto done = co_await queue.next()) out.push_back(done->second);
    co_return out;
  });
  EXPECT_EQ(bodies, std::vector<std::string>(16, "relayed hello"));
}

TEST_F(Loopback, BlockingClientOutsideAndInsideALoop) {
  net::BlockingClient client;
  EXPECT_EQ(client.get(url("/plain")).body, "hello");
  auto inside = run([&]() -> awaitable<std::string> {
    // Makes sure that the call below really takes the path for callers on a loop; otherwise it
    // would only repeat the check above.
    EXPECT_TRUE(aio::in_library_loop());
    co_return client.get(url("/plain")).body;  // runs on a worker thread
  });
  EXPECT_EQ(inside, "hello");
}

}  // namespace
