#pragma once
// The agent vocabularies and configuration records.

#include "tarn_agents/agent/a2a_client_config.hpp"
#include "tarn_agents/config/agent_config.hpp"
#include "tarn_agents/agent/credential_type.hpp"
#include "tarn_agents/config/httpx_client_options.hpp"
#include "tarn_agents/config/langflow_agent_config.hpp"
#include "tarn_agents/agent/stream_mode.hpp"
