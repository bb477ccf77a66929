#pragma once
// BaseOrdoTool: base class for tools with ORDO Connector integration. Every
// run probes the platform (one listing of a fixed organisation's projects)
// and takes the platform path (`_get_data_ordo`) when it answers with data,
// else the fallback path (`_get_data_fallback`); `_format_response` shapes
// what the path returned. A concrete tool sets its name, description and
// argument schema and overrides `_get_data_ordo` (as a rule also
// `_format_response`), calling `_ordo_connector->execute_endpoint(...)`.
//
//   class IssueTool : public BaseOrdoTool {
//    public:
//     IssueTool() : BaseOrdoTool("issues", "List issues.", schema()) {}
//    protected:
//     json::value _get_data_ordo(const OrdoToolCall& call) override {
//       return _ordo_connector->execute_endpoint("github", "list_issues", call.kwargs).at("data");
//     }
//   };
//
// The platform calls block; an agent's run (`arun`) makes them on the
// blocking-work pool, so its loop goes on meanwhile. An error of a path or of
// the formatting reaches the caller (an agent's tool node turns it into the
// tool's error text).

#include "tarn_agents/tools/ordo_tools_interface.hpp"

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <string_view>

namespace tarn_agents {

class BaseOrdoTool : public chat::BaseTool, public OrdoToolInterface {
 public:
  // The organisation whose projects the probe lists; also the pull-request
  // tool's default owner.
  static constexpr std::string_view PROBE_ORGANIZATION = "octo-org";

  // Builds the endpoint client from ORDO_API_BASE_URL and ORDO_API_KEY:
  // common::ValueError "ORDO_API_BASE_URL and ORDO_API_KEY must be provided"
  // when either is absent or empty, and then there is no tool. (A C++ base
  // constructor runs its own `_init_ordo_connector`, not a subclass's
  // replacement; a subclass that builds its client otherwise uses the next
  // constructor.)
  BaseOrdoTool(std::string name, std::string description, boost::json::object args_schema = {});
  // With a ready endpoint client (another platform, a test's).
  BaseOrdoTool(std::string name, std::string description, boost::json::object args_schema,
               std::shared_ptr<const ORDOConnector> connector);

  // The agents' entry: `_arun` with the run's callbacks.
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;

 protected:
  // A blocking run: `_format_response(_get_data(call))`.
  boost::json::value _run(const OrdoToolCall& call);
  // An asynchronous run: `_run` with the tool's input fields and the run
  // manager (none passed on as none), on the blocking-work pool.
  aio::awaitable<boost::json::value> _arun(std::shared_ptr<chat::CallbackSink> run_manager,
                                           boost::json::object kwargs);

  void _init_ordo_connector() override;
  // Yes when the probe's result holds data; any failure is a no.
  bool _check_ordo_availability() override;
  // {"output": "ORDO base tool worked!"}, a new record each call.
  boost::json::value _get_data_ordo(const OrdoToolCall& call) override;
  // {"output": "ORDO Connector is unavailable."}, a new record each call.
  boost::json::value _get_data_fallback(const OrdoToolCall& call) override;
  boost::json::value _get_data(const OrdoToolCall& call) override;
  // The data unchanged.
  boost::json::value _format_response(boost::json::value data) override;
};

}  // namespace tarn_agents
