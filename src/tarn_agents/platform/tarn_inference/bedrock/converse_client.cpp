#include "tarn_agents/platform/tarn_inference/bedrock/converse_client.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/converse_reader.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/event_stream.hpp"
#include "tarn_agents/platform/tarn_inference/bedrock/detail/sigv4_signer.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <cctype>

namespace tarn_agents::tarn_inference::bedrock {

namespace json = boost::json;

namespace {

std::string percent_encode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

// Each attempt is signed as it leaves, so a retry carries a fresh date.
transport::AttemptPreparer signer_of(const Endpoint& endpoint) {
  SigningKeys keys{endpoint.credentials.access_key_id, endpoint.credentials.secret_access_key,
                   endpoint.credentials.session_token};
  SigningScope scope{endpoint.region, "bedrock"};
  return [keys, scope](net::Request& request) { sign_sigv4(request, keys, scope, std::chrono::system_clock::now()); };
}

net::Request make_request(std::string url, const json::object& body, bool streaming) {
  net::Request request("POST", std::move(url), {}, common::json_text(body));
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", streaming ? "application/vnd.amazon.eventstream" : "application/json");
  return request;
}

bool is_event_stream(const net::Headers& headers) {
  return !headers.contains("Content-Type") || net::has_media_type(headers, "application/vnd.amazon.eventstream");
}

}  // namespace

std::string default_base_url(const std::string& region) { return "https://bedrock-runtime." + region + ".amazonaws.com"; }

ConverseClient::ConverseClient(Endpoint endpoint, transport::ClientSettings settings)
    : endpoint_(std::move(endpoint)), http_(settings, "tarn_inference.bedrock", {}, signer_of(endpoint_)) {}

std::string ConverseClient::url(const std::string& operation) const {
  auto base = endpoint_.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/model/" + percent_encode(endpoint_.model_id) + "/" + operation;
}

aio::awaitable<transport::Answer> ConverseClient::create(json::object body) const {
  auto http = http_;
  auto request = make_request(url("converse"), body, false);
  auto response = co_await http.send(std::move(request));
  co_return answer_from_converse(transport::parse_object(response.body, "The Converse answer"));
}

aio::AsyncGenerator<transport::AnswerPiece> ConverseClient::stream(json::object body) const {
  return aio::AsyncGenerator<transport::AnswerPiece>(
      [http = http_, request = make_request(url("converse-stream"), body, true)](
          aio::Yield<transport::AnswerPiece> yield) -> aio::awaitable<void> {
        auto response = co_await http.open_stream(request);
        // Pieces are named before they are awaited: g++ 12 mishandles
        // temporaries with string members inside a co_await expression.
        if (!is_event_stream(response.headers)) {
          auto text = co_await response.read();
          transport::AnswerPiece last{{}, answer_from_converse(transport::parse_object(text, "The Converse answer"))};
          co_await yield(std::move(last));
          co_return;
        }
        EventStreamDecoder decoder;
        StreamAssembler assembler;
        auto chunks = response.body();
        while (auto chunk = co_await chunks.next()) {
          decoder.feed(*chunk);
          while (auto message = decoder.next()) {
            auto delta = assembler.add_message(*message);
            if (!delta.empty()) {
              transport::AnswerPiece piece{std::move(delta), std::nullopt};
              co_await yield(std::move(piece));
            }
          }
        }
        if (decoder.pending() > 0) throw common::ConnectionError("The ConverseStream ended inside a message");
        if (!assembler.finished()) throw common::ConnectionError("The ConverseStream ended before messageStop");
        transport::AnswerPiece last{{}, assembler.result()};
        co_await yield(std::move(last));
      });
}

}  // namespace tarn_agents::tarn_inference::bedrock
