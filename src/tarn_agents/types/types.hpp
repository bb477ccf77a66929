#pragma once
// The package's shared types: A2AEvent, A2AStreamEventType, ToolCallInfo,
// ToolResultInfo, AgentProtocol, ChatMessage.

#include "tarn_agents/types/a2a_event.hpp"
#include "tarn_agents/types/a2a_stream_event_type.hpp"
#include "tarn_agents/types/agent_protocol.hpp"
#include "tarn_agents/types/chat_message.hpp"
