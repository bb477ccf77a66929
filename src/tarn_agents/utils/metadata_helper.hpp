#pragma once
// The metadata vocabulary, the metadata builders and the response time tracker.

#include "tarn_agents/utils/metadata_builders.hpp"
#include "tarn_agents/utils/metadata_name_format.hpp"
#include "tarn_agents/utils/metadata_time_tracker.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"
