#pragma once
// Public names of the storage clients package: `MinioConfig`,
// `MinioObjectStorage`.

#include "tarn_agents/storage/clients/minio_client.hpp"
