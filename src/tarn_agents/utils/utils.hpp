#pragma once
// The names the utils package gathers: LoggerManager, the artifact helpers
// for tools (create_artifact_response, create_error_response,
// create_artifact_command, create_multiple_artifacts_command,
// create_text_artifact_response) and the reference reducers
// (validate_references, serialize_references_for_metadata,
// add_references_chunks).

#include "tarn_agents/utils/artifact_helpers.hpp"
#include "tarn_agents/logging/logger_manager.hpp"
#include "tarn_agents/utils/reference_helper.hpp"
