#pragma once
// MemoryFactory: builds a memory adapter from a backend name, so that agent
// code never depends on a concrete memory class.
//
//   auto memory = MemoryFactory::create("mem0", {{"limit", 5}, {"max_chars", 1500}});
//
// BACKENDS maps a backend name to the class path ("module:Class") of its
// memory class; memory_class_at resolves a path to the class: its environment
// check, called before anything is constructed, and its constructor, given
// the caller's keyword arguments unchanged.

#include "tarn_agents/memory/base.hpp"

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarn_agents {

// A memory class as the factory loads it.
struct MemoryBackend {
  std::function<void()> validate_env;  // empty: the class checks nothing
  std::function<std::shared_ptr<BaseMemory>(const boost::json::object& kwargs)> construct;
};

class MemoryFactory {
 public:
  MemoryFactory() = delete;

  // The adapter of `backend`. ValueError "Unknown memory backend: {backend}"
  // for a name that is not in BACKENDS (exact comparison), logging nothing.
  // A failing environment check or constructor is logged at error level and
  // its error raised again unchanged.
  static std::shared_ptr<BaseMemory> create(const std::string& backend, const boost::json::object& kwargs = {});

  // Backend name -> class path; "mem0" is the library's one backend.
  static std::map<std::string, std::string> BACKENDS();

 protected:
  // memory_class_at.
  static MemoryBackend _import_class(const std::string& path);
};

// The class a path ("module:Class") names, the classes applications register
// ("application:<name>") included. ValueError for a path without ':',
// ModuleNotFoundError for a module the library does not have,
// AttributeError for a class its module does not define.
MemoryBackend memory_class_at(const std::string& path);

// Adds (or shadows) one backend while alive, its class registered under
// "application:<name>"; for applications that bring their own memory and
// for tests.
class ScopedMemoryBackend {
 public:
  ScopedMemoryBackend(std::string name, MemoryBackend backend);
  ~ScopedMemoryBackend();
  ScopedMemoryBackend(const ScopedMemoryBackend&) = delete;
  ScopedMemoryBackend& operator=(const ScopedMemoryBackend&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_path_;
  std::optional<MemoryBackend> previous_class_;
};

}  // namespace tarn_agents
