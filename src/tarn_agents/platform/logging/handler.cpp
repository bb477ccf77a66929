#include "tarn_agents/platform/logging/handler.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include <cstdio>

namespace tarn_agents::logkit {

FormatterPtr Handler::formatter() const {
  const common::ReadSection reading;
  return config_.read(reading).formatter;
}

void Handler::set_formatter(FormatterPtr formatter) {
  config_.change([&](const Config& now) -> std::optional<Config> { return Config{formatter, now.filters}; });
}

void Handler::add_filter(Filter filter) {
  auto added = std::make_shared<const Filter>(std::move(filter));
  config_.change([&](const Config& now) -> std::optional<Config> {
    Config next = now;
    next.filters.push_back(added);
    return next;
  });
}

std::string Handler::format(LogRecord& record) const {
  static const common::NoDestructor<Formatter> kDefault;  // handlers may format while the process exits
  const common::ReadSection reading;
  const auto& f = config_.read(reading).formatter;
  return f ? f->format(record) : kDefault->format(record);
}

bool Handler::handle(LogRecord& record) {
  const common::ReadSection reading;
  for (const auto& filter : config_.read(reading).filters) {
    if (!(*filter)(record)) return false;
  }
  struct Writing {
    explicit Writing(Handler& handler) : handler(handler) {
      if (handler.emit_mutex_.lock() == common::ForkFreshMutex::Taken::from_a_thread_gone)
        handler.discard_half_written();
    }
    ~Writing() { handler.emit_mutex_.unlock(); }
    Handler& handler;
  } writing(*this);
  try {
    emit(record);
  } catch (...) {
    handle_error(record, std::current_exception());
  }
  return true;
}

void Handler::handle_error(const LogRecord& record, std::exception_ptr error) noexcept {
  auto info = ExcInfo::capture(error);
  std::string text = "--- Logging error ---\n";
  if (info) text += info->traceback;
  text += "Message: " + record.msg + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tarn_agents::logkit
