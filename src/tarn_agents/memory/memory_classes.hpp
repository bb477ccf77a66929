#pragma once
// The memory classes the library defines, by module and class name, as the
// factory resolves class paths.

#include "tarn_agents/memory/factory.hpp"

#include <map>
#include <string>

namespace tarn_agents::memory_detail {

// Module -> class name -> class. Modules of the memory package without a
// memory class are listed with no classes.
const std::map<std::string, std::map<std::string, MemoryBackend>>& memory_modules();

}  // namespace tarn_agents::memory_detail
