// The A2A server over its admission limit, with our A2A client, the official
// JS SDK client and a plain HTTP client on loopback: a message too large for what the server still
// takes in is answered 503 with Retry-After and a JSON-RPC error, unread,
// while the requests that fit go on being served.

#include "server_test_support.hpp"

#include "interop/node_peer.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cstdio>

namespace tarn_agents::testing {

using namespace tarn_agents::a2a;  // the layer under test

TEST(ServerOverload, AMessageOverTheBytesInFlightIsRefusedWithARetryAndSmallRequestsGoOn) {
  // The hanging stream's request takes a few hundred bytes of the thousand.
  ServedAgent agent(std::make_shared<ScriptedExecutor>(), test_card(),
                    {.threads = 2, .max_requests_in_flight = 0, .max_body_bytes_in_flight = 1000});
  const A2AClient client = agent.client();
  const std::string rpc_url = agent.rpc_url();
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto events = client.send_message_streaming(message_params("hang"), 1);
    std::optional<std::string> task_id;
    while (!task_id) {
      auto event = co_await events.next();
      if (!event) throw std::logic_error("the hanging stream ended");
      if (auto* task = std::get_if<Task>(&event->result())) task_id = task->id;
      if (auto* status = std::get_if<TaskStatusUpdateEvent>(&event->result())) task_id = status->task_id;
    }

    const std::string long_text(2000, 'x');
    JsonRpcRequest request;
    request.id = 2;
    request.method = std::string(method::MESSAGE_SEND);
    request.params = message_params(long_text).to_json();
    net::Request raw("POST", rpc_url, {{"Content-Type", "application/json"}}, common::json_text(request.to_json()));
    const net::Response refused = co_await net::Client().request(std::move(raw));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.headers.get("Retry-After"), "1");
    EXPECT_EQ(refused.headers.get("Content-Type"), "application/json");
    const auto answer = JsonRpcResponse::from_json(refused.json());
    EXPECT_TRUE(answer.id.is_null());
    EXPECT_TRUE(answer.error.has_value());
    if (answer.error) {
      EXPECT_EQ(answer.error->code, error_code::INTERNAL_ERROR);
      // It says why.
      EXPECT_NE(answer.error->message.find("would pass the 1000 bytes it holds at once"), std::string::npos)
          << answer.error->message;
    }

    int client_status = 0;
    try {
      co_await client.send_message(message_params(long_text));
    } catch (const ClientHttpError& e) {
      client_status = e.status();
    }
    EXPECT_EQ(client_status, 503);

    // The JS SDK client fetches the card (no body: it fits) and is refused
    // its message, sent and streamed.
    const std::string command = "node " + interop::source_dir() + "/tests/interop/a2a_send_client.mjs " +
                                agent.base_url() + " '" + long_text + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string seen;
    if (pipe) {
      char buffer[4096];
      while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) seen.append(buffer, n);
      pclose(pipe);
    }
    // Its send reads the JSON-RPC error; its stream fails naming the status
    // and the error.
    boost::system::error_code ec;
    const json::value out = json::parse(seen, ec);
    EXPECT_FALSE(ec) << seen;
    if (!ec && out.is_object()) {
      const auto* error = out.as_object().if_contains("error");
      EXPECT_TRUE(error && error->is_object() && error->as_object().at("code") == json::value(error_code::INTERNAL_ERROR))
          << seen;
      const auto* exception = out.as_object().if_contains("exception");
      EXPECT_TRUE(exception && exception->is_string()) << seen;
      if (exception && exception->is_string()) {
        const std::string text(exception->as_string());
        EXPECT_NE(text.find("503"), std::string::npos) << text;
        EXPECT_NE(text.find("-32603"), std::string::npos) << text;
      }
    }

    // Small requests still fit beside the stream: its task is looked up and
    // cancelled, and the stream ends with it.
    TaskQueryParams query;
    query.id = *task_id;
    auto got = co_await client.get_task(query);
    EXPECT_TRUE(got.is_success());
    TaskIdParams cancel;
    cancel.id = *task_id;
    auto cancelled = co_await client.cancel_task(cancel);
    EXPECT_TRUE(cancelled.is_success());
    if (cancelled.is_success()) {
      EXPECT_EQ(cancelled.result().status.state, TaskState::canceled);
    }
    while (co_await events.next()) {
    }
  });
}

}  // namespace tarn_agents::testing
