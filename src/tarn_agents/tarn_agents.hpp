#pragma once
// The library's public surface under one include: the agents and their
// configuration, the classic multi-action agent executor, serving an agent
// over A2A (to_a2a, the card builder, serving until a stop signal), calling
// remote agents, tools and their artifacts, tool-output management, storage,
// memory, the shared event types, logging and the version. The platform layers an application names directly (chat
// tools and messages, aio coroutines, the A2A types) come with them, and so
// do Boost.JSON's parsing and serialising and the coroutine timer, which the
// library's own headers leave to the files that use them.

#include "tarn_agents/version.hpp"

#include "tarn_agents/a2a/artifact.hpp"
#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/serve.hpp"
#include "tarn_agents/a2a/server/server.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"
#include "tarn_agents/agent/package.hpp"
#include "tarn_agents/clients/langflow/langflow.hpp"
#include "tarn_agents/constants.hpp"
#include "tarn_agents/executor/agent_executor.hpp"
#include "tarn_agents/executor/base.hpp"
#include "tarn_agents/mcp/client/google_adk/google_adk_mcp_client.hpp"
#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"
#include "tarn_agents/memory/factory.hpp"
#include "tarn_agents/sentry/sentry.hpp"
#include "tarn_agents/storage/storage.hpp"
#include "tarn_agents/tools/tools.hpp"
#include "tarn_agents/types/types.hpp"
#include "tarn_agents/utils/a2a_connector.hpp"
#include "tarn_agents/utils/langgraph/tool_output_management.hpp"
#include "tarn_agents/utils/utils.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"

#include <boost/json.hpp>
