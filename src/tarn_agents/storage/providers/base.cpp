#include "tarn_agents/storage/providers/base.hpp"

#include <boost/core/demangle.hpp>

#include "tarn_agents/logging/logger_manager.hpp"

namespace tarn_agents {

std::string unqualified_type_name(const std::type_info& type) {
  const std::string full = boost::core::demangle(type.name());
  // Walk the top level only: "a::b<c::d>" names "b<c::d>".
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i + 1 < full.size(); ++i) {
    const char c = full[i];
    if (c == '<' || c == '(') ++depth;
    else if (c == '>' || c == ')') --depth;
    else if (depth == 0 && c == ':' && full[i + 1] == ':') start = i + 2;
  }
  return full.substr(start);
}

std::string BaseStorageProvider::class_name() const { return unqualified_type_name(typeid(*this)); }

std::optional<std::string> BaseStorageProvider::presigned_url(const std::string& /*key*/, int /*expires_hours*/) {
  static logkit::Logger& logger = LoggerManager().get_logger("tarn_agents.storage.providers.base");
  logger.warning("This class get_presigned_url not implemented for this storage provider");
  return std::nullopt;
}

}  // namespace tarn_agents
