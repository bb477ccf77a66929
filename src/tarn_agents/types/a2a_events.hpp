#pragma once
// The event record and its event types (A2AStreamEventType, A2AEvent,
// ToolCallInfo, ToolResultInfo).

#include "tarn_agents/types/a2a_event.hpp"
#include "tarn_agents/types/a2a_stream_event_type.hpp"
