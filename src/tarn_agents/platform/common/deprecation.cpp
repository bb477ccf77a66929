#include "tarn_agents/platform/common/deprecation.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace tarn_agents::common {

namespace {

// The sink and the messages it has seen are never destroyed: a notice may be
// given on any thread while the process exits.
std::mutex& sink_mutex() {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}

DeprecationSink& current_sink() {
  static NoDestructor<DeprecationSink> sink(
      once_per_message([](const std::string& message) { std::fprintf(stderr, "DeprecationWarning: %s\n", message.c_str()); }));
  return *sink;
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

DeprecationSink replace_deprecation_sink(DeprecationSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

DeprecationSink once_per_message(DeprecationSink sink) {
  struct Seen {
    std::mutex mutex;
    std::set<std::string> messages;
  };
  return [sink = std::move(sink), seen = std::make_shared<Seen>()](const std::string& message) {
    {
      std::lock_guard lock(seen->mutex);
      if (!seen->messages.insert(message).second) return;
    }
    sink(message);
  };
}

ScopedDeprecationSink::ScopedDeprecationSink(DeprecationSink sink)
    : previous_(replace_deprecation_sink(std::move(sink))) {}

ScopedDeprecationSink::~ScopedDeprecationSink() { replace_deprecation_sink(std::move(previous_)); }

}  // namespace tarn_agents::common
