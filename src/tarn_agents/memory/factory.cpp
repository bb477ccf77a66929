#include "tarn_agents/memory/factory.hpp"

#include "tarn_agents/memory/memory_classes.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <mutex>

namespace tarn_agents {

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.memory.factory");
  return instance;
}

// The module of classes that applications register while a
// ScopedMemoryBackend lives.
constexpr std::string_view APPLICATION_MODULE = "application";

struct Table {
  std::mutex mutex;
  std::map<std::string, std::string> backends{{"mem0", "tarn_agents.memory.mem0_memory:Mem0Memory"}};
  std::map<std::string, MemoryBackend> application_classes;
};

// Never destroyed: memories are made on any thread, while the process exits
// too.
Table& table() {
  static common::NoDestructor<Table> instance;
  return *instance;
}

}  // namespace

std::map<std::string, std::string> MemoryFactory::BACKENDS() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.backends;
}

MemoryBackend memory_class_at(const std::string& path) {
  const auto colon = path.find(':');
  if (colon == std::string::npos) {
    throw common::ValueError("class path '" + path + "' must be 'module:Class'");
  }
  const std::string module = path.substr(0, colon);
  const std::string class_name = path.substr(colon + 1);
  if (module == APPLICATION_MODULE) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.application_classes.find(class_name);
    if (it == t.application_classes.end()) {
      throw common::AttributeError("module '" + module + "' has no class '" + class_name + "'");
    }
    return it->second;
  }
  const auto& modules = memory_detail::memory_modules();
  auto found = modules.find(module);
  if (found == modules.end()) throw common::ModuleNotFoundError("No module named '" + module + "'");
  auto it = found->second.find(class_name);
  if (it == found->second.end()) {
    throw common::AttributeError("module '" + module + "' has no class '" + class_name + "'");
  }
  return it->second;
}

MemoryBackend MemoryFactory::_import_class(const std::string& path) { return memory_class_at(path); }

std::shared_ptr<BaseMemory> MemoryFactory::create(const std::string& backend, const boost::json::object& kwargs) {
  std::string path;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.backends.find(backend);
    if (it == t.backends.end()) throw common::ValueError("Unknown memory backend: " + backend);
    path = it->second;
  }
  MemoryBackend memory_class = _import_class(path);
  if (memory_class.validate_env) {
    try {
      memory_class.validate_env();
    } catch (const std::exception& e) {
      logger().error("MemoryFactory: environment validation failed for '" + backend + "': " + e.what());
      throw;
    }
  }
  try {
    return memory_class.construct(kwargs);
  } catch (const std::exception& e) {
    logger().error("MemoryFactory: failed to create memory adapter '" + backend + "': " + e.what());
    throw;
  }
}

ScopedMemoryBackend::ScopedMemoryBackend(std::string name, MemoryBackend backend) : name_(std::move(name)) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (auto it = t.backends.find(name_); it != t.backends.end()) previous_path_ = it->second;
  if (auto it = t.application_classes.find(name_); it != t.application_classes.end()) {
    previous_class_ = std::move(it->second);
  }
  t.backends[name_] = std::string(APPLICATION_MODULE) + ":" + name_;
  t.application_classes[name_] = std::move(backend);
}

ScopedMemoryBackend::~ScopedMemoryBackend() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  if (previous_path_) {
    t.backends[name_] = std::move(*previous_path_);
  } else {
    t.backends.erase(name_);
  }
  if (previous_class_) {
    t.application_classes[name_] = std::move(*previous_class_);
  } else {
    t.application_classes.erase(name_);
  }
}

}  // namespace tarn_agents
