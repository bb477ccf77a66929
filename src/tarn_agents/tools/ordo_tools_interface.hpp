#pragma once
// OrdoToolInterface: what a hand-written tool that reaches the connector
// platform offers: its endpoint client, a probe of the platform, a platform
// path and a fallback path for its data, and the formatting of the answer.
// BaseOrdoTool (base_ordo_tools.hpp) implements it; the interface's own
// bodies, reached only by an explicit call, raise common::NotImplementedError
// "<operation> must be implemented by subclasses".

#include "tarn_agents/tools/ordo_connector.hpp"

#include "tarn_agents/platform/chat/run_config.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>

namespace tarn_agents {

// What a tool's data operations receive for one run: the tool's input fields
// and the run's callback manager (the callbacks of an asynchronous run; none
// on a blocking run or when the run has none).
struct OrdoToolCall {
  boost::json::object kwargs;
  std::shared_ptr<chat::CallbackSink> run_manager;
};

class OrdoToolInterface {
 public:
  virtual ~OrdoToolInterface() = default;

 protected:
  virtual void _init_ordo_connector() = 0;
  virtual bool _check_ordo_availability() = 0;
  virtual boost::json::value _get_data_ordo(const OrdoToolCall& call) = 0;
  virtual boost::json::value _get_data_fallback(const OrdoToolCall& call) = 0;
  virtual boost::json::value _get_data(const OrdoToolCall& call) = 0;
  virtual boost::json::value _format_response(boost::json::value data) = 0;

  // The platform's endpoint client; none until initialised.
  std::shared_ptr<const ORDOConnector> _ordo_connector;
};

}  // namespace tarn_agents
