#include "tarn_agents/platform/a2a/jsonrpc.hpp"

#include "tarn_agents/platform/a2a/detail/json_fields.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::a2a {

using common::ValidationError;
using detail::FieldReader;

JsonRpcError JsonRpcError::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  const json::value& code = r.required("code");
  JsonRpcError e;
  if (code.is_int64()) {
    e.code = code.get_int64();
  } else if (code.is_uint64() && code.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    e.code = static_cast<std::int64_t>(code.get_uint64());
  } else {
    throw ValidationError(r.path_of("code"), "must be an integer");
  }
  e.message = r.required_string("message");
  if (auto* data = r.object().if_contains("data")) e.data = *data;
  return e;
}

json::object JsonRpcError::to_json() const {
  json::object out;
  out["code"] = code;
  out["message"] = message;
  if (data) out["data"] = *data;
  return out;
}

bool is_valid_request_id(const json::value& id) noexcept {
  return id.is_null() || id.is_string() || id.is_int64() || id.is_uint64();
}

namespace {

void check_version(const FieldReader& r) {
  const json::value* v = r.object().if_contains("jsonrpc");
  if (!v) throw ValidationError("jsonrpc", "field required");
  if (!v->is_string() || v->get_string() != "2.0") throw ValidationError("jsonrpc", "must be \"2.0\"");
}

json::value read_id(const FieldReader& r) {
  const json::value* id = r.object().if_contains("id");
  if (!id) return nullptr;
  if (!is_valid_request_id(*id)) throw ValidationError("id", "must be a string, an integer or null");
  return *id;
}

}  // namespace

JsonRpcRequest JsonRpcRequest::from_json(const json::value& value) {
  FieldReader r(value, "");
  check_version(r);
  JsonRpcRequest req;
  req.id = read_id(r);
  req.method = r.required_string("method");
  req.params = r.optional_object("params");
  return req;
}

json::object JsonRpcRequest::to_json() const {
  json::object out;
  out.reserve(3 + (params ? 1 : 0));
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["method"] = method;
  if (params) out["params"] = *params;
  return out;
}

JsonRpcResponse JsonRpcResponse::success(json::value id, json::value result) {
  return JsonRpcResponse{std::move(id), std::move(result), std::nullopt};
}

JsonRpcResponse JsonRpcResponse::failure(json::value id, JsonRpcError error) {
  return JsonRpcResponse{std::move(id), std::nullopt, std::move(error)};
}

JsonRpcResponse JsonRpcResponse::from_json(json::value value) {
  FieldReader r(value, "");
  check_version(r);
  JsonRpcResponse resp;
  resp.id = read_id(r);
  const json::value* error = r.find("error");
  json::value* result = value.get_object().if_contains("result");
  // Some peers write "result": null beside an error; that is an error response.
  if (error && result && !result->is_null())
    throw ValidationError("result", "a response carries either \"result\" or \"error\"");
  if (error) {
    resp.error = JsonRpcError::from_json(*error, "error");
  } else if (result) {
    resp.result = std::move(*result);
  } else {
    throw ValidationError("result", "field required");
  }
  return resp;
}

json::object JsonRpcResponse::to_json() const {
  json::object out;
  out.reserve(3);
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  if (error) {
    out["error"] = error->to_json();
  } else {
    out["result"] = result.value_or(nullptr);
  }
  return out;
}

}  // namespace tarn_agents::a2a
