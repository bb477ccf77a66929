#pragma once
// The part every fake model provider shares: it records each request, picks
// the script step that answers it (the script format of the Chat Completions
// fake, see fakes/openai/fake_script.hpp) and hands the step to the
// provider's own wire. A provider's fake gives the "when" matching the last
// turn of its request in Chat Completions terms (role "user", "assistant",
// "tool" for a turn carrying tool results) and writes the answer.

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/fake_script.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fake_scripted {

using fake_openai::Script;
using fake_openai::Step;
using fake_openai::split_text;

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  tarn_agents::net::Headers headers;
  boost::json::value body;  // null when the body was not JSON
  std::string raw_body;
};

struct LastTurn {
  std::string role;
  std::string text;
};

// A step chosen for a request, with the ids made up for its tool calls.
struct Picked {
  Step step;
  std::string answer_id;
  std::vector<std::string> call_ids;
};

// How a provider's fake reads its requests and writes its answers.
class Wire {
 public:
  virtual ~Wire() = default;
  // A refusal before any step is used (wrong path, missing key, bad body),
  // or nothing when the request is acceptable; `turn` is then filled in.
  virtual std::optional<tarn_agents::net::ServerResponse> check(const RecordedRequest& request,
                                                                const Script& script, LastTurn& turn) = 0;
  // The provider's error answer for a scripted refusal, or when the script
  // has no step left (status 400, code "script_exhausted").
  virtual tarn_agents::net::ServerResponse error(int status, const std::string& message,
                                                 const std::string& type) = 0;
  // A scripted refusal; a wire whose errors carry more than a message adds it.
  virtual tarn_agents::net::ServerResponse scripted_error(const fake_openai::ScriptedError& e) {
    return error(e.status, e.message, e.type);
  }
  // Answers with the picked step (plain or streamed, as the request asks).
  virtual tarn_agents::aio::awaitable<tarn_agents::net::ServerResponse> answer(
      const Picked& picked, const RecordedRequest& request, tarn_agents::net::Exchange& exchange) = 0;
  // Prefix of made-up tool-call ids ("toolu_", "tooluse_", ...).
  virtual std::string call_id_prefix() const = 0;
};

struct State;

class ScriptedServer {
 public:
  ScriptedServer(Script script, std::shared_ptr<Wire> wire, std::string host = "127.0.0.1", int port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int start();
  void stop();
  void wait();
  int port() const;
  // "http://<host>:<port>", without a path.
  std::string base_url() const;
  std::vector<RecordedRequest> requests() const;

 private:
  std::shared_ptr<State> state_;
  tarn_agents::net::Server server_;
  std::string host_;
};

// The text of a content given as a text or a list of parts with "text".
std::string text_of(const boost::json::value& content);
// The script's usage as (input, output) counts; nothing when the step has
// none ("prompt_tokens"/"completion_tokens" or "input_tokens"/"output_tokens").
std::optional<std::pair<std::int64_t, std::int64_t>> usage_counts(const Step& step);

// Runs a fake's server as a program: `<program> --script FILE [--host H]
// [--port P]`, printing "listening on <base address>" once ready and serving
// until SIGINT or SIGTERM.
int serve_main(int argc, char** argv, const char* program, std::shared_ptr<Wire> wire);

}  // namespace fake_scripted
