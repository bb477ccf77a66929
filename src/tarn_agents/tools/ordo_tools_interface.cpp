#include "tarn_agents/tools/ordo_tools_interface.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace json = boost::json;

void OrdoToolInterface::_init_ordo_connector() {
  throw common::NotImplementedError("_init_ordo_connector must be implemented by subclasses");
}

bool OrdoToolInterface::_check_ordo_availability() {
  throw common::NotImplementedError("_check_ordo_availability must be implemented by subclasses");
}

json::value OrdoToolInterface::_get_data_ordo(const OrdoToolCall&) {
  throw common::NotImplementedError("_get_data_ordo must be implemented by subclasses");
}

json::value OrdoToolInterface::_get_data_fallback(const OrdoToolCall&) {
  throw common::NotImplementedError("_get_data_fallback must be implemented by subclasses");
}

json::value OrdoToolInterface::_get_data(const OrdoToolCall&) {
  throw common::NotImplementedError("_get_data must be implemented by subclasses");
}

json::value OrdoToolInterface::_format_response(json::value) {
  throw common::NotImplementedError("_format_response must be implemented by subclasses");
}

}  // namespace tarn_agents
