#include "tarn_agents/agent/class_name.hpp"

#include <boost/core/demangle.hpp>

namespace tarn_agents {

std::string bare_class_name(const std::type_info& type) {
  const std::string full = boost::core::demangle(type.name());
  // The last "::" outside template arguments ends the qualification.
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const char c = full[i];
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return full.substr(start);
}

}  // namespace tarn_agents
