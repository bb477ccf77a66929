#pragma once
// The Chat Completions client raises the error every provider shares.

#include "tarn_agents/platform/tarn_inference/transport/api_error.hpp"

namespace tarn_agents::tarn_inference::openai {

using transport::ApiError;
using transport::api_error_from_response;

}  // namespace tarn_agents::tarn_inference::openai
