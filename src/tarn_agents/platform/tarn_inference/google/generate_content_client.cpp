#include "tarn_agents/platform/tarn_inference/google/generate_content_client.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/google/response_reader.hpp"
#include "tarn_agents/platform/tarn_inference/transport/answer_stream.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::tarn_inference::google {

namespace json = boost::json;

namespace {

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A request with the endpoint's headers and, on Vertex AI, a current token.
aio::awaitable<net::Request> make_request(Endpoint endpoint, std::string method_suffix, std::string body,
                                          bool streaming) {
  net::Request request("POST", endpoint.model_url + method_suffix, endpoint.headers, std::move(body));
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", streaming ? "text/event-stream" : "application/json");
  if (endpoint.tokens) {
    auto token = co_await endpoint.tokens->token();
    request.headers.set("Authorization", "Bearer " + token);
  }
  co_return request;
}

}  // namespace

Endpoint gemini_endpoint(const std::string& base_url, const std::string& model, const std::string& api_key) {
  Endpoint endpoint;
  endpoint.model_url = without_trailing_slashes(base_url) + "/v1beta/models/" + model;
  endpoint.headers.set("x-goog-api-key", api_key);
  return endpoint;
}

std::string vertex_default_base_url(const std::string& location) {
  if (location == "global") return "https://aiplatform.googleapis.com";
  return "https://" + location + "-aiplatform.googleapis.com";
}

Endpoint vertex_endpoint(const std::string& base_url, const std::string& project, const std::string& location,
                         const std::string& model, AccessTokenSource tokens) {
  Endpoint endpoint;
  endpoint.model_url = without_trailing_slashes(base_url) + "/v1/projects/" + project + "/locations/" + location +
                       "/publishers/google/models/" + model;
  endpoint.tokens = std::move(tokens);
  return endpoint;
}

GenerateContentClient::GenerateContentClient(Endpoint endpoint, transport::ClientSettings settings)
    : endpoint_(std::move(endpoint)), http_(settings, "tarn_inference.google") {}

aio::awaitable<transport::Answer> GenerateContentClient::create(json::object body) const {
  auto http = http_;
  auto request = co_await make_request(endpoint_, ":generateContent", common::json_text(body), false);
  auto response = co_await http.send(std::move(request));
  co_return answer_from_response(transport::parse_object(response.body, "The generateContent answer"));
}

aio::AsyncGenerator<transport::AnswerPiece> GenerateContentClient::stream(json::object body) const {
  return aio::AsyncGenerator<transport::AnswerPiece>(
      [http = http_, endpoint = endpoint_, text = common::json_text(body)](
          aio::Yield<transport::AnswerPiece> yield) -> aio::awaitable<void> {
        auto request = co_await make_request(endpoint, ":streamGenerateContent?alt=sse", text, true);
        auto pieces = transport::read_sse_answer(http, std::move(request), std::make_shared<StreamAssembler>(),
                                                 &answer_from_response, "generateContent stream");
        while (auto piece = co_await pieces.next()) co_await yield(std::move(*piece));
      });
}

}  // namespace tarn_agents::tarn_inference::google
