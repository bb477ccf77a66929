#include "tarn_agents/platform/a2a/server_error.hpp"

namespace tarn_agents::a2a {

namespace {

JsonRpcError make(std::int64_t code, std::string message) {
  JsonRpcError e;
  e.code = code;
  e.message = std::move(message);
  return e;
}

std::string with_detail(std::string_view head, std::string_view detail) {
  std::string text(head);
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

}  // namespace

JsonRpcError parse_error(std::string_view detail) {
  return make(error_code::PARSE_ERROR, with_detail("Invalid JSON payload", detail));
}

JsonRpcError invalid_request_error(std::string_view detail) {
  return make(error_code::INVALID_REQUEST, with_detail("Request payload validation error", detail));
}

JsonRpcError method_not_found_error(std::string_view method) {
  return make(error_code::METHOD_NOT_FOUND, with_detail("Method not found", method));
}

JsonRpcError invalid_params_error(std::string_view detail) {
  return make(error_code::INVALID_PARAMS, with_detail("Invalid parameters", detail));
}

JsonRpcError internal_error(std::string_view detail) {
  return make(error_code::INTERNAL_ERROR, with_detail("Internal error", detail));
}

JsonRpcError task_not_found_error(std::string_view task_id) {
  return make(error_code::TASK_NOT_FOUND, with_detail("Task not found", task_id));
}

JsonRpcError task_not_cancelable_error(std::string_view task_id, TaskState state) {
  return make(error_code::TASK_NOT_CANCELABLE, "Task cannot be canceled: " + std::string(task_id) +
                                                   " is in state " + std::string(to_string(state)));
}

JsonRpcError push_notification_not_supported_error() {
  return make(error_code::PUSH_NOTIFICATION_NOT_SUPPORTED, "Push Notification is not supported");
}

JsonRpcError unsupported_operation_error(std::string_view operation) {
  return make(error_code::UNSUPPORTED_OPERATION, with_detail("This operation is not supported", operation));
}

JsonRpcError extended_card_not_configured_error() {
  return make(error_code::AUTHENTICATED_EXTENDED_CARD_NOT_CONFIGURED,
              "Authenticated Extended Card is not configured");
}

}  // namespace tarn_agents::a2a
