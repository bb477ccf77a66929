// The official JS SDK client (protocol lines 0.2.x and 0.3.x, and 1.x with
// its 0.3 compatibility on) against our server with the scripted agent:
// card, send, stream, get and cancel.

#include "server_test_support.hpp"

#include "interop/node_peer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdio>

namespace tarn_agents::testing {

using namespace tarn_agents::a2a;  // the layer under test
namespace {

// Runs the JS client driver and returns the object it prints.
json::object run_js_client(const std::string& sdk, const std::string& base_url, const std::string& send_text,
                           const std::string& stream_text, const std::string& hang_text) {
  const std::string command = "node " + interop::source_dir() + "/tests/interop/a2a_server_client.mjs " + sdk + " " +
                              base_url + " '" + send_text + "' '" + stream_text + "' '" + hang_text + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start node");
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return json::parse(out).as_object();
}

class ServerInterop : public ::testing::TestWithParam<std::string> {};

TEST_P(ServerInterop, TheJsClientSeesTheProtocol) {
  ServedAgent agent;
  json::object seen = run_js_client(GetParam(), agent.base_url(), "hello", "stream", "hang");
  ASSERT_FALSE(seen.contains("failure")) << json::serialize(seen);
  EXPECT_EQ(seen.at("warnings").as_array().size(), 0u) << json::serialize(seen.at("warnings"));

  EXPECT_EQ(seen.at("card").at("name"), "Scripted Server Agent");
  EXPECT_EQ(seen.at("card").at("url"), json::value(agent.rpc_url()));
  // The revision and transport the server names (the 1.x client reads them
  // to pick its transport).
  EXPECT_EQ(seen.at("card").at("protocolVersion"), "0.3.0");
  EXPECT_EQ(seen.at("card").at("preferredTransport"), "JSONRPC");

  const auto& send = seen.at("send").as_object();
  EXPECT_EQ(send.at("result").at("state"), "completed");
  EXPECT_EQ(send.at("result").at("artifacts").at(0).at("name"), "final_response");
  EXPECT_EQ(send.at("result").at("artifacts").at(0).at("text"), "hello");

  std::vector<std::string> kinds;
  for (const auto& e : seen.at("stream").as_array()) {
    std::string kind(e.at("kind").as_string());
    if (kind == "status-update") {
      kind += ':';
      kind += e.at("state").as_string();
    }
    kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"status-update:submitted", "status-update:working", "artifact-update",
                                             "artifact-update", "artifact-update", "status-update:completed"}));

  const auto& get = seen.at("get").as_object();
  EXPECT_EQ(get.at("result").at("state"), "completed");
  EXPECT_EQ(get.at("result").at("artifacts").at(0).at("text"), "Hello world");

  const auto& cancel = seen.at("cancel").as_object();
  EXPECT_EQ(cancel.at("result").at("state"), "canceled");
  EXPECT_EQ(cancel.at("result").at("statusText"), "Canceled by test");
  EXPECT_EQ(seen.at("cancelAgain").at("error").at("code").as_int64(), error_code::TASK_NOT_CANCELABLE);
}

INSTANTIATE_TEST_SUITE_P(EveryClientLine, ServerInterop, ::testing::Values("v02", "v03", "v1"));

}  // namespace
}  // namespace tarn_agents::testing
