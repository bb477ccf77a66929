#pragma once
// A local Chat Completions endpoint that answers from a script (see
// fake_script.hpp), plain or streamed (server-sent events, with usage when
// the request asks for it), and records every request it receives.
//
//   fake_openai::FakeOpenAIServer server(fake_openai::parse_script(json::parse(R"([
//     {"tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}}]},
//     {"reply": "Sunny."}])")));
//   server.start();
//   setenv("OPENAI_BASE_URL", server.base_url().c_str(), 1);

#include "fakes/openai/fake_script.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace net = tarn_agents::net;

namespace fake_openai {

struct ScriptState;

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  net::Headers headers;
  boost::json::value body;  // null when the body was not JSON
};

class FakeOpenAIServer {
 public:
  explicit FakeOpenAIServer(Script script, std::string host = "127.0.0.1", int port = 0);
  ~FakeOpenAIServer();
  FakeOpenAIServer(const FakeOpenAIServer&) = delete;
  FakeOpenAIServer& operator=(const FakeOpenAIServer&) = delete;

  // Starts listening; returns the port.
  int start();
  void stop();
  // Blocks until stop() is called from elsewhere.
  void wait();

  int port() const;
  // "http://<host>:<port>/v1", the base address clients are given.
  std::string base_url() const;

  std::vector<RecordedRequest> requests() const;
  // Steps not used yet (always all of them for a looping script).
  std::size_t remaining_steps() const;

 private:
  std::shared_ptr<ScriptState> state_;
  net::Server server_;
  std::string host_;
};

}  // namespace fake_openai
