#pragma once
// Public names of the storage package: `BaseObjectStorageClient`,
// `MinioConfig`, `MinioObjectStorage`, `BaseStorageProvider`, `StorageError`,
// `InMemoryStorageProvider`, `ObjectStorageProvider`, `StorageConfig`,
// `StorageType`, `StorageProviderFactory`.

#include "tarn_agents/storage/clients/base.hpp"
#include "tarn_agents/storage/clients/clients.hpp"
#include "tarn_agents/storage/config.hpp"
#include "tarn_agents/storage/providers/providers.hpp"
