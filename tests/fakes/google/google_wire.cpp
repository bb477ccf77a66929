#include "fakes/google/google_wire.hpp"

#include "tarn_agents/platform/common/json_parse.hpp"

#include <boost/json/serialize.hpp>
#include <openssl/evp.h>

#include <set>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace fake_google {

namespace json = boost::json;
using fake_scripted::LastTurn;
using fake_scripted::Picked;
using fake_scripted::RecordedRequest;
using fake_scripted::Script;

namespace {

std::string status_name(int status) {
  switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 429: return "RESOURCE_EXHAUSTED";
    case 503: return "UNAVAILABLE";
    default: return status >= 500 ? "INTERNAL" : "FAILED_PRECONDITION";
  }
}

std::optional<std::string> base64url_decode(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  auto padding = text.size() - text.find_last_not_of('=') - 1;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::optional<json::object> json_part(const std::string& part) {
  auto decoded = base64url_decode(part);
  if (!decoded) return std::nullopt;
  boost::system::error_code ec;
  auto value = common::parse_json(*decoded, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return value.as_object();
}

// The value of a form field of an x-www-form-urlencoded body (no decoding
// needed for the fields checked here beyond %3A).
std::string form_field(const std::string& body, const std::string& name) {
  std::size_t at = 0;
  while (at <= body.size()) {
    auto end = body.find('&', at);
    auto pair = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

// The model's thoughts, as parts marked "thought" with their signatures.
json::array thought_parts(const Picked& picked) {
  json::array parts;
  for (const auto& thinking : picked.step.thinking) {
    if (!thinking.redacted.empty()) continue;  // Gemini shows no redacted thoughts
    json::object part{{"text", thinking.thinking}, {"thought", true}};
    if (!thinking.signature.empty()) part["thoughtSignature"] = thinking.signature;
    parts.push_back(std::move(part));
  }
  return parts;
}

json::array parts_of(const Picked& picked, bool with_text) {
  json::array parts = with_text ? thought_parts(picked) : json::array{};
  const auto& step = picked.step;
  auto text = step.reply ? step.reply : step.content;
  if (with_text && text) parts.push_back(json::object{{"text", *text}});
  for (std::size_t i = 0; i < step.tool_calls.size(); ++i) {
    json::object call{{"name", step.tool_calls[i].name}, {"args", step.tool_calls[i].arguments}};
    // The Gemini API gives ids only sometimes: a scripted id is sent.
    if (!step.tool_calls[i].id.empty()) call["id"] = step.tool_calls[i].id;
    json::object part{{"functionCall", std::move(call)}};
    if (!step.tool_calls[i].thought_signature.empty()) part["thoughtSignature"] = step.tool_calls[i].thought_signature;
    parts.push_back(std::move(part));
  }
  return parts;
}

// The signatures the script hands out: once a model has given one, Gemini 3
// refuses a history whose calls come back without theirs.
std::set<std::string> scripted_signatures(const Script& script) {
  std::set<std::string> out;
  for (const auto& step : script.steps) {
    for (const auto& call : step.tool_calls)
      if (!call.thought_signature.empty()) out.insert(call.thought_signature);
  }
  return out;
}

std::size_t count_parts(const json::object& turn, std::string_view kind) {
  std::size_t n = 0;
  if (const auto* parts = turn.if_contains("parts"); parts && parts->is_array())
    for (const auto& part : parts->as_array()) n += part.is_object() && part.as_object().contains(kind);
  return n;
}

// What the API checks of a history's function calls: each call turn's first
// call carries a signature the model gave (when the model gives them), and
// the next turn answers every call of a call turn.
std::optional<std::string> history_fault(const json::array& contents, const Script& script) {
  auto signatures = scripted_signatures(script);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (!contents[i].is_object()) return "* GenerateContentRequest.contents: each content must be an object";
    const auto& turn = contents[i].as_object();
    std::size_t calls = count_parts(turn, "functionCall");
    if (calls == 0) continue;
    if (!signatures.empty()) {
      for (const auto& part : turn.at("parts").as_array()) {
        if (!part.is_object() || !part.as_object().contains("functionCall")) continue;
        const auto* signature = part.as_object().if_contains("thoughtSignature");
        if (!signature || !signature->is_string() || !signatures.count(std::string(signature->as_string()))) {
          return "Function call is missing a thought_signature in functionCall parts. This is required for tools to "
                 "work correctly, and missing thought_signature may lead to degraded model performance. Additional "
                 "data, function call `default_api:" +
                 std::string(part.as_object().at("functionCall").as_object().at("name").as_string()) +
                 "` , position " + std::to_string(i + 1) + ". Please refer to "
                 "https://ai.google.dev/gemini-api/docs/thought-signatures for more details.";
        }
        break;  // only a turn's first call carries one
      }
    }
    if (i + 1 < contents.size() && contents[i + 1].is_object()) {
      std::size_t responses = count_parts(contents[i + 1].as_object(), "functionResponse");
      if (responses != 0 && responses != calls) {
        return "Please ensure that the number of function response parts is equal to the number of function call "
               "parts of the function call turn.";
      }
    }
  }
  return std::nullopt;
}

json::object response_of(const Picked& picked, const std::string& model, json::array parts, bool last) {
  json::object candidate{{"content", json::object{{"parts", std::move(parts)}, {"role", "model"}}}, {"index", 0}};
  if (last) candidate["finishReason"] = "STOP";
  json::object out{{"candidates", json::array{std::move(candidate)}}};
  if (last) {
    if (auto counts = fake_scripted::usage_counts(picked.step)) {
      out["usageMetadata"] = json::object{{"promptTokenCount", counts->first},
                                          {"candidatesTokenCount", counts->second},
                                          {"totalTokenCount", counts->first + counts->second}};
    }
  }
  out["modelVersion"] = model;
  out["responseId"] = picked.answer_id;
  return out;
}

class GoogleWire : public fake_scripted::Wire {
 public:
  explicit GoogleWire(Options options) : options_(options) {}

  std::optional<net::ServerResponse> check(const RecordedRequest& request, const Script& script,
                                           LastTurn& turn) override {
    if (request.method != "POST") return error(405, "Method not allowed", "");
    if (request.path == "/token") return issue_token(request);
    auto colon = request.path.rfind(':');
    if (colon == std::string::npos) return error(404, "Not found: " + request.path, "");
    auto method = request.path.substr(colon + 1);
    auto resource = request.path.substr(0, colon);
    if (method != "generateContent" && method != "streamGenerateContent") {
      return error(404, "Method not found: " + method, "");
    }
    if (method == "streamGenerateContent" && request.query.find("alt=sse") == std::string::npos) {
      return error(400, "This fake streams only with alt=sse", "");
    }
    if (resource.rfind("/v1beta/models/", 0) == 0 || resource.rfind("/v1/models/", 0) == 0) {
      auto key = request.headers.get("x-goog-api-key").value_or(form_field(request.query, "key"));
      if (script.api_key && key != *script.api_key) {
        return error(key.empty() ? 403 : 400,
                     key.empty() ? "Method doesn't allow unregistered callers. Please use API Key or other form of "
                                   "API consumer identity to call this API."
                                 : "API key not valid. Please pass a valid API key.",
                     "");
      }
    } else if (resource.rfind("/v1/projects/", 0) == 0 && resource.find("/publishers/google/models/") != std::string::npos) {
      auto bearer = request.headers.get("authorization").value_or("");
      if (bearer.rfind("Bearer ", 0) != 0 || !issued_.count(bearer.substr(7))) {
        return error(401, "Request had invalid authentication credentials. Expected OAuth 2 access token.", "");
      }
    } else {
      return error(404, "Not found: " + request.path, "");
    }
    const auto* body = request.body.if_object();
    const json::value* contents = body ? body->if_contains("contents") : nullptr;
    if (!contents || !contents->is_array() || contents->as_array().empty()) {
      return error(400, "* GenerateContentRequest.contents: contents is not specified", "");
    }
    if (auto fault = history_fault(contents->as_array(), script)) return error(400, *fault, "");
    const auto& last = contents->as_array().back().as_object();
    turn.role = last.contains("role") ? std::string(last.at("role").as_string()) : "user";
    if (turn.role == "model") turn.role = "assistant";
    if (const auto* parts = last.if_contains("parts"); parts && parts->is_array()) {
      for (const auto& part : parts->as_array()) {
        const auto& p = part.as_object();
        if (const auto* text = p.if_contains("text"); text && text->is_string()) turn.text += text->as_string();
        if (const auto* response = p.if_contains("functionResponse")) {
          turn.role = "tool";
          turn.text += json::serialize(response->as_object().at("response"));
        }
      }
    }
    return std::nullopt;
  }

  net::ServerResponse error(int status, const std::string& message, const std::string&) override {
    return net::ServerResponse::json(
        json::object{{"error", json::object{{"code", status}, {"message", message}, {"status", status_name(status)}}}},
        status);
  }

  // A scripted refusal with "details" (a RetryInfo, say) carries them in its error.
  net::ServerResponse scripted_error(const fake_openai::ScriptedError& e) override {
    json::object record{{"code", e.status}, {"message", e.message}, {"status", status_name(e.status)}};
    if (e.details) record["details"] = *e.details;
    return net::ServerResponse::json(json::object{{"error", std::move(record)}}, e.status);
  }

  aio::awaitable<net::ServerResponse> answer(const Picked& picked, const RecordedRequest& request,
                                             net::Exchange& exchange) override {
    auto colon = request.path.rfind(':');
    auto model_start = request.path.rfind("/models/", colon) + 8;
    auto model = request.path.substr(model_start, colon - model_start);
    if (request.path.substr(colon + 1) == "generateContent") {
      auto response = net::ServerResponse::json(response_of(picked, model, parts_of(picked, true), true));
      for (const auto& [name, value] : picked.step.headers) response.headers.set(name, value);
      co_return response;
    }
    net::Headers headers;
    for (const auto& [name, value] : picked.step.headers) headers.set(name, value);
    co_await exchange.start_sse(headers);
    for (auto& thought : thought_parts(picked)) {
      json::array parts{std::move(thought)};
      co_await exchange.send_data(json::serialize(response_of(picked, model, std::move(parts), false)));
    }
    const auto& step = picked.step;
    auto text = step.reply ? step.reply : step.content;
    if (text) {
      for (const auto& piece : fake_scripted::split_text(step, *text)) {
        json::array parts{json::object{{"text", piece}}};
        co_await exchange.send_data(json::serialize(response_of(picked, model, std::move(parts), false)));
      }
    }
    co_await exchange.send_data(json::serialize(response_of(picked, model, parts_of(picked, false), true)));
    co_return net::ServerResponse{};
  }

  std::string call_id_prefix() const override { return "call_fake"; }

 private:
  net::ServerResponse token_error(const std::string& error, const std::string& description) {
    return net::ServerResponse::json(json::object{{"error", error}, {"error_description", description}}, 400);
  }

  net::ServerResponse issue_token(const RecordedRequest& request) {
    if (form_field(request.raw_body, "grant_type") != "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer") {
      return token_error("unsupported_grant_type", "Invalid grant_type");
    }
    auto assertion = form_field(request.raw_body, "assertion");
    auto first = assertion.find('.');
    auto second = assertion.find('.', first == std::string::npos ? 0 : first + 1);
    if (first == std::string::npos || second == std::string::npos) return token_error("invalid_grant", "Invalid JWT");
    auto header = json_part(assertion.substr(0, first));
    auto claims = json_part(assertion.substr(first + 1, second - first - 1));
    if (!header || !claims || header->if_contains("alg") == nullptr || header->at("alg") != "RS256") {
      return token_error("invalid_grant", "Invalid JWT header or claims");
    }
    for (const char* claim : {"iss", "scope", "aud", "iat", "exp"}) {
      if (!claims->contains(claim)) return token_error("invalid_grant", std::string("Missing claim: ") + claim);
    }
    if (!claims->at("aud").as_string().ends_with("/token")) return token_error("invalid_grant", "Invalid JWT audience");
    if (second + 1 >= assertion.size()) return token_error("invalid_grant", "Invalid JWT Signature.");
    std::string token = "ya29.fake-" + std::to_string(issued_.size() + 1);
    issued_.insert(token);
    return net::ServerResponse::json(
        json::object{{"access_token", token}, {"expires_in", options_.token_lifetime}, {"token_type", "Bearer"}});
  }

  Options options_;
  std::set<std::string> issued_;  // guarded by the server's script lock
};

}  // namespace

std::shared_ptr<fake_scripted::Wire> wire(Options options) { return std::make_shared<GoogleWire>(options); }

}  // namespace fake_google
