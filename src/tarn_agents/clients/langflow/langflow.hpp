#pragma once
// The Langflow client package: LangflowApiClient and LangflowEventType.

#include "tarn_agents/clients/langflow/client.hpp"
#include "tarn_agents/clients/langflow/types.hpp"
