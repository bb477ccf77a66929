#pragma once
// Deprecation notices. Like the host's warnings facility they reach a
// process-wide sink, by default standard error, once per distinct message.
// The logging set-up (LoggerManager) replaces that default at start-up with
// one that writes each notice as a log line at warning level, so a program
// linking the library's logging prints them as JSON like every other line.
// Tests and applications may install their own sink.

#include <functional>
#include <string>

namespace tarn_agents::common {

using DeprecationSink = std::function<void(const std::string& message)>;

// Reports `message` as a deprecation warning.
void warn_deprecated(const std::string& message);

// Installs `sink` for the rest of the process; returns the one it replaces.
DeprecationSink replace_deprecation_sink(DeprecationSink sink);

// `sink`, called once per distinct message (as the host's warnings are shown).
DeprecationSink once_per_message(DeprecationSink sink);

// Installs `sink` for its lifetime; the previous sink comes back after.
class ScopedDeprecationSink {
 public:
  explicit ScopedDeprecationSink(DeprecationSink sink);
  ~ScopedDeprecationSink();
  ScopedDeprecationSink(const ScopedDeprecationSink&) = delete;
  ScopedDeprecationSink& operator=(const ScopedDeprecationSink&) = delete;

 private:
  DeprecationSink previous_;
};

}  // namespace tarn_agents::common
