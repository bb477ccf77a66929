#include "tarn_agents/platform/logging/stream_handler.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <stdio_ext.h>

namespace tarn_agents::logkit {

void StreamHandler::emit(LogRecord& record) {
  auto line = format(record);
  line.push_back('\n');
  if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size() || std::fflush(stream_) != 0) {
    throw common::RuntimeError("failed to write a log line");
  }
}

void StreamHandler::discard_half_written() noexcept { ::__fpurge(stream_); }

}  // namespace tarn_agents::logkit
