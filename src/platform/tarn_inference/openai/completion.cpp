/*
 * Reads chat completion replies into a ChatCompletion, either whole with parse_completion or piece
 * by piece with StreamAccumulator. Both look only at the first choice, share the helpers below,
 * and turn a non-null error member into an exception before reading other fields. The helpers
 * treat a missing or wrongly typed field as absent, so an odd shape leaves a default instead of
 * failing. add returns new content at once and stores the rest, and result assembles a copy of
 * what has been gathered so far.
 */
#include "tarn_inference/openai/completion.hpp"

#include "common/errors.hpp"
#include "tarn_inference/openai/api_error.hpp"

#include <boost/json/serialize.hpp>

namespace tarn_inference::openai {

namespace json = boost::json;

namespace {

// Missing and empty look the same here; optional_text_at is for fields where the difference
// matters, such as content.
std::string text_at(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (v && v->is_string()) return std::string(v->as_string());
  return {};
}

std::optional<std::string> optional_text_at(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  if (v && v->is_string()) return std::string(v->as_string());
  return std::nullopt;
}

const json::object* first_choice(const json::object& body) {
  const auto* choices = body.if_contains("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return nullptr;
  const auto& first = choices->as_array().front();
  return first.is_object() ? &first.as_object() : nullptr;
}

// Only fields that are present overwrite, so in a stream a chunk without a model keeps the one
// seen earlier. usage is replaced whole, not summed.
void read_header_fields(const json::object& body, ChatCompletion& out) {
  if (auto id = text_at(body, "id"); !id.empty()) out.id = id;
  if (auto model = text_at(body, "model"); !model.empty()) out.model = model;
  if (auto fp = text_at(body, "system_fingerprint"); !fp.empty()) out.system_fingerprint = fp;
  if (const auto* usage = body.if_contains("usage"); usage && usage->is_object()) out.usage = usage->as_object();
}

std::string arguments_text(const json::value* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return std::string(v->as_string());
  return json::serialize(*v);  // some endpoints send the arguments as an object
}

[[noreturn]] void raise_stream_error(const json::value& error) {
  if (error.is_object()) {
    const auto& e = error.as_object();
    int status = 0;
    // Only an integer code from 100 to 599 is taken as the status: 429 is kept, while a textual
    // code leaves 0.
    if (const auto* code = e.if_contains("code"); code && code->is_int64() && code->as_int64() >= 100 &&
                                                   code->as_int64() < 600) {
      status = static_cast<int>(code->as_int64());
    }
    // Without a message text, the whole error object is quoted instead.
    throw ApiError(status, text_at(e, "message").empty() ? json::serialize(error) : text_at(e, "message"),
                   text_at(e, "type"));
  }
  throw ApiError(0, error.is_string() ? std::string(error.as_string()) : json::serialize(error));
}

}  // namespace

ChatCompletion parse_completion(const json::value& body) {
  if (!body.is_object()) throw common::ValueError("Chat completion response is not a JSON object");
  const auto& obj = body.as_object();
  if (const auto* error = obj.if_contains("error"); error && !error->is_null()) raise_stream_error(*error);
  const auto* choice = first_choice(obj);
  if (!choice) throw common::ValueError("Chat completion response has no choices");
  ChatCompletion out;
  read_header_fields(obj, out);
  out.finish_reason = text_at(*choice, "finish_reason");
  const auto* message = choice->if_contains("message");
  // A choice without a message object is accepted and leaves content, refusal and tool calls
  // empty.
  if (message && message->is_object()) {
    const auto& m = message->as_object();
    out.content = optional_text_at(m, "content");
    out.refusal = optional_text_at(m, "refusal");
    if (const auto* calls = m.if_contains("tool_calls"); calls && calls->is_array()) {
      for (const auto& call : calls->as_array()) {
        if (!call.is_object()) continue;
        const auto& c = call.as_object();
        WireToolCall wire;
        wire.id = text_at(c, "id");
        if (const auto* fn = c.if_contains("function"); fn && fn->is_object()) {
          wire.name = text_at(fn->as_object(), "name");
          wire.arguments = arguments_text(fn->as_object().if_contains("arguments"));
        }
        // A call without a function object is still added, with an empty name and arguments.
        out.tool_calls.push_back(std::move(wire));
      }
    }
  }
  return out;
}

std::string StreamAccumulator::add(const json::value& chunk) {
  if (!chunk.is_object()) return {};
  const auto& obj = chunk.as_object();
  if (const auto* error = obj.if_contains("error"); error && !error->is_null()) raise_stream_error(*error);
  read_header_fields(obj, completion_);
  const auto* choice = first_choice(obj);
  // A chunk with an empty choices list can still carry usage, which the header step above has
  // already taken.
  if (!choice) return {};
  if (auto reason = text_at(*choice, "finish_reason"); !reason.empty()) completion_.finish_reason = reason;
  const auto* delta_value = choice->if_contains("delta");
  if (!delta_value || !delta_value->is_object()) return {};
  const auto& delta = delta_value->as_object();
  std::string added;
  if (const auto* content = delta.if_contains("content"); content && content->is_string()) {
    added = std::string(content->as_string());
    content_ += added;
    // Set even for an empty string, so that result can tell empty content from none at all.
    has_content_ = true;
  }
  if (const auto* refusal = delta.if_contains("refusal"); refusal && refusal->is_string()) {
    completion_.refusal = completion_.refusal.value_or("") + std::string(refusal->as_string());
  }
  if (const auto* calls = delta.if_contains("tool_calls"); calls && calls->is_array()) {
    for (const auto& call : calls->as_array()) {
      if (!call.is_object()) continue;
      const auto& c = call.as_object();
      // Picks the call this fragment belongs to. A given index wins; without one, a fragment that
      // has an id opens a new call, so with two calls held it becomes number 2, and one without an
      // id joins the last call, if there is one.
      std::size_t index = calls_.size();
      if (const auto* i = c.if_contains("index"); i && (i->is_int64() || i->is_uint64())) {
        // A negative index such as -1 turns into a huge unsigned number here, which the bound
        // below then rejects.
        index = i->is_int64() ? static_cast<std::size_t>(i->as_int64()) : static_cast<std::size_t>(i->as_uint64());
      } else if (!calls_.empty() && text_at(c, "id").empty()) {
        index = calls_.size() - 1;  // a continuation without an index
      }
      // Bound the index so a hostile stream cannot make us allocate wildly.
      if (index > calls_.size() + 64) throw common::ValueError("Tool call index out of range in stream");
      // This can leave gaps: with one call held, index 3 also creates empty entries 1 and 2, which
      // result leaves out unless later fragments give them an id or a name.
      if (index >= calls_.size()) calls_.resize(index + 1);
      auto& target = calls_[index];
      if (auto id = text_at(c, "id"); !id.empty()) target.id = id;
      if (const auto* fn = c.if_contains("function"); fn && fn->is_object()) {
        const auto& f = fn->as_object();
        // The first name is kept, while argument pieces are appended in order of arrival: {"a":
        // followed by 1} gives {"a":1}. The arguments are complete only once the stream has ended.
        if (auto name = text_at(f, "name"); !name.empty() && target.name.empty()) target.name = name;
        target.arguments += arguments_text(f.if_contains("arguments"));
      }
    }
  }
  return added;
}

ChatCompletion StreamAccumulator::result() const {
  ChatCompletion out = completion_;
  // When no content text has arrived, content stays unset instead of becoming an empty string.
  if (has_content_) out.content = content_;
  for (const auto& call : calls_) {
    if (!call.name.empty() || !call.id.empty()) out.tool_calls.push_back(call);
  }
  return out;
}

}  // namespace tarn_inference::openai
