#include "tarn_agents/agent/graph/agent_memory.hpp"

#include "tarn_agents/agent/graph/detail/graph_agent_log.hpp"
#include "tarn_agents/agent/graph/detail/value_forms.hpp"
#include "tarn_agents/memory/factory.hpp"

#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/platform/common/digest.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace tarn_agents {

namespace json = boost::json;
using graph_agent::logger;

namespace {

// Characters of each text shown in the save log line.
constexpr std::size_t TEXT_PREVIEW_LENGTH = 50;

std::string preview(const std::string& text) {
  if (common::utf8_length(text) <= TEXT_PREVIEW_LENGTH) return text;
  return common::utf8_cut(text, TEXT_PREVIEW_LENGTH) + "...";
}

// Removes `key` from `kwargs`; nothing when absent.
std::optional<json::value> take(json::object& kwargs, std::string_view key) {
  auto it = kwargs.find(key);
  if (it == kwargs.end()) return std::nullopt;
  json::value value = std::move(it->value());
  kwargs.erase(it);
  return value;
}

// A text setting that may be left unset: none when absent or empty in the
// caller's own value (null, false, 0, "", [], {}), so that an empty value
// never turns into a name such as "False"; else a text as it is, any other
// value in its text form.
std::optional<std::string> optional_setting(const std::optional<json::value>& value) {
  if (!value || !common::is_truthy(*value)) return std::nullopt;
  return common::py_str(*value);
}

int checked_int(long double value, std::string_view field) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw common::ValueError(std::string(field) + ": integer out of range");
  return static_cast<int>(value);
}

// An integer setting: integers as they are, a float truncated, a bool as 0
// or 1, a text of a decimal integer (blanks around it allowed). ValueError
// naming `field` for any other text, TypeError for other kinds.
int int_setting(const json::value& value, std::string_view field) {
  switch (value.kind()) {
    case json::kind::int64: return checked_int(static_cast<long double>(value.get_int64()), field);
    case json::kind::uint64: return checked_int(static_cast<long double>(value.get_uint64()), field);
    case json::kind::bool_: return value.get_bool() ? 1 : 0;
    case json::kind::double_: {
      double d = value.get_double();
      if (!std::isfinite(d))
        throw common::ValueError(std::string(field) + ": cannot convert " + common::py_str(value) + " to an integer");
      return checked_int(std::trunc(d), field);
    }
    case json::kind::string: {
      std::string_view text = value.get_string();
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
      std::string_view digits = text;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      long long parsed = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw common::ValueError(std::string(field) + ": invalid integer " +
                                 common::py_repr_string(std::string(value.get_string())));
      return checked_int(static_cast<long double>(parsed), field);
    }
    default:
      throw common::TypeError(std::string(field) + ": expected an integer, got " + common::py_type_name(value));
  }
}

}  // namespace

AgentMemory::AgentMemory(const std::string& agent_class, const std::string& agent_name, json::object& kwargs) {
  memory_backend = optional_setting(take(kwargs, "memory_backend"));
  auto agent_id = take(kwargs, "agent_id");
  memory_agent_id = agent_id ? (agent_id->is_null() ? std::string("None") : common::py_str(*agent_id))
                             : default_agent_id(agent_class, agent_name);
  memory_namespace = optional_setting(take(kwargs, "memory_namespace"));
  if (auto limit = take(kwargs, "memory_retrieval_limit"))
    memory_retrieval_limit = int_setting(*limit, "memory_retrieval_limit");
  if (auto max_chars = take(kwargs, "memory_max_chars")) memory_max_chars = int_setting(*max_chars, "memory_max_chars");

  if (!memory_backend || memory_backend->empty()) return;
  json::object adapter_options{{"limit", memory_retrieval_limit}, {"max_chars", memory_max_chars}};
  if (memory_namespace && !memory_namespace->empty()) adapter_options["namespace"] = *memory_namespace;
  memory = MemoryFactory::create(*memory_backend, adapter_options);
}

std::string AgentMemory::default_agent_id(const std::string& agent_class, const std::string& agent_name) {
  return std::string(MemoryDefaults::AGENT_ID_PREFIX) + common::sha256_hex(agent_class + ":" + agent_name);
}

const std::string& AgentMemory::user_id_for(const std::optional<std::string>& memory_user_id) const {
  return memory_user_id && !memory_user_id->empty() ? *memory_user_id : memory_agent_id;
}

json::array AgentMemory::search(const std::string& query, const std::optional<std::string>& override_user_id) const {
  if (!enabled()) return {};
  try {
    if (!memory->offers(MemoryMethod::SEARCH)) return {};
    return memory->search(query, user_id_for(override_user_id), memory_retrieval_limit);
  } catch (const std::exception& e) {
    logger().debug(std::string("Memory: search ignored error: ") + e.what());
    return {};
  }
}

std::string AgentMemory::format_hits_prefix(const json::array& hits, int max_items) const {
  if (!enabled() || hits.empty()) return "";
  try {
    if (!memory->offers(MemoryMethod::FORMAT_HITS)) return "";
    return memory->format_hits(hits, max_items);
  } catch (const std::exception&) {
    return "";
  }
}

std::pair<std::string, json::array> AgentMemory::augment_query(const std::string& query,
                                                               const std::optional<std::string>& memory_user_id) const {
  if (!enabled()) return {query, {}};
  json::array hits = search(query, memory_user_id);
  if (hits.empty()) return {query, {}};
  std::string prefix = format_hits_prefix(hits);
  return {prefix + query, std::move(hits)};
}

void AgentMemory::save_interaction(const std::string& user_text, const std::string& ai_text,
                                   const std::optional<std::string>& memory_user_id) const {
  if (!enabled() || user_text.empty() || ai_text.empty()) {
    logger().debug("Memory: Skipping save_interaction - memory disabled or empty text");
    return;
  }
  try {
    const std::string& user_id = user_id_for(memory_user_id);
    logger().info("Memory: Saving interaction for user_id='" + user_id + "' - User: '" + preview(user_text) +
                  "' AI: '" + preview(ai_text) + "'");
    if (memory->offers(MemoryMethod::SAVE_INTERACTION)) {
      memory->save_interaction(user_text, ai_text, user_id);
    } else {
      logger().warning("Memory: save_interaction method NOT available on memory adapter (type: " +
                       common::class_name_of(*memory) + ")");
    }
  } catch (const std::exception& e) {
    logger().debug(std::string("Memory: save_interaction ignored error: ") + e.what());
  }
}

}  // namespace tarn_agents
