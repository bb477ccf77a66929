#pragma once
// The tools package: per-tool configuration, the connector platform's tools
// (ORDO_AUTOMATED_TOOLS, the tool base, the endpoint client and the
// vocabulary) and the asynchronous tool base.

#include "tarn_agents/tools/base.hpp"
#include "tarn_agents/tools/base_ordo_tools.hpp"
#include "tarn_agents/tools/constants.hpp"
#include "tarn_agents/tools/ordo_connector.hpp"
#include "tarn_agents/tools/ordo_tools.hpp"
#include "tarn_agents/tools/tool_config_injector.hpp"
