// Conversation memory hooks of a graph agent: the memory settings and the
// adapter, the memory prefix of a query, and saving an exchange. Searching,
// formatting and saving are best effort: a failure is logged and the run
// goes on.

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent_detail.hpp"
#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/memory/factory.hpp"

#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/digest.hpp"

namespace tarn_agents {

namespace json = boost::json;
using graph_agent_detail::logger;
using graph_agent_detail::text_form;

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
  return text_form(*value);
}

}  // namespace

void BaseLangGraphAgent::_initialize_memory_from_kwargs(const std::string& agent_name, json::object& kwargs) {
  memory_backend = optional_setting(take(kwargs, "memory_backend"));
  auto agent_id = take(kwargs, "agent_id");
  memory_agent_id = agent_id ? (agent_id->is_null() ? std::string("None") : text_form(*agent_id))
                             : _default_memory_agent_id(agent_name);
  memory_namespace = optional_setting(take(kwargs, "memory_namespace"));
  auto limit = take(kwargs, "memory_retrieval_limit");
  memory_retrieval_limit = limit ? graph_agent_detail::to_int(*limit, "memory_retrieval_limit")
                                 : MemoryDefaults::RETRIEVAL_LIMIT;
  auto max_chars = take(kwargs, "memory_max_chars");
  memory_max_chars = max_chars ? graph_agent_detail::to_int(*max_chars, "memory_max_chars") : MemoryDefaults::MAX_CHARS;

  if (!memory_backend || memory_backend->empty()) return;
  json::object adapter_options{{"limit", memory_retrieval_limit}, {"max_chars", memory_max_chars}};
  if (memory_namespace && !memory_namespace->empty()) adapter_options["namespace"] = *memory_namespace;
  _mem0_client = MemoryFactory::create(*memory_backend, adapter_options);
  memory = _mem0_client;
}

std::string BaseLangGraphAgent::_default_memory_agent_id(const std::string& name) const {
  // The most derived class, so that agents of different kinds with one name
  // keep apart.
  return std::string(MemoryDefaults::AGENT_ID_PREFIX) + common::sha256_hex(common::class_name_of(*this) + ":" + name);
}

bool BaseLangGraphAgent::_memory_enabled() const { return memory != nullptr; }

json::array BaseLangGraphAgent::_memory_search(const std::string& query,
                                              const std::optional<std::string>& override_user_id) const {
  if (!_memory_enabled()) return {};
  try {
    const std::string& user_id = override_user_id && !override_user_id->empty() ? *override_user_id : memory_agent_id;
    if (!memory->offers(MemoryMethod::SEARCH)) return {};
    return memory->search(query, user_id, memory_retrieval_limit);
  } catch (const std::exception& e) {
    logger().debug(std::string("Memory: search ignored error: ") + e.what());
    return {};
  }
}

std::string BaseLangGraphAgent::_format_memory_hits_prefix(const json::array& hits, int max_items) const {
  if (!_memory_enabled() || hits.empty()) return "";
  try {
    if (!memory->offers(MemoryMethod::FORMAT_HITS)) return "";
    return memory->format_hits(hits, max_items);
  } catch (const std::exception&) {
    return "";
  }
}

std::pair<std::string, json::array> BaseLangGraphAgent::_augment_query_with_memory(
    const std::string& query, const std::optional<std::string>& memory_user_id) const {
  if (!_memory_enabled()) return {query, {}};
  json::array hits = _memory_search(query, memory_user_id);
  if (hits.empty()) return {query, {}};
  std::string prefix = _format_memory_hits_prefix(hits);
  return {prefix + query, std::move(hits)};
}

void BaseLangGraphAgent::_memory_save_interaction(const std::string& user_text, const std::string& ai_text,
                                                  const std::optional<std::string>& memory_user_id) const {
  if (!_memory_enabled() || user_text.empty() || ai_text.empty()) {
    logger().debug("Memory: Skipping save_interaction - memory disabled or empty text");
    return;
  }
  try {
    const std::string& user_id = memory_user_id && !memory_user_id->empty() ? *memory_user_id : memory_agent_id;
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
