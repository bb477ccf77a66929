#include "tarn_agents/utils/reference_helper.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <set>
#include <utility>

namespace tarn_agents {
namespace {

logkit::Logger& reference_logger() {
  static logkit::Logger& log = logkit::get_logger("tarn_agents.utils.reference_helper");
  return log;
}

std::string class_text(const ReferenceItem& item) {
  if (auto* value = std::get_if<boost::json::value>(&item)) return "<class '" + common::py_type_name(*value) + "'>";
  return "<class 'NoneType'>";  // an empty record pointer
}

void keep_chunks(const References& from, References& into) {
  for (const auto& item : from) {
    if (chunk_of(item)) into.push_back(item);
  }
}

const References* references_in(const graph::Value& value) { return value.get_if<References>(); }

// The "references" entry of a final state, when it is a list.
std::optional<References> final_state_references(const graph::Value& result) {
  const graph::Value* final_state = nullptr;
  const boost::json::object* final_map = nullptr;
  if (auto* state = result.get_if<graph::State>()) {
    final_state = state->find("full_final_state");
    if (!final_state || final_state->is_none()) return std::nullopt;
  } else if (auto* record = result.get_if<boost::json::object>()) {
    auto* entry = record->if_contains("full_final_state");
    if (!entry) return std::nullopt;
    final_map = entry->if_object();
    if (!final_map) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (final_state) {
    if (auto* inner = final_state->get_if<graph::State>()) {
      auto* refs = inner->find("references");
      if (!refs) return std::nullopt;
      if (auto* list = refs->get_if<References>()) return *list;
      if (auto* array = refs->get_if<boost::json::array>()) return references_from_json(*array);
      return std::nullopt;
    }
    final_map = final_state->get_if<boost::json::object>();
    if (!final_map) return std::nullopt;
  }
  auto* refs = final_map->if_contains("references");
  if (!refs || !refs->is_array()) return std::nullopt;
  return references_from_json(refs->get_array());
}

}  // namespace

References add_references_chunks(const References& left, const References& right) {
  References out;
  out.reserve(left.size() + right.size());
  keep_chunks(left, out);
  keep_chunks(right, out);
  return out;
}

References validate_references(const References& references) {
  if (references.empty()) {
    reference_logger().debug("No references to deduplicate");
    return {};
  }
  References out;
  std::set<std::pair<bool, std::string>> seen;  // (is bytes, octets)
  for (const auto& item : references) {
    auto* chunk = chunk_of(item);
    if (!chunk) {
      reference_logger().debug("Skipping non-Chunk reference: " + class_text(item));
      continue;
    }
    const auto& content = (*chunk)->content;
    std::pair<bool, std::string> key = std::holds_alternative<tarn_core::Bytes>(content)
                                           ? std::pair{true, std::get<tarn_core::Bytes>(content).data}
                                           : std::pair{false, std::get<std::string>(content)};
    if (!seen.insert(std::move(key)).second) continue;
    out.push_back(item);
  }
  return out;
}

boost::json::array serialize_references_for_metadata(const References& references) {
  boost::json::array out;
  out.reserve(references.size());
  for (const auto& item : references) {
    if (auto* chunk = chunk_of(item)) {
      out.push_back((*chunk)->model_dump());
    } else if (auto* value = std::get_if<boost::json::value>(&item)) {
      out.push_back(boost::json::value(common::py_str(*value)));
    } else {
      out.push_back(boost::json::value("None"));
    }
  }
  return out;
}

std::optional<References> extract_references_from_agent_response(const graph::Value& result) {
  auto references = final_state_references(result);
  if (!references || references->empty()) return std::nullopt;
  try {
    auto valid = validate_references(*references);
    if (valid.empty()) return std::nullopt;
    return valid;
  } catch (const std::exception& e) {
    reference_logger().warning(std::string("ExtractRefFromAgentResponse: Error validating references: ") + e.what());
    return std::nullopt;
  }
}

graph::Value reduce_references(graph::Value current, const graph::Value& written) {
  static const common::NoDestructor<References> kEmpty;
  auto* left = references_in(current);
  auto* right = references_in(written);
  return graph::Value(add_references_chunks(left ? *left : *kEmpty, right ? *right : *kEmpty));
}

}  // namespace tarn_agents
