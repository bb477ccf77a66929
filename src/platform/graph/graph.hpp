#pragma once
// The state graph engine, all of it.

#include "aio/context.hpp"
#include "graph/add_messages.hpp"
#include "graph/checkpointer.hpp"
#include "graph/compiled_graph.hpp"
#include "graph/constants.hpp"
#include "graph/errors.hpp"
#include "graph/node.hpp"
#include "graph/schema.hpp"
#include "graph/state.hpp"
#include "graph/state_graph.hpp"
#include "graph/stream.hpp"
#include "graph/stream_event.hpp"
#include "graph/value.hpp"
