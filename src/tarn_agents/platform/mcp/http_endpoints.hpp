#pragma once
// Serving an MCP server over HTTP, on routes added to a net::Server before
// it starts:
//
//   auto mcp_server = std::make_shared<mcp::Server>("Weather_Forecast");
//   net::Server http({.port = 8000});
//   mcp::mount_streamable_http(http, mcp_server, "/mcp/");
//   mcp::mount_sse(http, mcp_server, "/sse", "/messages/");
//
// Streamable HTTP: "initialize" opens a session whose id goes back in
// "Mcp-Session-Id"; later POSTs must carry it (400 without, 404 for an
// unknown one) and are answered with one JSON body, or 202 when only
// notifications came; DELETE ends the session; GET is 405 (no stream of the
// server's own). A path ending in "/" is served without the "/" too.
//
// SSE: a GET on the stream path opens an event stream whose first event,
// "endpoint", gives the message path with "?session_id=..."; a POST there is
// accepted at once (202) and its answer sent on that stream.
//
// Both read the "MCP-Protocol-Version" header of a message after the
// handshake: a revision this server does not speak is 400 Bad Request, and
// without the header 2025-03-26 is assumed. Sessions are bounded as the
// options say, in all and per client address.

#include "tarn_agents/platform/mcp/server.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tarn_agents::mcp {

struct HttpEndpointOptions {
  // Open sessions at most. A full table first drops the oldest session that
  // has done nothing since its handshake; a table of sessions in use drops
  // the one idle longest once it has been idle for
  // crowded_session_idle_timeout, and until then refuses a new session (503,
  // with Retry-After: when that one may go). 0 sets no limit.
  std::size_t max_sessions = 1000;
  // Open sessions at most from one client address (its full share is dealt
  // with as a full table), so that a flood from one address cannot keep out
  // the clients of another: by default a tenth of the table, so that filling
  // it takes ten addresses. Behind a proxy every client has the proxy's
  // address: raise it to max_sessions, or set 0 for no share.
  std::size_t max_sessions_per_address = 100;
  // A session that gets no message for this long is dropped, its event
  // stream closed; its client's next message is answered 404. A session with
  // a message under way (a long tool call) is not idle; its end renews it.
  std::chrono::milliseconds session_idle_timeout = std::chrono::minutes(10);
  // A session whose client sent nothing beyond the handshake ("initialize",
  // "notifications/initialized") is dropped after this shorter time.
  std::chrono::milliseconds unused_session_timeout = std::chrono::seconds(30);
  // A table (or share) full of sessions in use lets the one idle longest give
  // way to a new session once it got no message for this long (at most
  // session_idle_timeout); its client's next message is answered 404, and a
  // client then starts a new session. A flood of sessions that goes quiet
  // keeps new clients out for no longer than this.
  std::chrono::milliseconds crowded_session_idle_timeout = std::chrono::minutes(1);
  // SSE: what may wait for a session's event stream while its client does not
  // read it. A message posted past either bound is refused (503); an answer
  // that does not fit ends the session, closing its stream.
  std::size_t max_queued_messages = 1000;
  std::size_t max_queued_bytes = 32 * 1024 * 1024;
};

void mount_streamable_http(net::Server& http, std::shared_ptr<const Server> server, std::string path = "/mcp/",
                           HttpEndpointOptions options = {});

void mount_sse(net::Server& http, std::shared_ptr<const Server> server, std::string stream_path = "/sse",
               std::string message_path = "/messages/", HttpEndpointOptions options = {});

}  // namespace tarn_agents::mcp
