#pragma once
// What an application builds an agent with, under one include: the agents and
// their configuration, tools (chat::StructuredTool, the artifact types),
// serving an agent over A2A (to_a2a, the card builder, serving until a stop
// signal), calling remote agents (A2AConnector), MCP servers' tools for the
// graph agents, the shared event types, aio's coroutines with run_blocking,
// Boost.JSON's parsing and serialising, and the version.
//
// The rest has headers of its own, included by the applications that use it
// (each costs every file that includes it compile time):
//   tarn_agents/agent/google_adk/google_adk_agent.hpp    the agent on the ADK runtime
//   tarn_agents/mcp/client/google_adk/google_adk_mcp_client.hpp  MCP tools for it
//   tarn_agents/clients/langflow/langflow.hpp            a Langflow server's HTTP client
//   tarn_agents/executor/agent_executor.hpp              the classic multi-action executor
//   tarn_agents/a2a/server/server.hpp                    the A2A executors themselves
//   tarn_agents/memory/factory.hpp                       conversation memory
//   tarn_agents/storage/storage.hpp                      storage providers and clients
//   tarn_agents/tools/tools.hpp                          the connector platform's tools
//   tarn_agents/utils/langgraph/tool_output_management.hpp  stored tool outputs
//   tarn_agents/utils/utils.hpp                          the package's helpers
//   tarn_agents/sentry/sentry.hpp                        telemetry
//   tarn_agents/constants.hpp                            package-wide constants
//   tarn_agents/platform/aio/sleep.hpp                   coroutine timers (aio::sleep)

#include "tarn_agents/version.hpp"

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/serve.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"
#include "tarn_agents/agent/langflow/langflow_agent.hpp"
#include "tarn_agents/agent/package.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/artifacts/artifact.hpp"
#include "tarn_agents/mcp/client/langchain/langchain_mcp_client.hpp"
#include "tarn_agents/types/types.hpp"
#include "tarn_agents/utils/a2a_connector.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"

#include <boost/json.hpp>
