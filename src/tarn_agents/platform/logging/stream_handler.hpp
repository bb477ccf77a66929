#pragma once
// StreamHandler: writes each formatted record and a line feed to a C stream
// (standard error by default) and flushes it.

#include "tarn_agents/platform/logging/handler.hpp"

#include <cstdio>

namespace tarn_agents::logkit {

class StreamHandler : public Handler {
 public:
  explicit StreamHandler(std::FILE* stream = stderr, int level = NOTSET) : Handler(level), stream_(stream) {}

 protected:
  void emit(LogRecord& record) override;

 private:
  std::FILE* stream_;
};

}  // namespace tarn_agents::logkit
