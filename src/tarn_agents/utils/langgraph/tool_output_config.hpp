#pragma once
// Settings of one tool-output manager.

#include <memory>

#include "tarn_agents/storage/providers/base.hpp"

namespace tarn_agents {

struct ToolOutputConfig {
  // Capacity over all threads: when at least this many outputs are held, a
  // store first evicts the oldest one.
  int max_stored_outputs = 100;
  // Age after which an output counts as expired and is swept.
  int max_age_minutes = 60;
  // The expiry sweep runs after every this-many-th completed store; 0 or a
  // negative value turns it off.
  int cleanup_interval = 20;
  // Where the data go; none means that each manager built with this
  // configuration creates its own in-memory provider. May be shared.
  std::shared_ptr<BaseStorageProvider> storage_provider;
};

}  // namespace tarn_agents
