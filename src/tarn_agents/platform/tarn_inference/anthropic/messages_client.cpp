#include "tarn_agents/platform/tarn_inference/anthropic/messages_client.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/anthropic/message_reader.hpp"
#include "tarn_agents/platform/tarn_inference/transport/answer_stream.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::tarn_inference::anthropic {

namespace json = boost::json;

namespace {

net::Request make_request(const Endpoint& endpoint, const json::object& body, bool streaming) {
  net::Request request("POST", endpoint.url, endpoint.headers, common::json_text(body));
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", streaming ? "text/event-stream" : "application/json");
  return request;
}

}  // namespace

Endpoint make_endpoint(const std::string& base_url, const std::string& api_key) {
  if (api_key.find_first_of("\r\n") != std::string::npos) {
    throw common::ValueError("The API key must not contain line breaks");
  }
  auto base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  Endpoint endpoint;
  endpoint.url = base + "/v1/messages";
  endpoint.headers.set("x-api-key", api_key);
  endpoint.headers.set("anthropic-version", API_VERSION);
  return endpoint;
}

MessagesClient::MessagesClient(Endpoint endpoint, transport::ClientSettings settings)
    : endpoint_(std::move(endpoint)), http_(settings, "tarn_inference.anthropic") {}

aio::awaitable<transport::Answer> MessagesClient::create(json::object body) const {
  body.erase("stream");
  auto request = make_request(endpoint_, body, false);
  auto response = co_await http_.send(std::move(request));
  co_return answer_from_message(transport::parse_object(response.body, "The Messages API answer"));
}

aio::AsyncGenerator<transport::AnswerPiece> MessagesClient::stream(json::object body) const {
  body["stream"] = true;
  return transport::read_sse_answer(http_, make_request(endpoint_, body, true), std::make_shared<StreamAssembler>(),
                                    &answer_from_message, "message stream");
}

}  // namespace tarn_agents::tarn_inference::anthropic
