#include "tarn_agents/platform/logging/logger.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/logging/stream_handler.hpp"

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
      const common::ReadSection reading;
      const auto& loggers = loggers_.read(reading);
      if (auto found = loggers.find(name); found != loggers.end()) return *found->second;
    }
    // Made aside and published with the lookup; one made by a thread that
    // lost the race to publish it is let go of, never seen by anyone.
    auto made = std::make_unique<Logger>(std::string(name));
    Logger* published = nullptr;
    loggers_.change([&](const Lookup& now) -> std::optional<Lookup> {
      if (auto found = now.find(name); found != now.end()) {
        published = found->second;
        return std::nullopt;
      }
      made->parent_.store(nearest_ancestor(now, name));
      Lookup next = now;
      next.emplace(std::string(name), made.get());
      published = made.get();
      return next;
    });
    if (published != made.get()) return *published;
    Logger* logger = made.release();
    // Existing descendants whose parent sits above the new logger now hang
    // below it; a parent only ever moves down, whichever thread made the
    // loggers in between.
    const common::ReadSection reading;
    const auto& loggers = loggers_.read(reading);
    const std::string prefix = std::string(name) + ".";
    for (auto d = loggers.lower_bound(prefix); d != loggers.end() && d->first.starts_with(prefix); ++d) {
      Logger* current = d->second->parent_.load();
      while ((current == &root_ || current->name().size() < name.size()) &&
             !d->second->parent_.compare_exchange_weak(current, logger)) {
      }
    }
    return *logger;
  }

 private:
  // Loggers are never destroyed: the lookup holds plain pointers.
  using Lookup = std::map<std::string, Logger*, std::less<>>;

  Registry() : root_("root", WARNING) {}

  Logger* nearest_ancestor(const Lookup& loggers, std::string_view name) {
    for (auto dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.', dot - 1)) {
      auto it = loggers.find(name.substr(0, dot));
      if (it != loggers.end()) return it->second;
      if (dot == 0) break;
    }
    return &root_;
  }

  Logger root_;
  common::Published<Lookup> loggers_;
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
  const common::ReadSection reading;
  return handlers_.read(reading);
}

namespace {

using HandlerList = std::vector<HandlerPtr>;

bool holds(const HandlerList& list, const HandlerPtr& handler) {
  return std::find(list.begin(), list.end(), handler) != list.end();
}

}  // namespace

// Each change publishes a new list; the one replaced, and with it perhaps a
// handler's last owner, is let go of once no line reads it, under no lock.
void Logger::add_handler(HandlerPtr handler) {
  if (!handler) throw common::ValueError("handler must not be null");
  handlers_.change([&](const HandlerList& now) -> std::optional<HandlerList> {
    if (holds(now, handler)) return std::nullopt;
    HandlerList next = now;
    next.push_back(handler);
    return next;
  });
}

void Logger::insert_handler_front(HandlerPtr handler) {
  if (!handler) throw common::ValueError("handler must not be null");
  handlers_.change([&](const HandlerList& now) -> std::optional<HandlerList> {
    if (holds(now, handler)) return std::nullopt;
    HandlerList next;
    next.reserve(now.size() + 1);
    next.push_back(handler);
    next.insert(next.end(), now.begin(), now.end());
    return next;
  });
}

void Logger::remove_handler(const HandlerPtr& handler) {
  handlers_.change([&](const HandlerList& now) -> std::optional<HandlerList> {
    if (!holds(now, handler)) return std::nullopt;
    HandlerList next = now;
    next.erase(std::find(next.begin(), next.end(), handler));
    return next;
  });
}

void Logger::clear_handlers() {
  handlers_.change([](const HandlerList& now) -> std::optional<HandlerList> {
    if (now.empty()) return std::nullopt;
    return HandlerList{};
  });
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
  const common::ReadSection reading;
  for (const Logger* l = this; l; l = l->propagate() ? l->parent() : nullptr) {
    for (const auto& handler : l->handlers_.read(reading)) {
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
