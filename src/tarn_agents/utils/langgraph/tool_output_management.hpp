#pragma once
// Public names of tool-output management.

#include "tarn_agents/utils/langgraph/store_output_params.hpp"
#include "tarn_agents/utils/langgraph/tool_args_preview.hpp"
#include "tarn_agents/utils/langgraph/tool_output.hpp"
#include "tarn_agents/utils/langgraph/tool_output_config.hpp"
#include "tarn_agents/utils/langgraph/tool_output_constants.hpp"
#include "tarn_agents/utils/langgraph/tool_output_manager.hpp"
#include "tarn_agents/utils/langgraph/tool_reference_error.hpp"
#include "tarn_agents/utils/langgraph/tool_reference_resolver.hpp"
