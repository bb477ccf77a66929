#pragma once
// MemoryFactory: builds a memory adapter from a backend name, so that agent
// code never depends on a concrete memory class.
//
//   auto memory = MemoryFactory::create("mem0", {{"limit", 5}, {"max_chars", 1500}});
//
// A backend is a pair of functions: an optional environment check, called
// before anything is constructed, and the constructor, given the caller's
// keyword arguments unchanged.

#include "tarn_agents/memory/base.hpp"

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

namespace tarn_agents {

struct MemoryBackend {
  std::function<void()> validate_env;  // empty: the backend checks nothing
  std::function<std::shared_ptr<BaseMemory>(const boost::json::object& kwargs)> construct;
};

class MemoryFactory {
 public:
  MemoryFactory() = delete;

  // The adapter of `backend`. ValueError "Unknown memory backend: {backend}"
  // for a name that is not in the table (exact comparison). A failing
  // environment check or constructor is logged at error level and its error
  // raised again unchanged.
  static std::shared_ptr<BaseMemory> create(const std::string& backend, const boost::json::object& kwargs = {});

  // The table of backends the library knows, by name.
  static std::map<std::string, MemoryBackend> BACKENDS();
};

// Adds (or shadows) one backend while alive; for applications that bring
// their own memory and for tests.
class ScopedMemoryBackend {
 public:
  ScopedMemoryBackend(std::string name, MemoryBackend backend);
  ~ScopedMemoryBackend();
  ScopedMemoryBackend(const ScopedMemoryBackend&) = delete;
  ScopedMemoryBackend& operator=(const ScopedMemoryBackend&) = delete;

 private:
  std::string name_;
  std::optional<MemoryBackend> previous_;
};

}  // namespace tarn_agents
