#pragma once
// The agent vocabularies and configuration records.

#include "tarn_agents/agent/a2a_client_config.hpp"
#include "tarn_agents/agent/agent_config.hpp"
#include "tarn_agents/agent/credential_type.hpp"
#include "tarn_agents/agent/httpx_client_options.hpp"
#include "tarn_agents/agent/langflow_agent_config.hpp"
#include "tarn_agents/agent/stream_mode.hpp"
