#pragma once
// Deprecation notices. Like the host's warnings facility they do not go to
// the log: they reach a process-wide sink, by default standard error, once
// per distinct message. Tests and applications may install their own sink.

#include <functional>
#include <string>

namespace tarn_agents::common {

using DeprecationSink = std::function<void(const std::string& message)>;

// Reports `message` as a deprecation warning.
void warn_deprecated(const std::string& message);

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
