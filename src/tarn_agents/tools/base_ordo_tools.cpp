#include "tarn_agents/tools/base_ordo_tools.hpp"

#include "tarn_agents/tools/constants.hpp"

#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

BaseOrdoTool::BaseOrdoTool(std::string name, std::string description, json::object args_schema)
    : chat::BaseTool(std::move(name), std::move(description), std::move(args_schema)) {
  BaseOrdoTool::_init_ordo_connector();
}

BaseOrdoTool::BaseOrdoTool(std::string name, std::string description, json::object args_schema,
                           std::shared_ptr<const ORDOConnector> connector)
    : chat::BaseTool(std::move(name), std::move(description), std::move(args_schema)) {
  _ordo_connector = std::move(connector);
}

void BaseOrdoTool::_init_ordo_connector() {
  _ordo_connector = std::make_shared<const ORDOConnector>(ORDO_API_BASE_URL(), ORDO_API_KEY());
}

bool BaseOrdoTool::_check_ordo_availability() {
  if (!_ordo_connector) return false;
  try {
    json::object input{{"organization", PROBE_ORGANIZATION}};
    json::object result = _ordo_connector->execute_endpoint("github", "list_projects", input);
    const json::value* data = result.if_contains("data");
    if (!data) return false;
    if (data->is_array()) return !data->get_array().empty();
    if (data->is_object()) return !data->get_object().empty();
    if (data->is_string()) return !data->get_string().empty();
    return false;  // a value without a length
  } catch (const std::exception&) {
    return false;
  }
}

json::value BaseOrdoTool::_get_data_ordo(const OrdoToolCall&) { return json::object{{"output", "ORDO base tool worked!"}}; }

json::value BaseOrdoTool::_get_data_fallback(const OrdoToolCall&) {
  return json::object{{"output", "ORDO Connector is unavailable."}};
}

json::value BaseOrdoTool::_get_data(const OrdoToolCall& call) {
  return _check_ordo_availability() ? _get_data_ordo(call) : _get_data_fallback(call);
}

json::value BaseOrdoTool::_format_response(json::value data) { return data; }

json::value BaseOrdoTool::_run(const OrdoToolCall& call) { return _format_response(_get_data(call)); }

aio::awaitable<json::value> BaseOrdoTool::_arun(std::shared_ptr<chat::CallbackSink> run_manager, json::object kwargs) {
  // Keeps the tool alive on the pool when it is shared, as agents hold it.
  auto keep_alive = weak_from_this().lock();
  auto blocking_run = [this, keep_alive, call = OrdoToolCall{std::move(kwargs), std::move(run_manager)}] {
    return _run(call);
  };
  json::value result = co_await aio::offload(std::move(blocking_run));
  co_return result;
}

aio::awaitable<chat::ToolOutput> BaseOrdoTool::arun(json::object args, const chat::RunConfig& config) {
  json::value result = co_await _arun(config.callbacks, std::move(args));
  co_return chat::ToolOutput(std::move(result));
}

}  // namespace tarn_agents
