#pragma once
// Public names of the storage package.

#include "tarn_agents/storage/providers/providers.hpp"
