/*
 * Writes each formatted record and its newline in one call, then flushes, and throws if either
 * fails.
 */
#include "logging/stream_handler.hpp"

#include "common/errors.hpp"

namespace logkit {

void StreamHandler::emit(LogRecord& record) {
  auto line = format(record);
  line.push_back('\n');
  if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size() || std::fflush(stream_) != 0) {
    throw common::RuntimeError("failed to write a log line");
  }
}

}  // namespace logkit
