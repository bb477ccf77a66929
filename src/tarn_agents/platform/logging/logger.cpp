#include "tarn_agents/platform/logging/logger.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/logging/stream_handler.hpp"

#include "tarn_agents/platform/common/fork_safe_mutex.hpp"

#include <algorithm>
#include <map>
#include <memory>

namespace tarn_agents::logkit {

class Registry {
 public:
  static Registry& instance() {
    static Registry* registry = new Registry();  // never destroyed: loggers outlive static destructors
    return *registry;
  }

  Logger& root() { return root_; }

  Logger& get(std::string_view name) {
    if (name.empty()) return root_;
    {
      // Most calls find it: a read, which a fork does not hold back.
      const common::ForkSafeMutex::ReadGuard reading(mutex_);
      auto found = loggers_.find(name);
      if (found != loggers_.end()) return *found->second;
    }
    std::lock_guard lock(mutex_);
    auto it = loggers_.find(name);
    if (it != loggers_.end()) return *it->second;
    auto owned = std::make_unique<Logger>(std::string(name));
    Logger* logger = owned.get();
    logger->parent_.store(nearest_ancestor(name));
    // Existing descendants whose parent sits above the new logger now hang below it.
    std::string prefix = std::string(name) + ".";
    for (auto d = loggers_.lower_bound(prefix); d != loggers_.end() && d->first.starts_with(prefix); ++d) {
      Logger* current = d->second->parent_.load();
      if (current == &root_ || current->name().size() < name.size()) d->second->parent_.store(logger);
    }
    loggers_.emplace(std::string(name), std::move(owned));
    return *logger;
  }

 private:
  Registry() : root_("root", WARNING) {}

  Logger* nearest_ancestor(std::string_view name) {
    for (auto dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.', dot - 1)) {
      auto it = loggers_.find(name.substr(0, dot));
      if (it != loggers_.end()) return it->second.get();
      if (dot == 0) break;
    }
    return &root_;
  }

  common::ForkSafeMutex mutex_;
  Logger root_;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers_;
};

Logger& root_logger() { return Registry::instance().root(); }
Logger& get_logger(std::string_view name) { return Registry::instance().get(name); }

Logger::Logger(std::string name, int level) : name_(std::move(name)), level_(level) {}

int Logger::effective_level() const noexcept {
  for (const Logger* l = this; l; l = l->parent()) {
    if (int lv = l->level(); lv != NOTSET) return lv;
  }
  return NOTSET;
}

std::vector<HandlerPtr> Logger::handlers() const {
  const common::ForkSafeMutex::ReadGuard reading(handlers_mutex_);
  return handlers_;
}

void Logger::add_handler(HandlerPtr handler) {
  if (!handler) throw common::ValueError("handler must not be null");
  std::lock_guard lock(handlers_mutex_);
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) handlers_.push_back(std::move(handler));
}

void Logger::insert_handler_front(HandlerPtr handler) {
  if (!handler) throw common::ValueError("handler must not be null");
  std::lock_guard lock(handlers_mutex_);
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) {
    handlers_.insert(handlers_.begin(), std::move(handler));
  }
}

void Logger::remove_handler(const HandlerPtr& handler) {
  HandlerPtr removed;  // let go of after the lock, which a fork waits for
  std::lock_guard lock(handlers_mutex_);
  auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (it == handlers_.end()) return;
  removed = std::move(*it);
  handlers_.erase(it);
}

void Logger::clear_handlers() {
  std::vector<HandlerPtr> removed;  // let go of after the lock, which a fork waits for
  std::lock_guard lock(handlers_mutex_);
  removed.swap(handlers_);
}

void Logger::debug(std::string_view msg, LogOptions options, Where where) const {
  log(DEBUG, msg, std::move(options), where);
}
void Logger::info(std::string_view msg, LogOptions options, Where where) const {
  log(INFO, msg, std::move(options), where);
}
void Logger::warning(std::string_view msg, LogOptions options, Where where) const {
  log(WARNING, msg, std::move(options), where);
}
void Logger::error(std::string_view msg, LogOptions options, Where where) const {
  log(ERROR, msg, std::move(options), where);
}
void Logger::critical(std::string_view msg, LogOptions options, Where where) const {
  log(CRITICAL, msg, std::move(options), where);
}
void Logger::exception(std::string_view msg, LogOptions options, Where where) const {
  options.exc_info = true;
  log(ERROR, msg, std::move(options), where);
}

void Logger::log(int level, std::string_view msg, LogOptions options, Where where) const {
  if (!is_enabled_for(level)) return;
  for (const auto& [key, value] : options.extra) {
    if (is_reserved_attribute(key)) {
      throw common::KeyError("Attempt to overwrite '" + std::string(key) + "' in LogRecord");
    }
  }
  auto record = make_record(name_, level, std::string(msg), where);
  if (options.exception) {
    record.exc_info = ExcInfo::capture(options.exception);
  } else if (options.exc_info) {
    record.exc_info = ExcInfo::capture(std::current_exception());
  }
  record.attributes = std::move(options.extra);
  handle(record);
}

void Logger::handle(LogRecord& record) const {
  bool found = false;
  for (const Logger* l = this; l; l = l->propagate() ? l->parent() : nullptr) {
    for (auto& handler : l->handlers()) {
      found = true;
      if (record.levelno >= handler->level()) handler->handle(record);
    }
  }
  if (!found) {
    // Nothing is configured: WARNING and above still reach standard error.
    // Never destroyed, like the loggers: threads may log while the process exits.
    static common::NoDestructor<StreamHandler> last_resort(stderr, WARNING);
    if (record.levelno >= last_resort->level()) last_resort->handle(record);
  }
}

}  // namespace tarn_agents::logkit
