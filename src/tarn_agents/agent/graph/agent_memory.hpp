#pragma once
// A graph agent's conversation memory: its settings, the memory adapter (none
// unless a backend is named), the memory prefix of a query and saving an
// exchange. Searching, formatting and saving are blocking I/O (runs call them
// off the loop) and best effort: a failure is logged and the run goes on.
// The scope of a run is its `memory_user_id` when given and not empty, else
// `memory_agent_id`.

#include "tarn_agents/memory/base.hpp"
#include "tarn_agents/memory/constants.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarn_agents {

class AgentMemory {
 public:
  // Memory off, with the default settings and no scope.
  AgentMemory() = default;
  // Reads the memory settings from `kwargs`, removing them: "memory_backend"
  // (memory is off when absent, null or empty), "agent_id" (the scope, in its
  // text form; by default "agent-" and the SHA-256 of "<class>:<name>"),
  // "memory_namespace", "memory_retrieval_limit" and "memory_max_chars"
  // (integers, or texts of integers). A named backend's adapter is made by
  // the memory factory, whose errors pass through.
  AgentMemory(const std::string& agent_class, const std::string& agent_name, boost::json::object& kwargs);

  // The adapter, or none.
  std::shared_ptr<BaseMemory> memory;
  std::optional<std::string> memory_backend;
  std::string memory_agent_id;
  std::optional<std::string> memory_namespace;
  int memory_retrieval_limit = MemoryDefaults::RETRIEVAL_LIMIT;
  int memory_max_chars = MemoryDefaults::MAX_CHARS;

  bool enabled() const noexcept { return memory != nullptr; }
  // The memory scope of a run.
  const std::string& user_id_for(const std::optional<std::string>& memory_user_id) const;

  boost::json::array search(const std::string& query,
                            const std::optional<std::string>& override_user_id = std::nullopt) const;
  std::string format_hits_prefix(const boost::json::array& hits, int max_items = MemoryDefaults::MAX_ITEMS) const;
  // The query with the prefix of its hits, and the hits (the query as it is
  // when there are none).
  std::pair<std::string, boost::json::array> augment_query(
      const std::string& query, const std::optional<std::string>& memory_user_id = std::nullopt) const;
  // Saves one exchange; nothing when memory is off or either text is empty.
  void save_interaction(const std::string& user_text, const std::string& ai_text,
                        const std::optional<std::string>& memory_user_id = std::nullopt) const;

  // "agent-" and the SHA-256 of "<class>:<name>", so that agents of different
  // kinds with one name keep apart.
  static std::string default_agent_id(const std::string& agent_class, const std::string& agent_name);
};

}  // namespace tarn_agents
