#pragma once
// Public names of the storage providers package: `BaseStorageProvider`,
// `StorageError`, `InMemoryStorageProvider`, `ObjectStorageProvider`.

#include "tarn_agents/storage/providers/base.hpp"
#include "tarn_agents/storage/providers/memory.hpp"
#include "tarn_agents/storage/providers/object_storage.hpp"
