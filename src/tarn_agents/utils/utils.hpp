#pragma once
// The names the utils package gathers: LoggerManager and the reference
// reducers (validate_references, serialize_references_for_metadata,
// add_references_chunks).

#include "tarn_agents/utils/logger_manager.hpp"
#include "tarn_agents/utils/reference_helper.hpp"
