#pragma once
// StreamHandler: writes each formatted record and a line feed to a C stream
// (standard error by default) and flushes it. In a forked child whose parent
// had a thread writing to the stream at the fork, the child discards that
// thread's half-written line from the stream's buffer before its own.

#include "tarn_agents/platform/logging/handler.hpp"

#include <cstdio>

namespace tarn_agents::logkit {

class StreamHandler : public Handler {
 public:
  explicit StreamHandler(std::FILE* stream = stderr, int level = NOTSET) : Handler(level), stream_(stream) {}

 protected:
  void emit(LogRecord& record) override;
  void discard_half_written() noexcept override;

 private:
  std::FILE* stream_;
};

}  // namespace tarn_agents::logkit
