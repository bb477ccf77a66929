#include "tarn_agents/platform/logging/logger.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/logging/stream_handler.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

namespace tarn_agents::logkit {

// The loggers by name, in a hash table that only grows: an entry, once in a
// bucket's chain, is never changed but for its logger, set once; loggers
// and entries live for the whole process. So finding a logger takes no lock
// and copies nothing, and making one is a few compare-and-swaps, however
// many loggers there are. A name with no logger yet that is the ancestor of
// one (Python's logging's placeholder) has an entry too, listing the loggers
// below it, so that the logger made for it later becomes their parent.
class Registry {
 public:
  static Registry& instance() {
    static Registry* registry = new Registry();  // never destroyed: loggers outlive static destructors
    return *registry;
  }

  Logger& root() { return root_; }

  Logger& get(std::string_view name) {
    if (name.empty()) return root_;
    Entry& entry = entry_of(name);
    if (Logger* found = entry.logger.load()) return *found;
    auto made = std::make_unique<Logger>(std::string(name));
    // Its parent as the loggers stand, set before any line can reach it.
    made->parent_.store(&root_);
    for (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
      const Entry* above = find(name.substr(0, dot));
      if (Logger* ancestor = above ? above->logger.load() : nullptr) {
        made->parent_.store(ancestor);
        break;
      }
    }
    Logger* expected = nullptr;
    if (!entry.logger.compare_exchange_strong(expected, made.get())) return *expected;
    Logger* logger = made.release();
    // Each name passed on the way up to the nearest ancestor with a logger
    // lists it, for a logger made there later (or meanwhile: its parent is
    // looked for again).
    for (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
      Entry& above = entry_of(name.substr(0, dot));
      above.below.push(logger);
      if (Logger* ancestor = above.logger.load()) {
        move_down(*logger, *ancestor);
        break;
      }
    }
    // The loggers below it whose parent sits above it now hang below it.
    // One listed while this ran either is seen here or saw this logger on
    // its own way up (both orders sequentially consistent).
    for (const Below* d = entry.below.first.load(); d; d = d->next) move_down(*d->logger, *logger);
    return *logger;
  }

 private:
  struct Below {
    Logger* logger;
    const Below* next;
  };
  struct BelowList {
    std::atomic<const Below*> first{nullptr};
    void push(Logger* logger) {
      auto* node = new Below{logger, first.load()};
      while (!first.compare_exchange_weak(node->next, node)) {
      }
    }
  };
  struct Entry {
    explicit Entry(std::string_view name) : name(name) {}
    const std::string name;
    std::atomic<Logger*> logger{nullptr};
    BelowList below;
    const Entry* next = nullptr;
  };

  static constexpr std::size_t BUCKETS = 4096;

  Registry() : root_("root", WARNING) {}

  std::atomic<const Entry*>& bucket_of(std::string_view name) {
    return buckets_[std::hash<std::string_view>{}(name) % BUCKETS];
  }

  const Entry* find(std::string_view name) {
    for (const Entry* e = bucket_of(name).load(); e; e = e->next) {
      if (e->name == name) return e;
    }
    return nullptr;
  }

  // The entry of `name`, added when there is none.
  Entry& entry_of(std::string_view name) {
    auto& bucket = bucket_of(name);
    const Entry* first = bucket.load();
    for (;;) {
      for (const Entry* e = first; e; e = e->next) {
        if (e->name == name) return const_cast<Entry&>(*e);
      }
      auto added = std::make_unique<Entry>(name);
      added->next = first;
      // Entries pushed meanwhile are searched again before this one is added.
      if (bucket.compare_exchange_strong(first, added.get())) return *added.release();
    }
  }

  // `logger`'s parent becomes `ancestor` if that is nearer than its parent:
  // parents only ever move down, whichever thread made the loggers between.
  void move_down(Logger& logger, Logger& ancestor) {
    Logger* current = logger.parent_.load();
    while ((current == &root_ || current->name().size() < ancestor.name().size()) &&
           !logger.parent_.compare_exchange_weak(current, &ancestor)) {
    }
  }

  Logger root_;
  std::atomic<const Entry*> buckets_[BUCKETS] = {};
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
