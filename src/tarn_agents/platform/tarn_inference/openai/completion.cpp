#include "tarn_agents/platform/tarn_inference/openai/completion.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/openai/detail/api_error.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/container/pmr/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <cstddef>

namespace tarn_agents::tarn_inference::openai {

namespace json = boost::json;
// Boost.JSON's allocators are Boost.Container's polymorphic memory resources.
namespace pmr = boost::container::pmr;

namespace {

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

// The choice with "index" 0 (one without an index counts as 0): with "n" of
// 2 or more, the pieces of the other choices are not part of this answer.
const json::object* first_choice(const json::object& body) {
  const auto* choices = body.if_contains("choices");
  if (!choices || !choices->is_array()) return nullptr;
  for (const auto& choice : choices->as_array()) {
    if (!choice.is_object()) continue;
    const auto* index = choice.as_object().if_contains("index");
    if (!index || index->is_null() || (index->is_int64() && index->as_int64() == 0)) {
      return &choice.as_object();
    }
  }
  return nullptr;
}

// The nodes of a usage record, made in a block that comes with the storage
// (one allocation for the record instead of one per node) and goes with the
// last value made in it.
class UsageNodes final : public pmr::memory_resource {
 private:
  void* do_allocate(std::size_t size, std::size_t align) override { return nodes_.allocate(size, align); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const pmr::memory_resource& other) const noexcept override { return this == &other; }

  alignas(std::max_align_t) unsigned char block_[512];
  json::monotonic_resource nodes_{block_, sizeof block_};
};

void read_header_fields(const json::object& body, ChatCompletion& out) {
  if (auto id = text_at(body, "id"); !id.empty()) out.id = id;
  if (auto model = text_at(body, "model"); !model.empty()) out.model = model;
  if (auto fp = text_at(body, "system_fingerprint"); !fp.empty()) out.system_fingerprint = fp;
  // Copied out: the body may live in a short-lived resource.
  if (const auto* usage = body.if_contains("usage"); usage && usage->is_object())
    out.usage.emplace(usage->as_object(), json::make_shared_resource<UsageNodes>());
}

std::string arguments_text(const json::value* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return std::string(v->as_string());
  return common::json_text(*v);  // some endpoints send the arguments as an object
}

// An HTTP status given as the error's "code", else 0.
int status_in_code(const json::value* code) {
  if (!code || !code->is_int64() || code->as_int64() < 100 || code->as_int64() >= 600) return 0;
  return static_cast<int>(code->as_int64());
}

// An error record inside an answer that came with status 200: inside a
// stream, or as the whole body. Its own "code" ("rate_limit_exceeded", ...)
// is kept, since there is no HTTP status to tell the kind of failure.
[[noreturn]] void raise_error_record(const json::value& error) {
  if (!error.is_object()) {
    throw ApiError(0, error.is_string() ? std::string(error.as_string()) : common::json_text(error));
  }
  const auto& e = error.as_object();
  const auto* code = e.if_contains("code");
  int status = status_in_code(code);
  std::string code_text;
  if (status == 0 && code && !code->is_null()) {
    code_text = code->is_string() ? std::string(code->as_string()) : common::json_text(*code);
  }
  auto message = text_at(e, "message");
  throw ApiError(status, message.empty() ? common::json_text(error) : message, text_at(e, "type"), code_text);
}

}  // namespace

ChatCompletion parse_completion(const json::value& body) {
  if (!body.is_object()) throw common::ValueError("Chat completion response is not a JSON object");
  const auto& obj = body.as_object();
  if (const auto* error = obj.if_contains("error"); error && !error->is_null()) raise_error_record(*error);
  const auto* choice = first_choice(obj);
  if (!choice) throw common::ValueError("Chat completion response has no choices");
  ChatCompletion out;
  read_header_fields(obj, out);
  out.finish_reason = text_at(*choice, "finish_reason");
  const auto* message = choice->if_contains("message");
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
        out.tool_calls.push_back(std::move(wire));
      }
    }
  }
  return out;
}

transport::ToolArguments tool_call_arguments(const WireToolCall& call, const std::string& finish_reason) {
  const std::string_view cause =
      finish_reason == "length" ? ", since the answer was cut at the token limit (finish_reason 'length')" : "";
  return transport::tool_arguments(call.arguments, call.name, cause);
}

StreamDelta StreamAccumulator::add(const json::value& chunk) {
  if (!chunk.is_object()) return {};
  const auto& obj = chunk.as_object();
  if (const auto* error = obj.if_contains("error"); error && !error->is_null()) raise_error_record(*error);
  read_header_fields(obj, completion_);
  if (completion_.usage) received_ = true;
  const auto* choice = first_choice(obj);
  if (!choice) return {};
  received_ = true;
  if (auto reason = text_at(*choice, "finish_reason"); !reason.empty()) completion_.finish_reason = reason;
  const auto* delta_value = choice->if_contains("delta");
  if (!delta_value || !delta_value->is_object()) return {};
  const auto& delta = delta_value->as_object();
  if (const auto* calls = delta.if_contains("tool_calls"); calls && calls->is_array()) add_tool_calls(calls->as_array());
  StreamDelta added;
  if (const auto* content = delta.if_contains("content"); content && content->is_string()) {
    added.text = std::string(content->as_string());
    content_ += added.text;
    has_content_ = true;
  }
  if (const auto* refusal = delta.if_contains("refusal"); refusal && refusal->is_string()) {
    std::string piece(refusal->as_string());
    completion_.refusal = completion_.refusal.value_or("") + piece;
    // A refusal is the answer's text when there is no content.
    if (added.text.empty()) added = StreamDelta{std::move(piece), true};
  }
  return added;
}

void StreamAccumulator::add_tool_calls(const json::array& calls) {
  for (const auto& call : calls) {
    if (!call.is_object()) continue;
    const auto& c = call.as_object();
    auto& target = calls_[call_slot(c)];
    if (auto id = text_at(c, "id"); !id.empty()) target.id = id;
    if (const auto* fn = c.if_contains("function"); fn && fn->is_object()) {
      const auto& f = fn->as_object();
      if (auto name = text_at(f, "name"); !name.empty() && target.name.empty()) target.name = name;
      target.arguments += arguments_text(f.if_contains("arguments"));
    }
  }
}

// Where a tool-call piece goes: by its "index"; without one, to the call
// with the same "id", to a new call for an unseen id, and to the last call
// for a piece with neither.
std::size_t StreamAccumulator::call_slot(const json::object& piece) {
  std::size_t index = calls_.size();
  auto id = text_at(piece, "id");
  if (const auto* i = piece.if_contains("index"); i && (i->is_int64() || i->is_uint64())) {
    index = i->is_int64() ? static_cast<std::size_t>(i->as_int64()) : static_cast<std::size_t>(i->as_uint64());
  } else if (!id.empty()) {
    auto same = std::find_if(calls_.begin(), calls_.end(), [&](const WireToolCall& c) { return c.id == id; });
    index = static_cast<std::size_t>(same - calls_.begin());
  } else if (!calls_.empty()) {
    index = calls_.size() - 1;
  }
  // Bound the index so a hostile stream cannot make us allocate wildly.
  if (index > calls_.size() + 64) throw common::ValueError("Tool call index out of range in stream");
  if (index >= calls_.size()) calls_.resize(index + 1);
  return index;
}

ChatCompletion StreamAccumulator::result() const {
  ChatCompletion out = completion_;
  if (has_content_) out.content = content_;
  for (const auto& call : calls_) {
    if (!call.name.empty() || !call.id.empty()) out.tool_calls.push_back(call);
  }
  return out;
}

}  // namespace tarn_agents::tarn_inference::openai
