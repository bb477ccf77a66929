#pragma once
// The state graph engine, all of it.

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/graph/add_messages.hpp"
#include "tarn_agents/platform/graph/checkpointer.hpp"
#include "tarn_agents/platform/graph/compiled_graph.hpp"
#include "tarn_agents/platform/graph/constants.hpp"
#include "tarn_agents/platform/graph/errors.hpp"
#include "tarn_agents/platform/graph/node.hpp"
#include "tarn_agents/platform/graph/schema.hpp"
#include "tarn_agents/platform/graph/state.hpp"
#include "tarn_agents/platform/graph/state_graph.hpp"
#include "tarn_agents/platform/graph/stream.hpp"
#include "tarn_agents/platform/graph/stream_event.hpp"
#include "tarn_agents/platform/graph/value.hpp"
