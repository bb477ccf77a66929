#include "tarn_agents/platform/common/class_name.hpp"

#include "tarn_agents/platform/common/detail/class_type_info.hpp"

#include <boost/core/demangle.hpp>

#include <algorithm>

namespace tarn_agents::common {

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

namespace {

// The Itanium C++ ABI describes a class's direct bases in its type_info:
// one public non-virtual base (si), or a list (vmi).
void collect_ancestry(const std::type_info& type, std::vector<std::string>& names) {
  std::string name = bare_class_name(type);
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(std::move(name));
  if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(&type)) {
    collect_ancestry(*single->__base_type, names);
  } else if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(&type)) {
    // Indexed through a pointer: the array is declared with one entry but
    // holds __base_count (a strict bounds check stops at the declared one).
    const abi::__base_class_type_info* bases = multiple->__base_info;
    for (unsigned i = 0; i < multiple->__base_count; ++i) collect_ancestry(*bases[i].__base_type, names);
  }
}

}  // namespace

std::vector<std::string> class_ancestry(const std::type_info& type) {
  std::vector<std::string> names;
  collect_ancestry(type, names);
  return names;
}

}  // namespace tarn_agents::common
