#pragma once
// The name-preprocessor package: the two rule sets, their base and the facade
// that picks one by provider.

#include "tarn_agents/utils/name_preprocessor/google_name_preprocessor.hpp"
#include "tarn_agents/utils/name_preprocessor/openai_name_preprocessor.hpp"
#include "tarn_agents/utils/name_preprocessor/base_name_preprocessor.hpp"
#include "tarn_agents/utils/name_preprocessor/name_preprocessor.hpp"
