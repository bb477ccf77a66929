#pragma once
// The memory package: the memory contract, the adapter operation names and
// the factory. The memory classes have headers of their own
// (mem0_memory.hpp, simple_memory.hpp); MemoryDefaults is in constants.hpp.

#include "tarn_agents/memory/base.hpp"
#include "tarn_agents/memory/constants.hpp"
#include "tarn_agents/memory/factory.hpp"
