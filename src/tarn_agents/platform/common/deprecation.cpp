#include "tarn_agents/platform/common/deprecation.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

namespace tarn_agents::common {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_once_to_stderr(const std::string& message) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  if (!seen.insert(message).second) return;
  std::fprintf(stderr, "DeprecationWarning: %s\n", message.c_str());
}

DeprecationSink& current_sink() {
  static DeprecationSink sink = write_once_to_stderr;
  return sink;
}

}  // namespace

void warn_deprecated(const std::string& message) {
  DeprecationSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) sink(message);
}

ScopedDeprecationSink::ScopedDeprecationSink(DeprecationSink sink) {
  std::lock_guard lock(sink_mutex());
  previous_ = std::exchange(current_sink(), std::move(sink));
}

ScopedDeprecationSink::~ScopedDeprecationSink() {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(previous_);
}

}  // namespace tarn_agents::common
