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
// Open sessions are bounded: past `max_sessions` the oldest is forgotten.

#include "tarn_agents/platform/mcp/server.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <memory>
#include <string>

namespace tarn_agents::mcp {

inline constexpr std::size_t DEFAULT_MAX_SESSIONS = 1000;

void mount_streamable_http(net::Server& http, std::shared_ptr<const Server> server, std::string path = "/mcp/",
                           std::size_t max_sessions = DEFAULT_MAX_SESSIONS);

void mount_sse(net::Server& http, std::shared_ptr<const Server> server, std::string stream_path = "/sse",
               std::string message_path = "/messages/", std::size_t max_sessions = DEFAULT_MAX_SESSIONS);

}  // namespace tarn_agents::mcp
