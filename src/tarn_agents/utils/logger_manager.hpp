#pragma once
// The logger manager under its module path, tarn_agents/utils/logger_manager:
// it lives with its formatters in logging/, beside types/.

#include "tarn_agents/logging/logger_manager.hpp"
