#pragma once
// A local Langflow server on Langflow's HTTP API, as its official clients
// speak it, running one chat flow (chat_flow.hpp) under any flow id:
//
//   GET  /health                          {"status": "ok"}
//   POST /api/v1/run/{flow_id}            {"input_value", "input_type", "output_type",
//                                          ["session_id"], ["tweaks"]}
//        -> {"session_id", "outputs": [{"inputs": {...}, "outputs": [{"results":
//            {"message": {"text", "sender": "Machine", ...}}, "outputs": {"message":
//            {"message", "type": "text"}}, ...}]}]}
//   POST /api/v1/run/{flow_id}?stream=true
//        -> one JSON event per line, each followed by a blank line, sent one by
//           one: "add_message" (the user's input), "token" per word of the
//           answer, "add_message" (the answer), "end" ({"result": the reply
//           of a plain run})
//
// Runs need "x-api-key" (any key, or the one given), else 403 {"detail"}.
// A session id missing from the payload is made up (a new conversation).
// A bad body is 422 {"detail"}. Every request is recorded; the next answers
// can be scripted: a failure, or the raw lines of a stream (optionally cut
// before it ends).
//
//   fake_langflow::FakeLangflowServer langflow;
//   langflow.start();
//   config->base_url = langflow.base_url();

#include "fakes/langflow/chat_flow.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fake_langflow {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  tarn_agents::net::Headers headers;
  std::string body;        // as received
  boost::json::value json;  // null when the body was not JSON
};

// An answer given instead of the server's own, once, to the next request
// whose path starts with `path_prefix` (every path when empty).
struct ScriptedFailure {
  std::string path_prefix;
  int status = 500;
  std::string body = R"({"detail": "Error running graph: the flow failed"})";
  std::string content_type = "application/json";
};

// The lines of the next streamed run, sent as they are (each followed by
// "\n"); with `cut`, the connection is cut after them instead of ending
// the body.
struct ScriptedStream {
  std::vector<std::string> lines;
  bool cut = false;
};

struct ServerState;

class FakeLangflowServer {
 public:
  // With `api_key`, only that "x-api-key" is accepted.
  explicit FakeLangflowServer(std::optional<std::string> api_key = std::nullopt, std::string host = "127.0.0.1",
                              int port = 0);
  ~FakeLangflowServer();
  FakeLangflowServer(const FakeLangflowServer&) = delete;
  FakeLangflowServer& operator=(const FakeLangflowServer&) = delete;

  int start();
  void stop();
  void wait();

  int port() const;
  // "http://<host>:<port>".
  std::string base_url() const;

  // The status of GET /health from now on (200 by default).
  void set_health_status(int status);
  // A pause before each streamed event after the first.
  void set_event_delay(std::chrono::milliseconds delay);
  void fail_next(ScriptedFailure failure);
  void stream_next(ScriptedStream stream);

  std::vector<RecordedRequest> requests() const;
  // The requests whose path starts with `path_prefix`, in order.
  std::vector<RecordedRequest> requests_to(const std::string& path_prefix) const;
  std::vector<ChatTurn> history(const std::string& flow_id, const std::string& session_id) const;
  // Streamed runs whose client left before the body ended.
  int abandoned_streams() const;

 private:
  std::shared_ptr<ServerState> state_;
  tarn_agents::net::Server server_;
  std::string host_;
};

}  // namespace fake_langflow
