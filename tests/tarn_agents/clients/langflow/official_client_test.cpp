// The local Langflow server answers the official Langflow JavaScript
// client: its runs and its streamed run succeed, and a session id keeps the
// conversation. This keeps the fake on Langflow's real API.

#include <gtest/gtest.h>

#include "fakes/langflow/fake_langflow_server.hpp"
#include "interop/node_peer.hpp"

#include <boost/json/parse.hpp>

#include <cstdio>
#include <sys/wait.h>

namespace json = boost::json;

namespace {

struct NodeRun {
  int exit_code = -1;
  std::string output;
};

NodeRun run_check(const std::string& base_url) {
  const std::string command = "node '" + interop::source_dir() + "/tests/interop/langflow_client_check.mjs' '" +
                              base_url + "' lf-interop chat-flow 2>&1";
  NodeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(OfficialLangflowClient, RunsAndStreamsAgainstTheLocalServer) {
  fake_langflow::FakeLangflowServer server("lf-interop");
  server.start();
  NodeRun run = run_check(server.base_url());
  ASSERT_EQ(run.exit_code, 0) << "did `npm ci` run in tests/interop?\n" << run.output;

  json::value seen = json::parse(run.output);
  EXPECT_EQ(seen.at("run").at("sessionId"), "interop-session");
  EXPECT_EQ(seen.at("run").at("text"), "Nice to meet you, Alice!");
  EXPECT_EQ(seen.at("recall").at("text"), "Your name is Alice.");

  const auto& events = seen.at("stream").as_array();
  ASSERT_GE(events.size(), 4u) << run.output;
  EXPECT_EQ(events.front().at("event"), "add_message");
  EXPECT_EQ(events.front().at("text"), "Hello, how are you?");
  EXPECT_EQ(events[1].at("event"), "token");
  EXPECT_EQ(events[events.size() - 2].at("text"), "Hello! How can I help you today?");
  EXPECT_EQ(events.back().at("event"), "end");

  // What the client sent: its key in "x-api-key", the streamed run with "stream=true".
  const auto runs = server.requests_to("/api/v1/run/chat-flow");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].headers.get("x-api-key"), "lf-interop");
  EXPECT_EQ(runs[0].json.at("input_value"), "My name is Alice");
  EXPECT_EQ(runs[2].query, "stream=true");
}

}  // namespace
