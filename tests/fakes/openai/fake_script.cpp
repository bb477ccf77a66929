#include "fakes/openai/fake_script.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fstream>
#include <sstream>
#include <utility>

namespace common = tarn_agents::common;

namespace fake_openai {

namespace json = boost::json;

namespace {

[[noreturn]] void bad(const std::string& field, const std::string& message) {
  throw common::ValidationError(field, message);
}

std::string text(const json::object& obj, std::string_view key, const std::string& where, bool required) {
  const auto* v = obj.if_contains(key);
  if (!v || v->is_null()) {
    if (required) bad(where + "." + std::string(key), "is required");
    return {};
  }
  if (!v->is_string()) bad(where + "." + std::string(key), "must be a string");
  return std::string(v->as_string());
}

const json::object& object(const json::value& v, const std::string& where) {
  if (!v.is_object()) bad(where, "must be an object");
  return v.as_object();
}

// Text sent as it is: a string itself, any other value as JSON.
std::string verbatim(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

Step parse_step(const json::value& value, const std::string& where) {
  const auto& obj = object(value, where);
  Step step;
  if (const auto* reply = obj.if_contains("reply")) {
    if (!reply->is_string()) bad(where + ".reply", "must be a string");
    step.reply = std::string(reply->as_string());
  }
  if (const auto* calls = obj.if_contains("tool_calls")) {
    if (!calls->is_array() || calls->as_array().empty()) bad(where + ".tool_calls", "must be a non-empty list");
    std::size_t i = 0;
    for (const auto& c : calls->as_array()) {
      auto at = where + ".tool_calls." + std::to_string(i++);
      const auto& call = object(c, at);
      ScriptedToolCall tc;
      tc.name = text(call, "name", at, true);
      tc.id = text(call, "id", at, false);
      tc.thought_signature = text(call, "thought_signature", at, false);
      if (const auto* args = call.if_contains("arguments"); args && args->is_string()) {
        tc.arguments_text = std::string(args->as_string());
      } else if (args && !args->is_null()) {
        tc.arguments = object(*args, at + ".arguments");
      }
      step.tool_calls.push_back(std::move(tc));
    }
    if (obj.contains("content")) step.content = text(obj, "content", where, false);
  }
  if (const auto* error = obj.if_contains("error")) {
    const std::string at = where + ".error";  // a named path: the reference returned is to *error
    const auto& e = object(*error, at);
    ScriptedError err;
    if (const auto* status = e.if_contains("status")) {
      if (!status->is_int64() || status->as_int64() < 400 || status->as_int64() > 599) {
        bad(where + ".error.status", "must be a status from 400 to 599");
      }
      err.status = static_cast<int>(status->as_int64());
    }
    err.message = text(e, "message", where + ".error", true);
    err.type = text(e, "type", where + ".error", false);
    err.code = text(e, "code", where + ".error", false);
    if (const auto* details = e.if_contains("details")) err.details = *details;
    step.error = err;
  }
  if (const auto* events = obj.if_contains("events")) {
    if (!events->is_array()) bad(where + ".events", "must be a list");
    std::vector<std::string> data;
    for (const auto& e : events->as_array()) data.push_back(verbatim(e));
    step.events = std::move(data);
  }
  if (const auto* body = obj.if_contains("body")) {
    step.body = verbatim(*body);
    if (obj.contains("content_type")) step.content_type = text(obj, "content_type", where, true);
    if (const auto* status = obj.if_contains("status")) {
      if (!status->is_int64() || status->as_int64() < 200 || status->as_int64() > 599) {
        bad(where + ".status", "must be an HTTP status");
      }
      step.body_status = static_cast<int>(status->as_int64());
    }
  }
  int kinds = (step.reply ? 1 : 0) + (step.tool_calls.empty() ? 0 : 1) + (step.error ? 1 : 0) +
              (step.events ? 1 : 0) + (step.body ? 1 : 0);
  if (kinds != 1) bad(where, "needs exactly one of 'reply', 'tool_calls', 'error', 'events' and 'body'");
  if (const auto* headers = obj.if_contains("headers")) {
    const std::string at = where + ".headers";
    for (const auto& [name, v] : object(*headers, at)) {
      if (!v.is_string()) bad(where + ".headers." + std::string(name), "must be a string");
      step.headers.emplace_back(std::string(name), std::string(v.as_string()));
    }
  }
  if (const auto* usage = obj.if_contains("usage")) {
    if (!usage->is_null()) {
      auto u = object(*usage, where + ".usage");
      auto count = [&](std::string_view key) -> std::int64_t {
        const auto* n = u.if_contains(key);
        if (!n) return 0;
        if (!n->is_int64()) bad(where + ".usage." + std::string(key), "must be an integer");
        return n->as_int64();
      };
      if (!u.contains("total_tokens")) u["total_tokens"] = count("prompt_tokens") + count("completion_tokens");
      step.usage = std::move(u);
    }
  } else {
    step.usage = json::object{{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}};
  }
  if (const auto* chunks = obj.if_contains("chunks")) {
    if (!chunks->is_array()) bad(where + ".chunks", "must be a list of strings");
    std::vector<std::string> pieces;
    for (const auto& c : chunks->as_array()) {
      if (!c.is_string()) bad(where + ".chunks", "must be a list of strings");
      pieces.emplace_back(c.as_string());
    }
    step.chunks = std::move(pieces);
  }
  if (const auto* thinking = obj.if_contains("thinking")) {
    if (!thinking->is_array()) bad(where + ".thinking", "must be a list");
    std::size_t i = 0;
    for (const auto& t : thinking->as_array()) {
      auto at = where + ".thinking." + std::to_string(i++);
      const auto& block = object(t, at);
      ScriptedThinking st;
      st.redacted = text(block, "redacted", at, false);
      if (st.redacted.empty()) {
        st.thinking = text(block, "thinking", at, true);
        st.signature = text(block, "signature", at, false);
      }
      step.thinking.push_back(std::move(st));
    }
  }
  if (const auto* delay = obj.if_contains("delay_ms")) {
    if (!delay->is_int64() || delay->as_int64() < 0 || delay->as_int64() > 600000) {
      bad(where + ".delay_ms", "must be an integer from 0 to 600000");
    }
    step.delay_ms = static_cast<int>(delay->as_int64());
  }
  if (const auto* when = obj.if_contains("when")) {
    const std::string at = where + ".when";
    const auto& w = object(*when, at);
    if (w.contains("last_role")) step.when_last_role = text(w, "last_role", where + ".when", true);
    if (w.contains("contains")) step.when_contains = text(w, "contains", where + ".when", true);
  }
  return step;
}

}  // namespace

Script parse_script(const json::value& value) {
  Script script;
  const json::array* steps = nullptr;
  if (value.is_array()) {
    steps = &value.as_array();
  } else if (value.is_object()) {
    const auto& obj = value.as_object();
    const auto* responses = obj.if_contains("responses");
    if (!responses || !responses->is_array()) bad("responses", "must be a list of steps");
    steps = &responses->as_array();
    if (const auto* loop = obj.if_contains("loop")) {
      if (!loop->is_bool()) bad("loop", "must be true or false");
      script.loop = loop->as_bool();
    }
    if (obj.contains("api_key")) script.api_key = text(obj, "api_key", "script", true);
  } else {
    bad("", "a script is a list of steps or an object with 'responses'");
  }
  std::size_t i = 0;
  for (const auto& step : *steps) script.steps.push_back(parse_step(step, "responses." + std::to_string(i++)));
  return script;
}

std::vector<std::string> split_text(const Step& step, const std::string& text) {
  if (step.chunks) return *step.chunks;
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    current += c;
    if (c == ' ') pieces.push_back(std::exchange(current, {}));
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

Script load_script(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw common::ValueError("Cannot read script file '" + path.string() + "'");
  std::stringstream buffer;
  buffer << in.rdbuf();
  boost::system::error_code ec;
  auto value = json::parse(buffer.str(), ec);
  if (ec) throw common::ValueError("Script file '" + path.string() + "' is not JSON: " + ec.message());
  return parse_script(value);
}

}  // namespace fake_openai
