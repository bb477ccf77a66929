#include "tarn_agents/memory/factory.hpp"

#include "tarn_agents/utils/logger_manager.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <mutex>

namespace tarn_agents {

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.memory.factory");
  return instance;
}

struct Table {
  std::mutex mutex;
  // The built-in backends; the mem0 adapter registers "mem0" here.
  std::map<std::string, MemoryBackend> backends;
};

Table& table() {
  static Table instance;
  return instance;
}

std::string message_of(const std::exception& e) { return e.what(); }

}  // namespace

std::map<std::string, MemoryBackend> MemoryFactory::BACKENDS() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.backends;
}

std::shared_ptr<BaseMemory> MemoryFactory::create(const std::string& backend, const boost::json::object& kwargs) {
  MemoryBackend entry;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.backends.find(backend);
    if (it == t.backends.end()) throw common::ValueError("Unknown memory backend: " + backend);
    entry = it->second;
  }
  if (entry.validate_env) {
    try {
      entry.validate_env();
    } catch (const std::exception& e) {
      logger().error("MemoryFactory: environment validation failed for '" + backend + "': " + message_of(e));
      throw;
    }
  }
  try {
    return entry.construct(kwargs);
  } catch (const std::exception& e) {
    logger().error("MemoryFactory: failed to create memory adapter '" + backend + "': " + message_of(e));
    throw;
  }
}

ScopedMemoryBackend::ScopedMemoryBackend(std::string name, MemoryBackend backend) : name_(std::move(name)) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.backends.find(name_);
  if (it != t.backends.end()) previous_ = std::move(it->second);
  t.backends[name_] = std::move(backend);
}

ScopedMemoryBackend::~ScopedMemoryBackend() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (previous_) {
    t.backends[name_] = std::move(*previous_);
  } else {
    t.backends.erase(name_);
  }
}

}  // namespace tarn_agents
