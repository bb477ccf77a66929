#include "tarn_agents/platform/logging/handler.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include <cstdio>

namespace tarn_agents::logkit {

FormatterPtr Handler::formatter() const {
  const common::ForkSafeMutex::ReadGuard reading(config_mutex_);
  return formatter_;
}

void Handler::set_formatter(FormatterPtr formatter) {
  std::lock_guard lock(config_mutex_);
  formatter_.swap(formatter);  // the one replaced is let go of after the lock
}

void Handler::add_filter(Filter filter) {
  std::lock_guard lock(config_mutex_);
  filters_.push_back(std::move(filter));
}

std::string Handler::format(LogRecord& record) const {
  static const common::NoDestructor<Formatter> kDefault;  // handlers may format while the process exits
  auto f = formatter();
  return f ? f->format(record) : kDefault->format(record);
}

bool Handler::handle(LogRecord& record) {
  std::vector<Filter> filters;
  {
    const common::ForkSafeMutex::ReadGuard reading(config_mutex_);
    filters = filters_;
  }
  for (auto& filter : filters) {
    if (!filter(record)) return false;
  }
  std::lock_guard lock(emit_mutex_);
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
