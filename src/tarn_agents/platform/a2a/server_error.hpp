#pragma once
// Errors the server answers with: a ServerError carries the JSON-RPC error
// object the client receives. The builders give the protocol's codes with
// their usual texts.

#include "tarn_agents/platform/a2a/jsonrpc.hpp"
#include "tarn_agents/platform/a2a/task.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <string>
#include <string_view>

namespace tarn_agents::a2a {

class ServerError : public common::Error {
 public:
  explicit ServerError(JsonRpcError error) : common::Error(error.message), error_(std::move(error)) {}
  const char* kind() const noexcept override { return "ServerError"; }
  const JsonRpcError& error() const noexcept { return error_; }

 private:
  JsonRpcError error_;
};

// -32700; `detail` says what the parser found.
JsonRpcError parse_error(std::string_view detail);
// -32600; `detail` names the field that is wrong.
JsonRpcError invalid_request_error(std::string_view detail);
// -32601, naming the method.
JsonRpcError method_not_found_error(std::string_view method);
// -32602; `detail` names the field that is wrong.
JsonRpcError invalid_params_error(std::string_view detail);
// -32603.
JsonRpcError internal_error(std::string_view detail);
// -32001, naming the task.
JsonRpcError task_not_found_error(std::string_view task_id);
// -32002, naming the task and the state that forbids the cancel.
JsonRpcError task_not_cancelable_error(std::string_view task_id, TaskState state);
// -32003.
JsonRpcError push_notification_not_supported_error();
// -32004, naming the operation.
JsonRpcError unsupported_operation_error(std::string_view operation);
// -32007.
JsonRpcError extended_card_not_configured_error();

}  // namespace tarn_agents::a2a
