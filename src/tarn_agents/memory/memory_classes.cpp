#include "tarn_agents/memory/memory_classes.hpp"

#include "tarn_agents/memory/mem0_memory.hpp"
#include "tarn_agents/memory/simple_memory.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"

namespace tarn_agents::memory_detail {

namespace {

std::shared_ptr<BaseMemory> make_simple_memory(const boost::json::object& kwargs) {
  if (!kwargs.empty()) {
    throw common::TypeError("SimpleMemory got an unexpected keyword argument '" + std::string(kwargs.begin()->key()) +
                            "'");
  }
  return std::make_shared<SimpleMemory>();
}

}  // namespace

const std::map<std::string, std::map<std::string, MemoryBackend>>& memory_modules() {
  static const common::NoDestructor<std::map<std::string, std::map<std::string, MemoryBackend>>> modules({
      {"tarn_agents.memory.base", {}},
      {"tarn_agents.memory.constants", {}},
      {"tarn_agents.memory.factory", {}},
      {"tarn_agents.memory.mem0_memory",
       {{"Mem0Memory", MemoryBackend{&Mem0Memory::validate_env,
                                     [](const boost::json::object& kwargs) -> std::shared_ptr<BaseMemory> {
                                       return Mem0Memory::from_kwargs(kwargs);
                                     }}}}},
      {"tarn_agents.memory.simple_memory",
       {{"SimpleMemory", MemoryBackend{&SimpleMemory::validate_env, make_simple_memory}}}},
  });
  return *modules;
}

}  // namespace tarn_agents::memory_detail
